#include "ui/common/CMenuBar.h"

#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenuBar>

CMenuBar::CMenuBar(QWidget* window, std::function<void()> focusFallback)
    : QObject(window), m_window(window), m_focusFallback(std::move(focusFallback)) {
    m_bar = new QMenuBar(window);
    m_bar->setObjectName(QStringLiteral("IDR_MENU"));
    m_bar->setNativeMenuBar(false);
    m_login = AddEntry(QStringLiteral("Login"), QStringLiteral("ID_LOGIN"));
    m_about = AddEntry(QStringLiteral("About Korvane(&A)..."), QStringLiteral("IDM_ABOUTBOX"));
    // On the application, not the window: a key goes to the focus widget first.
    qApp->installEventFilter(this);
}

QAction* CMenuBar::AddEntry(const QString& text, const QString& objectName) {
    QAction* entry = m_bar->addAction(text);
    entry->setObjectName(objectName);
    // Connected before any of the window's: the keyboard has left the bar, and is back where
    // it was, when the entry's dialog opens.
    connect(entry, &QAction::triggered, this, [this] { Leave(true); });
    return entry;
}

bool CMenuBar::eventFilter(QObject* watched, QEvent* event) {
    // Only this window's widgets: its boxes and dialogs keep their own keys.
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != m_window)
        return QObject::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Some styles give the bar an Alt navigation of its own, which would answer the same
        // Alt a second time; only this one below may see it.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Alt)
            return true;
        break;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Alt) {
            if ((key->modifiers() & ~Qt::AltModifier) == Qt::NoModifier && !key->isAutoRepeat())
                m_altAlone = true;
            else if (!key->isAutoRepeat())
                m_altAlone = false;
            break;
        }
        m_altAlone = false;
        if (m_inBar)
            return BarKey(key);
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::NoModifier) {
            Enter();
            return true;
        }
        break;
    }
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Alt && m_altAlone) {
            m_altAlone = false;
            if (m_inBar)
                Leave(true);
            else
                Enter();
            return true; // taken once, not again by each parent it would pass through
        }
        break;
    }
    case QEvent::MouseButtonPress:
        m_altAlone = false;
        // A click elsewhere ends the keyboard's stay in the bar (a click that moves the focus
        // has ended it already, through the bar's focus-out).
        if (m_inBar && watched != m_bar)
            Leave(true);
        break;
    case QEvent::FocusOut:
        if (m_inBar && watched == m_bar) {
            // Another window came up (a box, a run's prompt): the keyboard comes back to where
            // it was once this window is active again. The operator's own click on another
            // control keeps the focus there.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            Leave(reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason);
        }
        break;
    case QEvent::WindowDeactivate:
        m_altAlone = false; // Alt+Tab and the like: the release may never come here
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool CMenuBar::BarKey(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
        Choose(key == Qt::Key_Left ? -1 : +1);
        return true;
    }
    QAction* chosen = nullptr;
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        chosen = m_bar->activeAction();
    } else if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::ShiftModifier) {
        // An entry's underlined letter chooses it, as on the Windows desktop.
        for (QAction* action : m_bar->actions()) {
            const QKeySequence mnemonic = QKeySequence::mnemonic(action->text());
            if (!mnemonic.isEmpty() && mnemonic[0].key() == key && action->isEnabled())
                chosen = action;
        }
    }
    if (chosen) {
        chosen->trigger(); // which leaves the bar first
        return true;
    }
    if (key == Qt::Key_Escape || key == Qt::Key_F10)
        Leave(true);
    // Every other key does nothing while the bar has the keyboard, Up and Down among them:
    // no entry has a drop-down to open.
    return true;
}

void CMenuBar::Enter() {
    QWidget* focus = m_window->focusWidget();
    m_returnFocus = focus != m_bar ? focus : nullptr;
    m_inBar = true;
    m_bar->setFocus(Qt::MenuBarFocusReason);
    m_bar->setActiveAction(nullptr);
    Choose(+1); // the first entry
}

void CMenuBar::Leave(bool restoreFocus) {
    if (!m_inBar)
        return;
    m_inBar = false;
    m_bar->setActiveAction(nullptr);
    if (!restoreFocus)
        return;
    QWidget* back = m_returnFocus;
    m_returnFocus = nullptr;
    if (back && back->isEnabled() && back->isVisibleTo(m_window))
        back->setFocus(Qt::MenuBarFocusReason);
    else if (m_focusFallback)
        m_focusFallback();
    else
        FocusFirstTabStop();
}

void CMenuBar::Choose(int step) {
    // Moves from the chosen entry (none: before the first) to the next usable one, wrapping
    // round at either end.
    const QList<QAction*> entries = m_bar->actions();
    const qsizetype count = entries.size();
    qsizetype at = entries.indexOf(m_bar->activeAction());
    if (at < 0)
        at = step > 0 ? -1 : count;
    for (qsizetype tried = 0; tried < count; ++tried) {
        at = (at + step + count) % count;
        QAction* entry = entries[at];
        if (entry->isEnabled() && entry->isVisible() && !entry->isSeparator()) {
            m_bar->setActiveAction(entry);
            return;
        }
    }
}

void CMenuBar::FocusFirstTabStop() {
    // As a dialog manager does: the first enabled, visible tab stop in tab order.
    for (QWidget* w = m_window->nextInFocusChain(); w && w != m_window; w = w->nextInFocusChain()) {
        if (w == m_bar || !m_window->isAncestorOf(w))
            continue;
        if (w->isEnabled() && w->isVisibleTo(m_window) && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}
