/*
 * Draws table cells, taking over two columns and leaving every other cell to the base class. In
 * both, the style first paints the cell with its text removed, which keeps selection and focus
 * looks, and the bar or the coloured verdict then goes on top. A progress cell without text, or a
 * verdict that has no colours, falls back to the base drawing.
 */
#include "ui/station/CStationDelegate.h"

#include "ui/common/CStatusField.h"
#include "ui/station/CStationModel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionProgressBar>

CStationDelegate::CStationDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void CStationDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    if (index.column() == CStationModel::ProgressColumn) {
        const QString text = index.data(Qt::DisplayRole).toString();
        if (text.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionProgressBar bar;
        bar.rect = option.rect.adjusted(2, 2, -2, -2);
        bar.minimum = 0;
        bar.maximum = 1000;
        // The fraction becomes thousandths, cut towards zero and held within the bar's range:
        // 0.4567 gives 456, and 1.2 gives 1000.
        bar.progress =
            qBound(0, int(index.data(CStationModel::FractionRole).toDouble() * 1000), 1000);
        bar.text = text;
        bar.textVisible = true;
        bar.state = option.state | QStyle::State_Horizontal;
        bar.palette = option.palette;
        bar.fontMetrics = option.fontMetrics;
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        // The row's selection colour stays behind the bar.
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        // initStyleOption has just filled in the text from the model; left there, it would be
        // drawn a second time under the bar.
        cell.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
        return;
    }
    if (index.column() == CStationModel::VerdictColumn) {
        const QString text = index.data(Qt::DisplayRole).toString();
        QColor foreground;
        QColor background;
        if (CStatusField::VerdictColours(text, &foreground, &background)) {
            QStyleOptionViewItem cell = option;
            initStyleOption(&cell, index);
            cell.text.clear();
            const QWidget* widget = option.widget;
            QStyle* style = widget ? widget->style() : QApplication::style();
            style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
            // As in the status field: the colour lies behind the text's own cells only.
            const QRect area = option.rect.adjusted(4, 0, -4, 0);
            const QFontMetrics metrics(cell.font);
            // The band is one text line high and centred: in a cell 30 high with a font 16 high it
            // starts 7 below the top. A text wider than the cell gets a band of the cell's width
            // less the margins.
            QRect cells(area.left(), area.top() + (area.height() - metrics.height()) / 2,
                        qMin(metrics.horizontalAdvance(text), area.width()), metrics.height());
            // The painter is shared with the cells drawn after this one, so its pen and font must
            // be put back.
            painter->save();
            painter->fillRect(cells, background);
            painter->setPen(foreground);
            painter->setFont(cell.font);
            painter->drawText(cells, Qt::AlignLeft | Qt::AlignVCenter, text);
            painter->restore();
            return;
        }
    }
    QStyledItemDelegate::paint(painter, option, index);
}
