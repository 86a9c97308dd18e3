/*
 * Builds the whole About box in its constructor, placing each child by hand in dialog units
 * derived from the box's font, so no layout adjusts the positions later. The dialog owns its
 * labels and button.
 */
#include "ui/common/CAboutDlg.h"

#include "KorvaneVersion.h"
#include "ui/common/DialogUnits.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace {

// Drawn at the size a desktop icon has, whatever the label's template box.
constexpr int ICON_SIZE = 32;

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    // CustomizeWindowHint drops the default title-bar buttons, so only the system menu and close
    // box listed here are asked for.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("About Korvane"));

    const QFont font = DialogUnits::TemplateFont(9);
    setFont(font);
    const DialogUnits du(font);

    // A box opened without a parent falls back to the application's icon.
    const QIcon icon = parent ? parent->windowIcon() : QApplication::windowIcon();
    auto* iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("iconLabel"));
    iconLabel->setPixmap(icon.pixmap(ICON_SIZE, ICON_SIZE));
    iconLabel->setGeometry(du.X(11), du.Y(17), ICON_SIZE, ICON_SIZE);

    // KORVANE_VERSION must be a string literal, since it is joined to the prefix at compile time.
    auto* nameLabel = new QLabel(QStringLiteral("Korvane_V" KORVANE_VERSION), this);
    nameLabel->setObjectName(QStringLiteral("nameLabel"));
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setGeometry(du.Rect(40, 10, 142, 8));

    auto* infoLabel = new QLabel(tr("Phone re-flashing tool"), this);
    infoLabel->setObjectName(QStringLiteral("infoLabel"));
    infoLabel->setTextFormat(Qt::PlainText);
    infoLabel->setGeometry(du.Rect(40, 25, 119, 8));

    auto* okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setObjectName(QStringLiteral("IDOK"));
    okButton->setDefault(true);
    okButton->setGeometry(du.Rect(169, 21, 50, 14));
    okButton->setFocus();
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(du.Size(235, 55));
}
