#include "ui/common/CFolderBox.h"

#include "engine/run/OperatorTexts.h"
#include "ui/common/CLoginDlg.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>

namespace {
constexpr const char* SETTINGS_SECTION = "SET";
constexpr const char* SETTINGS_KEY = "UPGRADEFILE";
} // namespace

CFolderBox::CFolderBox(std::shared_ptr<IOperatorDialogs> dialogs, QString loginIniPath)
    : m_dialogs(std::move(dialogs)), m_loginIniPath(std::move(loginIniPath)) {
    m_settings.SetConfigFile();
    m_strFolder.clear();
    LoadSettings();
}

void CFolderBox::Attach(QLineEdit* edit, QPushButton* browse) {
    m_editFolder = edit;
    m_btnBrowse = browse;
}

void CFolderBox::LoadSettings() {
    m_strFolder = m_settings.ReadBytes(SETTINGS_SECTION, SETTINGS_KEY, QByteArray());
}

CIniFile::WriteResult CFolderBox::SaveSettings() {
    // The path is formed anew from the current directory of this moment.
    m_settings.SetConfigFile();
    return m_settings.WriteBytes(SETTINGS_SECTION, SETTINGS_KEY, m_strFolder);
}

void CFolderBox::DoDataExchange() {
    if (!m_editFolder)
        return;
    // Members to controls only: the folder box's text is never read back.
    // The folder is bytes; bytes that are not text show as replacement characters, and the
    // value itself stays as it is.
    m_editFolder->setText(QFile::decodeName(m_strFolder));
    // Show a long folder from its start, as the operator reads a path; setText leaves the
    // cursor, and so the view, at its end.
    m_editFolder->setCursorPosition(0);
}

void CFolderBox::TellUnreadSettings(QWidget* owner) {
    const QString problem = m_settings.Problem();
    if (problem.isEmpty())
        return;
    auto dialogs = m_dialogs;
    dialogs->ShowMessage(owner, QString::fromLatin1(OperatorTexts::CONFIG_NOT_READ) + problem,
                         QString::fromLatin1(OperatorTexts::BOX_CAPTION), QMessageBox::Warning);
}

void CFolderBox::SetUnlocked(bool unlocked) {
    if (m_editFolder)
        m_editFolder->setEnabled(unlocked);
    if (m_btnBrowse)
        m_btnBrowse->setEnabled(unlocked);
}

bool CFolderBox::AskPassword(QWidget* owner) const {
    CLoginDlg dlg(m_loginIniPath, owner);
    return dlg.exec() == QDialog::Accepted;
}

void CFolderBox::OnLogin(QWidget* owner) {
    SetUnlocked(AskPassword(owner));
}

void CFolderBox::OnBrowse(QWidget* owner) {
    const QString chosen =
        m_dialogs->ChooseFolder(QStringLiteral("Select Folder"), QStringLiteral("/"));
    if (!chosen.isEmpty())
        m_strFolder = QFile::encodeName(chosen);
    const CIniFile::WriteResult saved = SaveSettings();
    if (m_btnBrowse)
        m_btnBrowse->setEnabled(false);
    if (m_editFolder)
        m_editFolder->setEnabled(false);
    DoDataExchange();
    if (!saved.ok) {
        // Silence here would bring the old folder back at the next start, and the next phone
        // would get the old images. The chosen one stays in force until the window closes.
        auto dialogs = m_dialogs;
        dialogs->ShowMessage(owner,
                             QString::fromLatin1(OperatorTexts::FOLDER_NOT_SAVED) + saved.reason,
                             QString::fromLatin1(OperatorTexts::BOX_CAPTION), QMessageBox::Warning);
    }
}
