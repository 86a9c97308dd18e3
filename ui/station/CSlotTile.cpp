#include "ui/station/CSlotTile.h"

#include "engine/run/OperatorTexts.h"
#include "engine/station/StationPhone.h"
#include "history/CDayCounts.h"
#include "ui/common/CStatusField.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

// Letters of the label and the verdict: a cell this high gives capitals well over 20 px.
constexpr int LABEL_PIXELS = 26;
constexpr int VERDICT_PIXELS = 40;
constexpr int BAR_STEPS = 1000;

QLabel* PlainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(1); // long serials are cut, never widen the grid
    return label;
}

QString Local(const QByteArray& bytes) {
    return QString::fromLocal8Bit(bytes);
}

// "Today: 3 passed, 1 failed" of the phone's place, or "Today: ?" while the day is unknown.
QString TodayLine(const StationPhone& phone, const CDayCounts* today) {
    if (!today)
        return CDayCounts::UnknownText();
    const CRunCounts counts = today->OfPhone(phone.slot, Local(phone.RecordSerial()));
    return QString::fromLatin1(OperatorTexts::TODAY).arg(counts.Passed()).arg(counts.Failed());
}

} // namespace

CSlotTile::CSlotTile(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 5);
    layout->setSpacing(2);

    auto* top = new QHBoxLayout;
    m_label = PlainLabel(this);
    m_label->setObjectName(QStringLiteral("IDC_SLOT_LABEL"));
    QFont labelFont = m_label->font();
    labelFont.setPixelSize(LABEL_PIXELS);
    labelFont.setBold(true);
    m_label->setFont(labelFont);
    m_time = PlainLabel(this);
    m_time->setObjectName(QStringLiteral("IDC_SLOT_TIME"));
    m_time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(m_label, 1);
    top->addWidget(m_time);
    layout->addLayout(top);

    m_verdict = PlainLabel(this);
    m_verdict->setObjectName(QStringLiteral("IDC_SLOT_VERDICT"));
    m_verdict->setAlignment(Qt::AlignCenter);
    m_verdict->setAutoFillBackground(true);
    QFont verdictFont = m_verdict->font();
    verdictFont.setPixelSize(VERDICT_PIXELS);
    verdictFont.setBold(true);
    m_verdict->setFont(verdictFont);
    layout->addWidget(m_verdict, 1);

    // The phone and this place's runs today on one line, so that two rows of four still fit
    // an 800-pixel window; a port that keeps failing stands out.
    auto* phoneRow = new QHBoxLayout;
    m_serial = PlainLabel(this);
    m_serial->setObjectName(QStringLiteral("IDC_SLOT_SERIAL"));
    phoneRow->addWidget(m_serial, 1);
    m_today = PlainLabel(this);
    m_today->setObjectName(QStringLiteral("IDC_SLOT_TODAY"));
    m_today->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    phoneRow->addWidget(m_today);
    layout->addLayout(phoneRow);
    m_state = PlainLabel(this);
    m_state->setObjectName(QStringLiteral("IDC_SLOT_STATE"));
    layout->addWidget(m_state);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("IDC_SLOT_BAR"));
    m_bar->setRange(0, BAR_STEPS);
    m_bar->setTextVisible(false);
    m_bar->setMaximumHeight(12);
    m_bar->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_bar);
    // No length limit: a longer code is refused, never cut short. Reached by typing on the
    // chosen tile or by a click, so that Tab still leaves the tiles at once.
    m_ticket = new QLineEdit(this);
    m_ticket->setObjectName(QStringLiteral("IDC_SLOT_TICKET"));
    m_ticket->setAccessibleName(QStringLiteral("Ticket"));
    m_ticket->setPlaceholderText(QString::fromLatin1(OperatorTexts::SCAN_TICKET));
    m_ticket->setFocusPolicy(Qt::ClickFocus);
    m_ticket->setVisible(false);
    connect(m_ticket, &QLineEdit::returnPressed, this,
            [this] { Q_EMIT TicketEntered(m_ticket->text()); });
    layout->addWidget(m_ticket);
}

namespace {

// Sets what differs only: 32 tiles are shown anew on every row's change and on every tick of
// the clock, and a text or palette set again costs a layout and a drawing each.
void SetText(QLabel* label, const QString& text) {
    if (label->text() != text)
        label->setText(text);
}

} // namespace

