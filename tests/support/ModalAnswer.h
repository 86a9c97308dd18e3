#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

// Runs act once on the next modal window that match accepts (any modal window without
// match), inside that window's own modal loop, so act records what it saw rather than asserts.
// The watch belongs to this object: once it goes (its case ended), a box that never came leaves
// nothing behind to answer a later case's box.
class ModalAnswer {
  public:
    explicit ModalAnswer(std::function<void(QWidget*)> act,
                         std::function<bool(QWidget*)> match = nullptr) {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this, act = std::move(act), match] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || (match && !match(modal)))
                return;
            m_timer.stop();
            m_fired = true;
            act(modal);
        });
        m_timer.start();
    }
    ModalAnswer(const ModalAnswer&) = delete;
    ModalAnswer& operator=(const ModalAnswer&) = delete;

    bool fired() const { return m_fired; }

    // A match for a modal window of type T.
    template <class T> static bool is(QWidget* modal) { return qobject_cast<T*>(modal); }

  private:
    QTimer m_timer;
    bool m_fired = false;
};
