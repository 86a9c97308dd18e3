/*
 * Runs each box modally, blocking the caller until the operator answers.
 */
#pragma once

#include "ui/common/IOperatorDialogs.h"

// The real boxes: QMessageBox, QInputDialog and Qt's folder browser.
class COperatorDialogs : public IOperatorDialogs {
  public:
    void ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                     QMessageBox::Icon icon) override;
    QString ChooseFolder(const QString& title, const QString& startDir) override;
    // The filter's first pattern gives the default suffix: with "*.html", "log" becomes
    // "log.html".
    QString ChooseSaveFile(const QString& title, const QString& suggested,
                           const QString& filter) override;
    // Cancel, or the owner's destruction while the box is open, yields a null string.
    QString AskText(QWidget* owner, const QString& prompt, const QString& caption,
                    const QString& text) override;
};
