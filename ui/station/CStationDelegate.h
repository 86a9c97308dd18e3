#pragma once

#include <QStyledItemDelegate>

// Draws two of the station's columns: the progress column as a bar by bytes, and the verdict
// column in the status field's colours (black on green for PASS, black on red for FAIL), behind
// the text's own extent as the upgrade window does. Every other cell is drawn as usual.
class CStationDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    explicit CStationDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
