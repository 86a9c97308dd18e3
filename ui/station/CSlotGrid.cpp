/*
 * Shows the station's phones as tiles in a scrolling grid, and keeps one current phone and a list
 * of chosen ones. The tile at index i shows row i of the phones, while the choice is held by key,
 * so it stays with its phones when rows shift. An added phone leads to Rebuild, a changed one to
 * ShowRows. Clicks and keys change m_current and m_chosen first, then mark the tiles, then emit
 * the signals, so that a listener finds the new state.
 */
#include "ui/station/CSlotGrid.h"

#include "engine/station/CStationPhones.h"
#include "ui/station/CSlotTile.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>

#include <algorithm>

namespace {
// Pixels between tiles; the minimum heights in Place count it too.
constexpr int SPACING = 6;
}

CSlotGrid::CSlotGrid(const CStationPhones& phones, QWidget* parent)
    : QScrollArea(parent), m_phones(phones), m_alive(&phones) {
    setObjectName(QStringLiteral("IDC_PHONES"));
    setAccessibleName(QStringLiteral("Phones"));
    setFocusPolicy(Qt::StrongFocus);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    m_area = new QWidget(this);
    // The area and the viewport take no focus, so that the keyboard stays with the grid itself,
    // whose keyPressEvent moves the choice.
    m_area->setFocusPolicy(Qt::NoFocus);
    m_layout = new QGridLayout(m_area);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(SPACING);
    setWidget(m_area);
    viewport()->setFocusPolicy(Qt::NoFocus);

    connect(&m_phones, &CStationPhones::PhoneAdded, this, [this] { Rebuild(); });
    connect(&m_phones, &CStationPhones::PhoneChanged, this,
            [this](int row) { ShowRows(row, row); });
    Rebuild();
}

// Adds the tiles that are lacking and keeps those already there.
void CSlotGrid::Rebuild() {
    const int rows = m_phones.Count();
    while (int(m_tiles.size()) < rows) {
        auto* tile = new CSlotTile(m_area);
        tile->setObjectName(QStringLiteral("IDC_TILE"));
        connect(tile, &CSlotTile::Pressed, this, [this, tile](Qt::KeyboardModifiers modifiers) {
            // The tile's row is looked up at each press, and the key from that row, because a
            // phone put in between gives the later tiles other phones.
            const auto at = std::find(m_tiles.begin(), m_tiles.end(), tile);
            if (at == m_tiles.end())
                return;
            const QByteArray key = m_phones.At(int(at - m_tiles.begin())).key;
            setFocus(Qt::MouseFocusReason);
            // Control adds the phone to the choice or takes it out. Either way it becomes the
            // current one, so the current phone need not be among the chosen.
            if (modifiers & Qt::ControlModifier) {
                if (m_chosen.contains(key))
                    m_chosen.removeAll(key);
                else
                    m_chosen.append(key);
                const bool moved = m_current != key;
                m_current = key;
                MarkChoice();
                if (moved)
                    Q_EMIT CurrentChanged();
                Q_EMIT SelectionChanged();
                return;
            }
            SelectKey(key);
        });
        connect(tile, &CSlotTile::TicketEntered, this, [this, tile](const QString& text) {
            const auto at = std::find(m_tiles.begin(), m_tiles.end(), tile);
            if (at != m_tiles.end())
                Q_EMIT TicketEntered(m_phones.At(int(at - m_tiles.begin())).key, text);
        });
        // A tile made later must follow the setting the others got from SetTicketsOn.
        tile->SetTicketsOn(m_tickets);
        m_tiles.push_back(tile);
    }
    // Phones may have been put in between (a slot the administrator added): every tile anew.
    ShowRows(0, rows - 1);
    Place();
}

