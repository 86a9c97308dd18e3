/*
 * Counts one host's runs of a day: the first lambda, run on the reading thread, waits for the
 * writer, lists the records between the day's start and end, and adds each to a CDayCounts. The
 * second hands counts and error to the caller on the receiver's thread.
 */
#include "ui/station/CDayCountsLoader.h"

#include "history/CRecordWriter.h"

#include <utility>
#include <vector>

CDayCountsLoader::CDayCountsLoader(CRunHistory history, QString host,
                                   std::shared_ptr<CRecordWriter> writer, QObject* receiver,
                                   Answer answer)
    : m_read(
          [history = std::move(history), host = std::move(host),
           writer = std::move(writer)](const QDate& day) {
              if (writer)
                  writer->WaitIdle(WRITES_WAIT);
              std::vector<RunRecord> records;
              Found found{CDayCounts(day, host), QString()};
              found.error =
                  history.ListPeriod(CDayCounts::DayStart(day), CDayCounts::DayEnd(day), records);
              // Records are added only after a list without an error, so a failed one gives no
              // partial counts.
              if (found.error.isEmpty()) {
                  for (const RunRecord& record : records)
                      found.counts.Add(record);
              }
              return found;
          },
          receiver,
          [answer = std::move(answer)](const QDate&, const Found& found) {
              answer(found.counts, found.error);
          }) {}

CDayCountsLoader::~CDayCountsLoader() = default;

bool CDayCountsLoader::Request(const QDate& day) {
    return m_read.Ask(day);
}
