#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QScrollArea>

#include <vector>

class CSlotTile;
class CStationModel;
class QGridLayout;

// The station's tiles in a grid that fills its room, one tile per row of the model in the
// model's order (the slots first), as many columns as fit tiles of a readable width, and a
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

    explicit CSlotGrid(const CStationModel& model, QWidget* parent = nullptr);

    // Where the arrow keys are; empty when no tile is there.
    QByteArray CurrentKey() const { return m_current; }
    // The chosen tiles' keys, in the model's order.
    QList<QByteArray> SelectedKeys() const;
    // Makes key's tile current and the only one chosen, and scrolls it into sight.
    void SelectKey(const QByteArray& key);
    // The tile of key, or null.
    CSlotTile* TileOf(const QByteArray& key) const;
    int ColumnCount() const { return m_columns; }
    // Every tile with a ticket field; keys typed while the tiles have the keyboard then begin a
    // ticket in the current tile's field (a barcode scanner types like a keyboard).
    void SetTicketsOn(bool on);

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

    const CStationModel& m_model;
    // Cleared when the model goes: a window destroys its model before its widgets, and the
    // focus still moves on the way.
    QPointer<const CStationModel> m_alive;
    QWidget* m_area = nullptr;
    QGridLayout* m_layout = nullptr;
    std::vector<CSlotTile*> m_tiles; // in the model's order
    int m_columns = 1;
    bool m_tickets = false;
    QByteArray m_current;
    QList<QByteArray> m_chosen;
};
