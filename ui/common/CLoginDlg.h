#pragma once

#include <QDialog>
#include <QString>

class QGroupBox;
class QLineEdit;
class QPushButton;

// Asks for the Login password. Ends with Accepted only after a password that matches the
// hash in the given Login.ini; a wrong one is refused with a message and may be typed again.
class CLoginDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CLoginDlg(const QString& loginIniPath, QWidget* parent = nullptr);
    ~CLoginDlg() override;

    // Every ending (OK, Cancel, Escape, the close box) passes here: the typed text is
    // wiped from the box and from this object before the dialog closes.
    void done(int result) override;
    // Escape and the close box arrive here; they act as Cancel.
    void reject() override;

  private:
    void OnOK();
    void OnCancel();
    // Copies the password box into m_strPassword (save) or m_strPassword into the box.
    void DoDataExchange(bool save);
    void WipePassword();
    // Overwrites the box's undo history, which holds every typed character and keeps its
    // buffer, unwiped, when the box is cleared or destroyed.
    void WipeEditHistory();

    QString m_strLoginIni;
    QString m_strPassword;
    // An upper bound on the entries the box's undo history has gained since it was last wiped.
    qint64 m_historyBound = 0;
    qsizetype m_lastLength = 0;
    QGroupBox* m_groupPassword = nullptr;
    QLineEdit* m_editPassword = nullptr;
    QPushButton* m_btnOk = nullptr;
    QPushButton* m_btnCancel = nullptr;
};