// Lays the tiles out anew, row by row. With 7 tiles in 3 columns, tile 6 goes to row 2, column 0,
// and the rounded-up division gives 3 rows.
void CSlotGrid::Place() {
    const int count = int(m_tiles.size());
    const int width = viewport()->width();
    // At least one column, which the divisions below need, and no more columns than tiles, so that
    // a few tiles share the full width. The inner max keeps the upper bound from falling below the
    // lower one when there are no tiles.
    m_columns = std::clamp(width / MIN_TILE_WIDTH, 1, std::max(1, count));
    for (CSlotTile* tile : m_tiles)
        m_layout->removeWidget(tile);
    for (int i = 0; i < count; ++i)
        m_layout->addWidget(m_tiles[std::size_t(i)], i / m_columns, i % m_columns);
    const int rows = (count + m_columns - 1) / m_columns;
    // A QGridLayout does not give up rows it once had. When 6 tiles go from 2 columns to 3, row 2
    // is left empty and must lose its stretch, or it would still take a share of the height. The
    // columns below are treated alike.
    for (int r = 0; r < m_layout->rowCount(); ++r)
        m_layout->setRowStretch(r, r < rows ? 1 : 0);
    for (int c = 0; c < m_layout->columnCount(); ++c)
        m_layout->setColumnStretch(c, c < m_columns ? 1 : 0);
    // The rows share the room; past the smallest tile, they scroll.
    m_area->setMinimumHeight(rows * MIN_TILE_HEIGHT + std::max(0, rows - 1) * SPACING);
    // Two rows in sight whatever the window's other parts want, once there are two.
    const int shown = std::min(rows, 2);
    setMinimumHeight(shown * MIN_TILE_HEIGHT + std::max(0, shown - 1) * SPACING);
}

// A null pointer tells the tile that there are no counts for the day.
void CSlotGrid::ShowTile(int row) {
    const StationPhone& phone = m_phones.At(row);
    m_tiles[std::size_t(row)]->Show(phone, m_phones.StateText(phone),
                                    m_today ? &*m_today : nullptr);
}

// Limits the range to the tiles there are; an empty one, such as 0 to -1 without phones, only
// renews the marks.
void CSlotGrid::ShowRows(int first, int last) {
    for (int row = std::max(0, first); row <= last && row < int(m_tiles.size()); ++row)
        ShowTile(row);
    MarkChoice();
}

void CSlotGrid::ShowDayCounts(std::optional<CDayCounts> counts) {
    m_today = std::move(counts);
    ShowRows(0, int(m_tiles.size()) - 1);
}

// Only running phones are shown again, and the marks stay as they are.
void CSlotGrid::RefreshTimes() {
    for (int row = 0; row < int(m_tiles.size()); ++row)
        if (m_phones.At(row).IsRunning())
            ShowTile(row);
}

// Focus events come here as well, so the phones are read only after m_alive has been checked.
void CSlotGrid::MarkChoice() {
    if (!m_alive)
        return;
    for (std::size_t row = 0; row < m_tiles.size(); ++row) {
        const QByteArray& key = m_phones.At(int(row)).key;
        m_tiles[row]->SetChosen(m_chosen.contains(key), key == m_current, hasFocus());
    }
}

// Gives the keys in the order of the rows, not of the clicks, and leaves out a key the phones do
// not have.
QList<QByteArray> CSlotGrid::SelectedKeys() const {
    QList<QByteArray> keys;
    for (int row = 0; row < m_phones.Count(); ++row)
        if (m_chosen.contains(m_phones.At(row).key))
            keys.append(m_phones.At(row).key);
    return keys;
}

void CSlotGrid::SetTicketsOn(bool on) {
    m_tickets = on;
    for (CSlotTile* tile : m_tiles)
        tile->SetTicketsOn(on);
}

// Null for a key without a row, the empty m_current included if no phone has it, or for a row that
// has no tile yet.
CSlotTile* CSlotGrid::TileOf(const QByteArray& key) const {
    const int row = m_phones.RowOf(key);
    return row >= 0 && row < int(m_tiles.size()) ? m_tiles[std::size_t(row)] : nullptr;
}

