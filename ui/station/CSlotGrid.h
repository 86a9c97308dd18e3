#pragma once

#include "history/CDayCounts.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QScrollArea>

#include <optional>
#include <vector>

class CSlotTile;
class CStationPhones;
class QGridLayout;

// The station's tiles in a grid that fills its room, one tile per phone in the phones' order
// (the slots first), as many columns as fit tiles of a readable width, and a
// scroll bar once the rows no longer fit. It is one stop of the keyboard: the arrow keys (and
// Home, End) move between tiles, Tab leaves for the next control. A click chooses a tile, a
// click with Ctrl adds it to the choice or takes it out; the arrow keys choose the tile they
// reach alone. Window's thread only.
class CSlotGrid : public QScrollArea {
    Q_OBJECT
  public:
    // Smallest tile: four columns at 1280 pixels, two rows of them in an 800-pixel window.
    static constexpr int MIN_TILE_WIDTH = 280;
    static constexpr int MIN_TILE_HEIGHT = 145;

    explicit CSlotGrid(const CStationPhones& phones, QWidget* parent = nullptr);

    // Where the arrow keys are; empty when no tile is there.
    QByteArray CurrentKey() const { return m_current; }
    // The chosen tiles' keys, in the phones' order.
    QList<QByteArray> SelectedKeys() const;
    // Makes key's tile current and the only one chosen, and scrolls it into sight.
    void SelectKey(const QByteArray& key);
    // The tile of key, or null.
    CSlotTile* TileOf(const QByteArray& key) const;
    int ColumnCount() const { return m_columns; }
    // Every tile with a ticket field; keys typed while the tiles have the keyboard then begin a
    // ticket in the current tile's field (a barcode scanner types like a keyboard).
    void SetTicketsOn(bool on);
    // This host's runs of the day, each tile its own place's; none: unknown ("Today: ?").
    void ShowDayCounts(std::optional<CDayCounts> counts);
    // The running phones' tiles drawn anew: their clocks move without events.
    void RefreshTimes();

  Q_SIGNALS:
    void CurrentChanged();
    void SelectionChanged();
    // Return in key's ticket field, with its text as typed.
    void TicketEntered(const QByteArray& key, const QString& text);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void Rebuild();
    void Place();
    void ShowRows(int first, int last);
    void MarkChoice();
    void MoveTo(int row);
    int RowOfCurrent() const;

    void ShowTile(int row);

    const CStationPhones& m_phones;
    // Cleared when the phones go: a window destroys its phones before its widgets, and the
    // focus still moves on the way.
    QPointer<const CStationPhones> m_alive;
    QWidget* m_area = nullptr;
    QGridLayout* m_layout = nullptr;
    std::vector<CSlotTile*> m_tiles; // in the phones' order
    std::optional<CDayCounts> m_today;
    int m_columns = 1;
    bool m_tickets = false;
    QByteArray m_current;
    QList<QByteArray> m_chosen;
};
