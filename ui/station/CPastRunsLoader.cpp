/*
 * Reads one serial's records on the reading thread, after the wait for the writer when there is
 * one, and passes them on to the caller's answer on the receiver's thread.
 */
#include "ui/station/CPastRunsLoader.h"

#include "history/CRecordWriter.h"

#include <utility>

CPastRunsLoader::CPastRunsLoader(CRunHistory history, std::shared_ptr<CRecordWriter> writer,
                                 QObject* receiver, Answer answer)
    : m_read(
          [history = std::move(history), writer = std::move(writer)](const QString& serial) {
              if (writer)
                  writer->WaitIdle(WRITES_WAIT);
              Found found;
              // Records and error travel together, so records found in spite of an error still
              // reach the caller.
              found.error = history.List(serial, found.records);
              return found;
          },
          receiver,
          [answer = std::move(answer)](const QString& serial, const Found& found) {
              answer(serial, found.records, found.error);
          }) {}

CPastRunsLoader::~CPastRunsLoader() = default;

bool CPastRunsLoader::Request(const QString& serial) {
    return m_read.Ask(serial);
}
