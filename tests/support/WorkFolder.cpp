/*
 * Gives a test case a temporary folder as its current directory and undoes that on destruction:
 * variables first, then the directory, and the folder last, as its member is destroyed. The
 * previous directory is read before anything is made or entered, and only a successful entry makes
 * isValid true. The writers and readConfig go through filePath, so a case finds its files even
 * after it changes directory.
 */
#include "tests/support/WorkFolder.h"

#include "tests/support/ImageSetMaker.h"

#include <QDir>
#include <QFile>

WorkFolder::WorkFolder() : m_previous(QDir::currentPath()) {
    if (!m_dir.isValid())
        m_error = QStringLiteral("cannot make a temporary folder: ") + m_dir.errorString();
    else if (!QDir::setCurrent(m_dir.path()))
        m_error = QStringLiteral("cannot enter ") + m_dir.path();
    else
        m_entered = true;
}

WorkFolder::~WorkFolder() {
    while (!m_env.empty()) // the latest first: a variable set twice gets its first value back
        m_env.pop_back();
    // Leave first: the folder is removed right after.
    if (!QDir::setCurrent(m_previous))
        QDir::setCurrent(QDir::tempPath());
}

bool WorkFolder::writeConfig(const QString& folder) const {
    return writeConfigBytes("[SET]\r\nUPGRADEFILE=" + folder.toUtf8() + "\r\n");
}

bool WorkFolder::writeConfigBytes(const QByteArray& bytes) const {
    QFile file(filePath(QStringLiteral("Config.ini")));
    // WriteOnly truncates, so no older bytes stay. A short write, or -1 on an error, gives false.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray WorkFolder::readConfig() const {
    QFile file(filePath(QStringLiteral("Config.ini")));
    // A missing file and an empty one read alike.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString WorkFolder::makeImages(const QString& name) const {
    const QString dir = filePath(name);
    return QDir().mkpath(dir) && ImageSetMaker::write(dir) ? dir : QString();
}

void WorkFolder::setEnv(const char* name, const QByteArray& value) {
    m_env.emplace_back(name, value);
}