// Makes key the only chosen phone and the current one, and scrolls its tile into view. An unknown
// key changes nothing.
void CSlotGrid::SelectKey(const QByteArray& key) {
    if (m_phones.RowOf(key) < 0)
        return;
    const bool moved = m_current != key;
    // Compared apart from the current phone: with A and B chosen and B current, selecting B
    // changes the choice but not the current phone.
    const bool chose = m_chosen != QList<QByteArray>{key};
    m_current = key;
    m_chosen = {key};
    MarkChoice();
    if (CSlotTile* tile = TileOf(key))
        ensureWidgetVisible(tile, 0, 0);
    if (moved)
        Q_EMIT CurrentChanged();
    if (chose)
        Q_EMIT SelectionChanged();
}

int CSlotGrid::RowOfCurrent() const {
    return m_current.isEmpty() ? -1 : m_phones.RowOf(m_current);
}

// Rows beyond either end are brought to the nearest phone. The return on zero must come first, as
// the clamp would otherwise have an upper bound of -1.
void CSlotGrid::MoveTo(int row) {
    const int count = m_phones.Count();
    if (count == 0)
        return;
    SelectKey(m_phones.At(std::clamp(row, 0, count - 1)).key);
}

void CSlotGrid::keyPressEvent(QKeyEvent* event) {
    if (!m_alive) {
        QScrollArea::keyPressEvent(event);
        return;
    }
    const int row = RowOfCurrent();
    const int count = m_phones.Count();
    const QString text = event->text();
    CSlotTile* current = TileOf(m_current);
    // Shift is let through, since it makes capitals. Arrow keys carry no text and go on to the
    // moves below, as does any key when the field is disabled or read-only.
    if (m_tickets && current && !text.isEmpty() && text.front().isPrint() &&
        !text.front().isSpace() &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        QLineEdit* field = current->TicketField();
        if (field->isEnabled() && !field->isReadOnly()) {
            // A scan begins: a new ticket in place of the one shown; the rest of it goes to
            // the field, which has the keyboard from here.
            field->clear();
            field->setFocus(Qt::OtherFocusReason);
            QKeyEvent copy(event->type(), event->key(), event->modifiers(), text,
                           event->isAutoRepeat(), ushort(event->count()));
            // This key was delivered to the grid, so moving the focus alone would lose the
            // ticket's first character.
            QCoreApplication::sendEvent(field, &copy);
            event->accept();
            return;
        }
    }
    // The keypad flag is allowed because arrow keys can carry it; with any other modifier the key
    // is left to the scroll area.
    if (event->modifiers() & ~(Qt::KeypadModifier)) {
        QScrollArea::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        MoveTo(row < 0 ? 0 : row - 1);
        break;
    case Qt::Key_Right:
        MoveTo(row < 0 ? 0 : std::min(row + 1, count - 1));
        break;
    case Qt::Key_Up:
        // Up and Down keep the column, or stay put where there is no tile. With 7 tiles in 3
        // columns, Down goes from 3 to 6 but stays at 4, since 7 is past the end. Staying still
        // passes through SelectKey, which reduces a wider choice to this phone.
        MoveTo(row < 0 ? 0 : (row - m_columns >= 0 ? row - m_columns : row));
        break;
    case Qt::Key_Down:
        MoveTo(row < 0 ? 0 : (row + m_columns < count ? row + m_columns : row));
        break;
    case Qt::Key_Home:
        MoveTo(0);
        break;
    case Qt::Key_End:
        MoveTo(count - 1);
        break;
    default:
        QScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void CSlotGrid::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // The same formula as in Place and to be kept equal to it; the tiles are laid out again only
    // when the number of columns changes.
    const int columns =
        std::clamp(viewport()->width() / MIN_TILE_WIDTH, 1, std::max(1, int(m_tiles.size())));
    if (columns != m_columns)
        Place();
}

void CSlotGrid::focusInEvent(QFocusEvent* event) {
    QScrollArea::focusInEvent(event);
    // The marks depend on hasFocus, so they are renewed when the focus comes and when it goes.
    MarkChoice();
}

void CSlotGrid::focusOutEvent(QFocusEvent* event) {
    QScrollArea::focusOutEvent(event);
    MarkChoice();
}
