#pragma once

#include <QString>

// The repair ticket or IMEI an operator gives a run, by one rule for every front end: at most
// LIMIT characters and no control character (a line break or an escape would break the
// one-line forms the records are read in). A front end checks it before anything starts.
class CTicket {
  public:
    // True when text may be a ticket. Empty text is no ticket and passes; whether a run needs
    // one is the front end's to say. Characters are counted as Unicode code points.
    static bool IsValid(const QString& text);
    // The operator's text naming the rule, for any ticket IsValid refuses.
    static QString RuleText();

    static constexpr int LIMIT = 64;
};
