#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// The modal boxes the upgrade window opens for the operator. The window reaches them only
// through this interface, so that tests answer them without blocking.
class IOperatorDialogs {
  public:
    virtual ~IOperatorDialogs() = default;

    // A modal box over owner with text, caption, an OK button only and icon; returns once it
    // is dismissed. Must not touch owner after its own modal loop, which may outlive owner.
    virtual void ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                             QMessageBox::Icon icon) = 0;
    // The folder browser: folders only, no owner, starting at startDir. The chosen folder, or
    // an empty text when the operator cancelled.
    virtual QString ChooseFolder(const QString& title, const QString& startDir) = 0;
    // The save box for a file: title, the path it suggests, and its one filter (for instance
    // "Web pages (*.html)", whose suffix is added to a name without one); it asks before
    // replacing a file. The chosen path, or an empty text when the operator cancelled.
    virtual QString ChooseSaveFile(const QString& title, const QString& suggested,
                                   const QString& filter) = 0;
    // A line of text asked for over owner, with prompt and caption, text filled in; the text
    // given, or an empty text when the operator cancelled. The same care for owner as above.
    virtual QString AskText(QWidget* owner, const QString& prompt, const QString& caption,
                            const QString& text) = 0;
};