void CSlotTile::Show(const StationPhone& phone, const QString& state, const CDayCounts* today) {
    const bool empty = phone.IsEmptySlot();
    const QString label = phone.IsSlot() ? phone.slot : Local(phone.name);
    SetText(m_label, label);
    const bool started = phone.progress.GetState() != CRunProgress::State::Idle;
    SetText(m_time, started ? CRunProgress::FormatClock(phone.progress.Elapsed()) : QString());

    // A stopped run said no verdict: its band stays plain.
    const bool said = phone.verdict && *phone.verdict != RunVerdict::Stopped;
    const bool passed = phone.verdict == RunVerdict::Passed;
    QString verdict;
    if (said)
        verdict = QString::fromLatin1(passed ? OperatorTexts::PASS : OperatorTexts::FAIL);
    else if (empty)
        verdict = QString::fromLatin1(OperatorTexts::STATE_EMPTY);
    // The guard's refusal is a failure to the eye (red), with its own word.
    const bool refused = phone.verdict == RunVerdict::Refused;
    SetText(m_verdict,
            refused ? QString::fromLatin1(OperatorTexts::STATE_REFUSED).toUpper() : verdict);
    const int look = !said ? (empty ? 1 : 0) : passed ? 2 : 3;
    if (look != m_look) {
        m_look = look;
        QPalette palette = this->palette();
        QColor foreground;
        QColor background;
        if (said && CStatusField::VerdictColours(verdict, &foreground, &background)) {
            palette.setColor(QPalette::Window, background);
            palette.setColor(QPalette::WindowText, foreground);
        } else if (empty) {
            palette.setColor(QPalette::WindowText,
                             palette.color(QPalette::Disabled, QPalette::WindowText));
        }
        m_verdict->setPalette(palette);
    }

    // A slot's phone is named below its label; a phone without a slot is named by its label.
    SetText(m_serial, phone.IsSlot() ? Local(phone.name) : QString());
    m_serial->setVisible(phone.IsSlot());
    SetText(m_state, empty ? QString() : state);
    const QString tip = Local(phone.reason);
    if (m_state->toolTip() != tip)
        m_state->setToolTip(tip);
    const int value = int(phone.progress.Fraction() * BAR_STEPS);
    if (m_bar->value() != value)
        m_bar->setValue(value);
    m_bar->setVisible(!empty);
    SetText(m_today, phone.IsSlot() || !phone.pin.isEmpty() ? TodayLine(phone, today) : QString());
    // What the operator is typing stays while the phone does; the run keeps the ticket it
    // started with.
    if ((!m_ticket->isModified() || !phone.IsPresent()) && m_ticket->text() != phone.ticket)
        m_ticket->setText(phone.ticket);
    m_ticket->setReadOnly(phone.IsRunning());
    m_ticket->setEnabled(!empty);
    const QString name =
        QString::fromLatin1(phone.IsSlot() ? OperatorTexts::SLOT_NAME : OperatorTexts::PHONE_NAME)
            .arg(label, state);
    if (accessibleName() != name)
        setAccessibleName(name);
    if (empty != m_empty) {
        m_empty = empty;
        update();
    }
}

void CSlotTile::SetChosen(bool chosen, bool current, bool focused) {
    if (chosen == m_chosen && current == m_current && focused == m_focused)
        return;
    m_chosen = chosen;
    m_current = current;
    m_focused = focused;
    update();
}

void CSlotTile::SetTicketsOn(bool on) {
    m_ticket->setVisible(on);
}

void CSlotTile::ShowTicket(const QString& ticket) {
    m_ticket->setText(ticket); // no longer the operator's typing
    m_ticket->selectAll();     // the next scan replaces it
}

QString CSlotTile::TodayText() const {
    return m_today->text();
}

QString CSlotTile::VerdictText() const {
    return m_verdict->text();
}

QString CSlotTile::StateText() const {
    return m_state->text();
}

void CSlotTile::mousePressEvent(QMouseEvent* event) {
    Q_EMIT Pressed(event->modifiers());
    event->accept();
}

void CSlotTile::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The verdict reads from across the room: its band is a third of the tile at least.
    m_verdict->setMinimumHeight(height() / 3 + 1);
}

void CSlotTile::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    if (m_empty) {
        // Plainly empty: a dashed outline round nothing.
        painter.setPen(QPen(palette().color(QPalette::Mid), 2, Qt::DashLine));
        painter.drawRect(rect().adjusted(3, 3, -4, -4));
    }
    if (m_chosen) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 4));
        painter.drawRect(rect().adjusted(2, 2, -3, -3));
    }
    if (m_current && m_focused) {
        painter.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(6, 6, -7, -7));
    }
}
