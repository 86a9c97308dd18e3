/*
 * Makes the temporary folder and fills its images subfolder with the whole default set, ending the
 * process through qFatal when either step fails.
 */
#include "tests/support/ImageFolder.h"

#include "tests/support/ImageSetMaker.h"

#include <QDir>

ImageFolder::ImageFolder() {
    if (!m_dir.isValid())
        qFatal("cannot make a temporary folder: %s", qPrintable(m_dir.errorString()));
    m_path = m_dir.filePath(QStringLiteral("images"));
    if (!QDir().mkpath(m_path) || !ImageSetMaker::write(m_path))
        qFatal("cannot write the image set into %s", qPrintable(m_path));
}
