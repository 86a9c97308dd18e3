#include "ui/common/COperatorDialogs.h"

#include <QFileDialog>
#include <QPointer>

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
