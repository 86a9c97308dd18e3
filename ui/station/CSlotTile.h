#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QLineEdit;
class QProgressBar;
class CDayCounts;
struct StationPhone;

// One slot (or one phone at a place no slot names) as the operator reads it from across the
// room: the label and the verdict in large letters, the verdict's band filling at least a third
// of the tile in the status field's colours (black on green, black on red), then the phone's
// serial, its state, a bar by bytes and the run's time. An empty slot shows "Empty" and nothing
// else. Every text is plain text: a serial is the phone's, never markup. It shows; the grid
// around it chooses and draws the choice.
class CSlotTile : public QFrame {
    Q_OBJECT
  public:
    explicit CSlotTile(QWidget* parent = nullptr);

    // Shows phone as it stands now, state being its state in words (CStationPhones::StateText);
    // its accessible name follows ("Slot 3: PASS"). today: this host's runs of the day, per
    // place; null while unknown.
    void Show(const StationPhone& phone, const QString& state, const CDayCounts* today);
    // Chosen (one of the selection) and current (where the arrow keys are); focused: the grid
    // has the keyboard, so the current tile is marked as such.
    void SetChosen(bool chosen, bool current, bool focused);

    // With tickets on, the tile's ticket field: a scanner's text, then Return, says
    // TicketEntered. The field shows the phone's ticket unless the operator is typing there.
    void SetTicketsOn(bool on);
    QLineEdit* TicketField() const { return m_ticket; }
    // The field shows ticket as the phone's own (what was typed is done with).
    void ShowTicket(const QString& ticket);
    // The day's line: "Today: 3 passed, 1 failed".
    QString TodayText() const;

    // The texts shown, for tests and the grid: the verdict band's and the state line's.
    QString VerdictText() const;
    QString StateText() const;

  Q_SIGNALS:
    // A mouse press on the tile, with the keys held.
    void Pressed(Qt::KeyboardModifiers modifiers);
    // Return in the ticket field, with its text as typed.
    void TicketEntered(const QString& text);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QLabel* m_label = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_verdict = nullptr;
    QLabel* m_serial = nullptr;
    QLabel* m_state = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_today = nullptr;
    QLineEdit* m_ticket = nullptr;
    bool m_chosen = false;
    bool m_current = false;
    bool m_focused = false;
    bool m_empty = false;
    int m_look = -1; // the verdict band's colours as last set: none yet
};
