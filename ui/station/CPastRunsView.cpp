/*
 * Shows one phone's past runs in a table under a status line. ShowPhone and RunEnded lead to Load,
 * which asks the loader and returns; the rows come later through OnAnswer, on the view's own
 * thread. m_serial ties the two halves together: an answer for another serial is dropped.
 */
#include "ui/station/CPastRunsView.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Rows in sight before the table scrolls. They set its maximum height together with the header and
// the frame: at 30 pixels a row they take 120.
constexpr int VISIBLE_ROWS = 4;

} // namespace

CPastRunsView::CPastRunsView(CRunHistory history, std::shared_ptr<CRecordWriter> writer,
                             QWidget* parent)
    : QWidget(parent),
      m_loader(std::move(history), std::move(writer), this,
               [this](const QString& serial, const std::vector<RunRecord>& records,
                      const QString& error) { OnAnswer(serial, records, error); }) {
    // The label and the table must exist before the Load at the end, which writes to both.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("IDC_PAST_RUNS_STATUS"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("IDC_PAST_RUNS"));
    m_table->setAccessibleName(QStringLiteral("Past runs"));
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Started (UTC)"), QStringLiteral("Ended (UTC)"), QStringLiteral("Verdict"),
         QStringLiteral("Failed partition"), QStringLiteral("Bytes"), QStringLiteral("Folder")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(StartedColumn, 190);
    m_table->setColumnWidth(EndedColumn, 190);
    m_table->setColumnWidth(VerdictColumn, 70);
    m_table->setColumnWidth(FailedColumn, 110);
    m_table->setColumnWidth(BytesColumn, 100);
    // The newest few runs in sight, the rest a scroll away: the phones' table keeps its room.
    m_table->setMaximumHeight(m_table->horizontalHeader()->sizeHint().height() +
                              VISIBLE_ROWS * m_table->verticalHeader()->defaultSectionSize() +
                              2 * m_table->frameWidth());
    layout->addWidget(m_table, 1);
    // No phone is chosen yet, so this starts no read and only sets the status text.
    Load();
}

CPastRunsView::~CPastRunsView() = default;

QString CPastRunsView::StatusText() const {
    return m_status->text();
}

// The same serial again does nothing, so it is no way to refresh; RunEnded is.
void CPastRunsView::ShowPhone(const QString& serial) {
    if (serial == m_serial)
        return;
    m_serial = serial;
    // The former phone's rows go at once, or they would stand under the new phone's name until its
    // answer came.
    m_table->setRowCount(0);
    Load();
}

// The empty check keeps a run without a serial from matching a view with no phone chosen, whose
// m_serial is empty too.
void CPastRunsView::RunEnded(const QString& serial) {
    if (!serial.isEmpty() && serial == m_serial)
        Load();
}

void CPastRunsView::Load() {
    // A read begun for an earlier phone may still be going. Its answer is not cancelled here, but
    // OnAnswer drops it, as its serial is not empty.
    if (m_serial.isEmpty()) {
        m_loading = false;
        m_status->setText(QStringLiteral("Past runs: no phone chosen"));
        m_table->setRowCount(0);
        return;
    }
    // The rows shown stay until the answer replaces them, so a refresh does not flicker.
    m_loading = m_loader.Request(m_serial);
    // When no thread could be started no answer will come, so the status says so now instead of
    // staying at reading.
    m_status->setText(m_loading ? QStringLiteral("Past runs of %1: reading...").arg(m_serial)
                                : QStringLiteral("Past runs of %1 cannot be read: no thread "
                                                 "could be started")
                                      .arg(m_serial));
}

void CPastRunsView::OnAnswer(const QString& serial, const std::vector<RunRecord>& records,
                             const QString& error) {
    // The phone may have changed since the request. m_loading is left alone here, since it belongs
    // to the phone now shown.
    if (serial != m_serial)
        return;
    m_loading = false;
    // An error changes only the status line; the rows are filled below in either case, with
    // whatever records came along.
    if (!error.isEmpty())
        m_status->setText(QStringLiteral("Past runs of %1 cannot be read: %2").arg(serial, error));
    else
        m_status->setText(
            records.empty()
                ? QStringLiteral("Past runs of %1: none").arg(serial)
                : QStringLiteral("Past runs of %1: %2").arg(serial).arg(records.size()));
    // Sets the row count to the answer's, so a shorter list leaves no old rows at the end; setItem
    // below replaces the cells that remain.
    m_table->setRowCount(int(records.size()));
    int row = 0;
    for (const RunRecord& record : records) {
        // The order must be that of the Column enum and of the header labels, as the index into
        // this array is the column number.
        const QString cells[ColumnCount] = {RunRecord::TimeText(record.started),
                                            RunRecord::TimeText(record.ended),
                                            record.waiting
                                                ? QStringLiteral("%1 (not yet forwarded)")
                                                      .arg(RunRecord::VerdictText(record.verdict))
                                                : RunRecord::VerdictText(record.verdict),
                                            record.failedPartition,
                                            QString::number(record.totalBytes),
                                            record.folder};
        for (int column = 0; column < ColumnCount; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (column == BytesColumn)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (column == FolderColumn)
                item->setToolTip(cells[column]); // a long folder is cut short in its cell
            // The table takes ownership of the item and deletes the one it replaces.
            m_table->setItem(row, column, item);
        }
        ++row;
    }
}
