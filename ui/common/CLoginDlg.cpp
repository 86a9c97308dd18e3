#include "ui/common/CLoginDlg.h"

#include "settings/CLoginPassword.h"
#include "ui/common/DialogUnits.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

#include <sodium.h>

CLoginDlg::CLoginDlg(const QString& loginIniPath, QWidget* parent)
    : QDialog(parent), m_strLoginIni(loginIniPath) {
    // Caption with a close box, no minimise or maximise box, no sizing border.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Login"));

    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(10);
    setFont(font);
    const DialogUnits du(font);

    // The frame is made first so that it lies below the password box and never takes its clicks.
    m_groupPassword = new QGroupBox(QStringLiteral("PassWord"), this);
    m_groupPassword->setObjectName(QStringLiteral("groupPassword"));
    m_groupPassword->setGeometry(du.Rect(9, 11, 142, 31));

    m_editPassword = new QLineEdit(this);
    m_editPassword->setObjectName(QStringLiteral("IDC_PASSWORD"));
    m_editPassword->setEchoMode(QLineEdit::Password);
    m_editPassword->setGeometry(du.Rect(18, 23, 125, 12));

    m_btnOk = new QPushButton(QStringLiteral("OK"), this);
    m_btnOk->setObjectName(QStringLiteral("IDOK"));
    m_btnOk->setDefault(true);
    m_btnOk->setGeometry(du.Rect(16, 47, 50, 14));

    m_btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_btnCancel->setObjectName(QStringLiteral("IDCANCEL"));
    m_btnCancel->setGeometry(du.Rect(91, 48, 50, 14));

    setTabOrder(m_editPassword, m_btnOk);
    setTabOrder(m_btnOk, m_btnCancel);
    m_editPassword->setFocus();

    setFixedSize(du.Size(159, 66));

    connect(m_btnOk, &QPushButton::clicked, this, &CLoginDlg::OnOK);
    connect(m_btnCancel, &QPushButton::clicked, this, &CLoginDlg::OnCancel);
    // An edit adds at most one entry per character removed or inserted, plus a selection and
    // a separator entry.
    connect(m_editPassword, &QLineEdit::textEdited, this, [this](const QString& now) {
        m_historyBound += m_lastLength + now.size() + 3;
        m_lastLength = now.size();
    });

    DoDataExchange(false);
}

CLoginDlg::~CLoginDlg() {
    WipePassword();
}

void CLoginDlg::DoDataExchange(bool save) {
    if (save)
        m_strPassword = m_editPassword->text();
    else
        m_editPassword->setText(m_strPassword);
}

void CLoginDlg::OnOK() {
    DoDataExchange(true);

    // Read afresh at every attempt, so a password set while the dialog is open counts.
    const QByteArray hash = CLoginPassword::ReadHash(m_strLoginIni);
    if (hash.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                        tr("No Login password is set, so the image folder cannot be changed.\n\n"
                           "An administrator sets one with korvane-passwd, which stores its "
                           "hash in:\n%1")
                            .arg(m_strLoginIni),
                        QMessageBox::Ok, this);
        box.exec();
        OnCancel();
        return;
    }

    if (CLoginPassword::Verify(m_strPassword, hash)) {
        QDialog::accept();
        return;
    }

    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                    QStringLiteral("密码错误,请重新输入!"), QMessageBox::Ok, this);
    box.exec();
    WipePassword();
    DoDataExchange(false);
}

void CLoginDlg::OnCancel() {
    QDialog::reject();
}

void CLoginDlg::reject() {
    OnCancel();
}

void CLoginDlg::done(int result) {
    WipePassword();
    QDialog::done(result);
}

void CLoginDlg::WipePassword() {
    // text() shares the box's own buffer (and m_strPassword shares it too): overwrite the
    // typed characters where they live, then let every holder go. All holders are ours.
    QString typed = m_editPassword->text();
    if (!typed.isEmpty() && typed.data_ptr().isMutable())
        sodium_memzero(const_cast<QChar*>(typed.constData()),
                       static_cast<size_t>(typed.size()) * sizeof(QChar));
    typed = QString();
    m_strPassword = QString();
    m_editPassword->setText(QString());
    WipeEditHistory();
}

void CLoginDlg::WipeEditHistory() {
    // Clearing the box empties the history but keeps its buffer, so entries made now land on
    // the old ones from the start: insert filler until every entry that edits can have made
    // is covered, then clear again. Signals stay off, as this is no edit of the operator's.
    const QSignalBlocker quiet(m_editPassword);
    const qint64 chunk = std::max(1, m_editPassword->maxLength());
    qint64 left = m_historyBound;
    while (left > 0) {
        const qsizetype n = static_cast<qsizetype>(std::min(left, chunk));
        m_editPassword->insert(QString(n, QLatin1Char('*')));
        left -= n;
        if (left > 0) {
            // A full box takes no more: deleting it adds further entries after these.
            m_editPassword->selectAll();
            m_editPassword->del();
            left -= n + 1;
        }
    }
    m_editPassword->setText(QString());
    m_historyBound = 0;
    m_lastLength = 0;
}
