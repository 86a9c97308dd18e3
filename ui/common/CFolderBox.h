#pragma once

#include "settings/CIniFile.h"
#include "ui/common/IOperatorDialogs.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QLineEdit;
class QPushButton;
class QWidget;

// The image folder as every window shows it: kept as bytes in Config.ini in the current
// directory (section SET, key UPGRADEFILE), shown in a read-only box beside a browse button,
// both locked until a Login with the right password. A Login that ends in any other way locks
// them again, and so does every use of the folder browser, a folder chosen or not, after which
// the folder (chosen, or the old one) is written back; a failed write is told. The window owns
// the two controls and places them.
class CFolderBox {
  public:
    // dialogs answers the folder browser and shows the boxes; loginIniPath holds the hash.
    CFolderBox(std::shared_ptr<IOperatorDialogs> dialogs, QString loginIniPath);

    // The window's controls, which must outlive this object's use of them.
    void Attach(QLineEdit* edit, QPushButton* browse);

    // The folder as loaded or chosen: bytes, which need not be text; empty when none is set.
    QByteArray Folder() const { return m_strFolder; }
    // Reads the stored folder again (the controls are not changed).
    void LoadSettings();
    // Copies the folder into the box, shown from its start as the operator reads a path.
    void DoDataExchange();
    // When Config.ini is there but cannot be read, says so in a box over owner: the folder and
    // every other setting are off until it is mended.
    void TellUnreadSettings(QWidget* owner);
    // Enables or disables the box and the browse button together.
    void SetUnlocked(bool unlocked);

    // Asks for the Login password over owner; true when the right one was given.
    bool AskPassword(QWidget* owner) const;
    // Login: unlocks the controls after the right password, locks them otherwise.
    void OnLogin(QWidget* owner);
    // Browse: the folder browser, the folder written back, the controls locked; a failed write
    // is told in a box over owner.
    void OnBrowse(QWidget* owner);

  private:
    CIniFile::WriteResult SaveSettings();

    std::shared_ptr<IOperatorDialogs> m_dialogs;
    QString m_loginIniPath;
    CIniFile m_settings{CIniFile::Links::Refuse}; // Config.ini is never written through a link
    QByteArray m_strFolder;
    QLineEdit* m_editFolder = nullptr;
    QPushButton* m_btnBrowse = nullptr;
};
