#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QAction;
class QKeyEvent;
class QMenuBar;
class QWidget;

// A window's menu bar: Login, then "About Korvane(&A)...", and whatever entries the window
// adds, each a plain action that a single click runs (no drop-down opens). It owns the bar's
// keyboard, as the Windows desktop has it: F10, or Alt pressed and released alone, enters the
// bar with its first entry chosen; Left and Right move, wrapping round; Return, Enter, Space or
// an entry's underlined letter opens the chosen one; Escape, F10 or Alt alone leave. Leaving
// gives the keyboard back to where it was. It watches every event of its window's widgets,
// before any filter the window installed earlier, so that a key it takes goes no further.
class CMenuBar : public QObject {
    Q_OBJECT
  public:
    // Builds the bar as a child of window, which places it. focusFallback takes the keyboard
    // when the bar gives it back and the widget it came from is gone, hidden or disabled; none:
    // the window's first tab stop.
    explicit CMenuBar(QWidget* window, std::function<void()> focusFallback = {});

    QMenuBar* Bar() const { return m_bar; }
    QAction* Login() const { return m_login; }
    QAction* About() const { return m_about; }
    // Appends an entry; objectName names it for tests and screen readers.
    QAction* AddEntry(const QString& text, const QString& objectName);

    // True from entering the bar until leaving it.
    bool HasKeyboard() const { return m_inBar; }
    // Where the keyboard goes when it leaves the bar; a window may move it while the bar has
    // the keyboard (the upgrade window does, to Upgrade, when a run ends).
    QWidget* ReturnFocus() const { return m_returnFocus; }
    void SetReturnFocus(QWidget* widget) { m_returnFocus = widget; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // A key while the bar has the keyboard; true when it was taken.
    bool BarKey(QKeyEvent* event);
    void Enter();
    void Leave(bool restoreFocus);
    void Choose(int step);
    void FocusFirstTabStop();

    QWidget* m_window;
    std::function<void()> m_focusFallback;
    QMenuBar* m_bar = nullptr;
    QAction* m_login = nullptr;
    QAction* m_about = nullptr;
    bool m_inBar = false;
    bool m_altAlone = false;         // Alt is down and no other key or click came since
    QPointer<QWidget> m_returnFocus; // where the keyboard goes when it leaves the bar
};
