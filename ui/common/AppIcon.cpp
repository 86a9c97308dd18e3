/*
 * Loads the icon's PNG files from the compiled-in resources, which each request first makes sure
 * are registered.
 */
#include "ui/common/AppIcon.h"

#include <QSize>
#include <QString>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static bool InitKorvaneResources() {
    Q_INIT_RESOURCE(korvane);
    return true;
}

void AppIcon::InitResources() {
    // The static's initialiser runs once, on the first call.
    static const bool registered = InitKorvaneResources();
    Q_UNUSED(registered);
}

QIcon AppIcon::Icon() {
    InitResources();
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/korvane/korvane-%1.png").arg(size), QSize(size, size));
    return icon;
}
