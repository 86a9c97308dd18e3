#pragma once

#include "history/CRunHistory.h"
#include "history/RunRecord.h"
#include "ui/station/CPastRunsLoader.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class CRecordWriter;
class QLabel;
class QTableWidget;

// The past runs of the phone chosen in the station, newest first: started, ended, verdict,
// failed partition, bytes and folder, read off the window's thread; a record that still waits on
// the bench for the shop's database says so beside its verdict. A history that cannot be read is
// said in the view's one status line (the bench's waiting records are shown all the same). Controls
// carry object names (IDC_PAST_RUNS, IDC_PAST_RUNS_STATUS) for tests and screen readers.
class CPastRunsView : public QWidget {
    Q_OBJECT
  public:
    enum Column {
        StartedColumn,
        EndedColumn,
        VerdictColumn,
        FailedColumn,
        BytesColumn,
        FolderColumn,
        ColumnCount
    };

    // history: what to read; writer: the window's record writer, whose pending records each
    // read waits for (may be null).
    CPastRunsView(CRunHistory history, std::shared_ptr<CRecordWriter> writer,
                  QWidget* parent = nullptr);
    ~CPastRunsView() override;

    // Shows serial's past runs (the serial or usb: path the runs were pinned by); empty: no
    // phone chosen, nothing shown.
    void ShowPhone(const QString& serial);
    // A run of serial is over: its record joins the view when serial is the one shown.
    void RunEnded(const QString& serial);

    QString Serial() const { return m_serial; }
    // True from a request until its answer is shown.
    bool IsLoading() const { return m_loading; }
    QString StatusText() const;

  private:
    void Load();
    void OnAnswer(const QString& serial, const std::vector<RunRecord>& records,
                  const QString& error);

    QLabel* m_status = nullptr;
    QTableWidget* m_table = nullptr;
    QString m_serial;
    bool m_loading = false;
    CPastRunsLoader m_loader; // last: its answers need the controls above
};
