#include "ui/common/COperatorDialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QPointer>
#include <QRegularExpression>

void COperatorDialogs::ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                                   QMessageBox::Icon icon) {
    // A box on the heap, watched by a QPointer: if the owner is destroyed while the box is
    // open, the box goes with it and exec() simply returns.
    QPointer<QMessageBox> box = new QMessageBox(icon, caption, text, QMessageBox::Ok, owner);
    // A box tells phone names, file names and settings as they stand, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->exec();
    delete box.data();
}

QString COperatorDialogs::ChooseFolder(const QString& title, const QString& startDir) {
    return QFileDialog::getExistingDirectory(nullptr, title, startDir, QFileDialog::ShowDirsOnly);
}

QString COperatorDialogs::ChooseSaveFile(const QString& title, const QString& suggested,
                                         const QString& filter) {
    QFileDialog dialog(nullptr, title, QFileInfo(suggested).path(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // "Web pages (*.html)": a name typed without a suffix gets html.
    const QRegularExpressionMatch suffix =
        QRegularExpression(QStringLiteral("\\*\\.([A-Za-z0-9]+)")).match(filter);
    if (suffix.hasMatch())
        dialog.setDefaultSuffix(suffix.captured(1));
    dialog.selectFile(QFileInfo(suggested).fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().front();
}

QString COperatorDialogs::AskText(QWidget* owner, const QString& prompt, const QString& caption,
                                  const QString& text) {
    QPointer<QInputDialog> box = new QInputDialog(owner);
    box->setWindowTitle(caption);
    box->setLabelText(prompt);
    box->setTextValue(text);
    const bool given = box->exec() == QDialog::Accepted && box;
    const QString answer = given ? box->textValue() : QString();
    delete box.data();
    return answer;
}
