#pragma once

#include <QByteArray>

#include <utility>

// What a check answers: passed; refused, with why in the operator's words; or stopped before it
// could tell, because the run is being ended. The house's form for a check's outcome, so that
// "passed" is never an empty text a caller could also read as "stopped" or "said nothing".
struct CheckAnswer {
    enum class Status { Passed, Refused, Stopped };

    Status status = Status::Passed;
    QByteArray reason; // Refused: why; never empty then

    static CheckAnswer Passed() { return CheckAnswer(); }
    static CheckAnswer Refused(QByteArray reason) {
        CheckAnswer answer;
        answer.status = Status::Refused;
        answer.reason = std::move(reason);
        return answer;
    }
    static CheckAnswer Stopped() {
        CheckAnswer answer;
        answer.status = Status::Stopped;
        return answer;
    }

    bool IsPassed() const { return status == Status::Passed; }
    bool IsRefused() const { return status == Status::Refused; }
    bool IsStopped() const { return status == Status::Stopped; }
};
