#pragma once

#include "tests/support/ScopedEnv.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <list>

// A temporary folder made the current directory for as long as it lives, where the programs
// find their Config.ini. However the case ends (a failed check returns at once), the previous
// directory and every variable set through setEnv come back before the folder is removed, so
// that no later case runs in a deleted folder or with a stray variable.
class WorkFolder {
  public:
    WorkFolder();
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    // False when the folder could not be made or entered; errorString says why.
    bool isValid() const { return m_entered; }
    QString errorString() const { return m_error; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // Config.ini as an operator's machine has it: [SET] UPGRADEFILE=folder, CRLF line ends.
    bool writeConfig(const QString& folder) const;
    // Config.ini with exactly these bytes.
    bool writeConfigBytes(const QByteArray& bytes) const;
    QByteArray readConfig() const;
    // A full image set in the sub-folder name (made as needed); its path, empty on failure.
    QString makeImages(const QString& name = QStringLiteral("images")) const;

    // Sets a variable until this folder goes.
    void setEnv(const char* name, const QByteArray& value);

  private:
    const QString m_previous;
    QTemporaryDir m_dir;
    bool m_entered = false;
    QString m_error;
    std::list<ScopedEnv> m_env;
};
