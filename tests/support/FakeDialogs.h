#pragma once

#include "ui/common/IOperatorDialogs.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

// Answers the window's boxes at once and remembers them; a test may run code of its own
// while a box would be open (onMessage), as an operator could.
class FakeDialogs : public IOperatorDialogs {
  public:
    struct Message {
        QString text;
        QString caption;
        QMessageBox::Icon icon;
        QPointer<QWidget> owner;
    };

    void ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                     QMessageBox::Icon icon) override {
        messages.append({text, caption, icon, owner});
        if (onMessage)
            onMessage(messages.last());
    }

    QString ChooseFolder(const QString& title, const QString& startDir) override {
        browserCalls.append(title + QLatin1Char('|') + startDir);
        return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst();
    }

    QString ChooseSaveFile(const QString& title, const QString& suggested,
                           const QString& filter) override {
        saveCalls.append(title + QLatin1Char('|') + suggested + QLatin1Char('|') + filter);
        return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
    }

    QString AskText(QWidget*, const QString& prompt, const QString&, const QString& text) override {
        questions.append(prompt + QLatin1Char('|') + text);
        return textAnswers.isEmpty() ? QString() : textAnswers.takeFirst();
    }

    QList<Message> messages;
    std::function<void(const Message&)> onMessage;
    QStringList browserCalls;
    QStringList folderAnswers; // taken in turn; none left: the browser is cancelled
    QStringList saveCalls;
    QStringList saveAnswers; // taken in turn; none left: the save box is cancelled
    QStringList questions;   // "prompt|text" of each line asked for
    QStringList textAnswers; // taken in turn; none left: cancelled
};
