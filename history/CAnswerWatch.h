#pragma once

#include <QString>

#include <functional>

class QSqlDatabase;

// The program's own bound on a shop's PostgreSQL server that stops answering in the middle of a
// read. A frozen server enforces no statement_timeout, the kernel still acknowledges for it so
// that TCP keepalives never fire, and a cancel request would go to the frozen server too: only
// the client can end the wait, by closing the connection. A long statement of a server that
// works is not cut short, though: while the read waits, the watch asks the server for a sign of
// life every PROBE_EVERY_MS on a connection of its own (a request that may open a session, which
// the server answers before any login), and closes the read's connection when no answer
// comes within ANSWER_WITHIN_MS.
class CAnswerWatch {
  public:
    // Runs read (which uses db's connection on this thread) under the watch; a connection that
    // is not PostgreSQL's is not watched. False when the watch closed the connection (read has
    // then ended with the driver's error about it, which Reason() says better).
    static bool Run(const QSqlDatabase& db, const std::function<void()>& read);
    static QString Reason();

    static constexpr int PROBE_EVERY_MS = 1000;
    static constexpr int ANSWER_WITHIN_MS = 4000;
};
