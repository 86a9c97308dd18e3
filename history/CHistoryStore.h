#pragma once

#include "history/HistoryTarget.h"
#include "history/RunRecord.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QSqlError;

// One connection to the run history, for the thread that made the store (Qt's SQL connections
// belong to one thread): each store has a connection name of its own, removed with it. Opening to
// write creates the tables when missing and brings an older schema up to this program's version;
// reading never does (an account that may only read the shop's tables reads them all the same),
// and reads older tables as they are, the columns they lack read as empty.
// Every call answers an empty text on success, else a message saying what failed.
// A local file also holds the outbox: the records that wait there for the shop's database.
class CHistoryStore {
  public:
    enum class Table {
        Runs,   // the history itself
        Outbox, // SQLite only: records on their way to the shop's database
    };
    // A record of the outbox with the local row that holds it.
    struct Waiting {
        qint64 row = 0;
        RunRecord record;
    };

    explicit CHistoryStore(HistoryTarget target);
    ~CHistoryStore();
    CHistoryStore(const CHistoryStore&) = delete;
    CHistoryStore& operator=(const CHistoryStore&) = delete;

    // Connects and makes the schema current. An SQLite file is created when missing, in WAL
    // mode and with a busy timeout, so that runs and programs writing at once all get in. A table
    // that lacks one of the columns (dropped by hand) is named here, before any insert.
    QString Open();
    // Connects to read, and learns which columns the tables have; nothing is created or changed.
    // Tables of a newer schema are refused; the shop's database without the tables is an error
    // that says so; a local file without them (or none at all: it is not created) reads empty.
    QString OpenToRead();
    // Adds one record (opens first when not open yet). A record whose run id the table holds
    // already is not added again, and that is no error: a retry after a lost answer.
    QString Add(const RunRecord& record, Table table = Table::Runs);
    // The records, newest first; only serial's when serial is not empty. A missing SQLite file
    // is an empty history and is not created. The outbox's records come marked as waiting.
    QString List(const QString& serial, std::vector<RunRecord>& records, Table table = Table::Runs);
    // The records that started at from or later and before until, oldest first; an invalid
    // time leaves its end open. The period is chosen by the database, so a long history costs
    // only the rows asked for. A missing SQLite file is an empty history and is not created.
    QString ListPeriod(const QDateTime& from, const QDateTime& until,
                       std::vector<RunRecord>& records);
    // The outbox, oldest first; a missing file is an empty one.
    QString ListWaiting(std::vector<Waiting>& waiting);
    // Removes row from the outbox.
    QString RemoveWaiting(qint64 row);
    // Why the last call failed, in a few words: the system's reason where SQLite had one
    // ("File too large"), else the driver's text. Empty after a success.
    QString LastReason() const { return m_lastReason; }

    const HistoryTarget& Target() const { return m_target; }
    // After OpenToRead or Open: the Qt connection's name, for readers of their own on this
    // thread, and the columns the history's table has (of RecordColumn::All, in its order);
    // none for a local file without the tables.
    QString Connection() const { return m_connection; }
    const QStringList& Columns() const { return m_columns; }
    // Runs read, a read on this store's connection, with the program's own bound on a shop's
    // server that stops answering (CAnswerWatch): its answer, or why the connection was closed.
    QString Watched(const std::function<QString()>& read);

    // The schema this program writes, the newest its columns (RecordColumn) came with; a
    // database of an older one is migrated when opened, one of a newer one is refused.
    static int SchemaVersion();
    // How long a write waits for another writer of the same SQLite file.
    static constexpr int BUSY_TIMEOUT_MS = 30000;
    // The shop's server ends a statement that runs longer (a table another connection locked);
    // the connection itself gives up after CONNECT_TIMEOUT_S.
    static constexpr int STATEMENT_TIMEOUT_MS = 5000;
    static constexpr int CONNECT_TIMEOUT_S = 5;

  private:
    QString Connect();
    // Connects when not connected yet and runs prepare; a failure closes the connection, and
    // one of SQLite's busy lock is tried again, up to the busy time-out.
    QString Connected(const std::function<QString()>& prepare);
    QString UseWal();
    QString PrepareSchema();
    QString CheckColumns();
    void BuildIndexes();
    QString ReadSchema();
    QString Failure(const QString& what, const QSqlError& error);
    QString Failure(const QString& what, const QString& reason);
    bool LocalMissing() const;

    HistoryTarget m_target;
    QString m_connection;
    bool m_connected = false;
    bool m_open = false;         // to write: the schema is current
    bool m_readable = false;     // to read: the columns are known
    QStringList m_columns;       // the history's table's
    QStringList m_outboxColumns; // the outbox's; none without one
    bool m_busy = false;         // the last failure was SQLite's lock, worth another try
    QString m_lastReason;
};
