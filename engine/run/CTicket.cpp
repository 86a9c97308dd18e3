/*
 * Walks the text once, refusing control characters and unpaired surrogates, and compares the count
 * with the limit at the end.
 */
#include "engine/run/CTicket.h"

#include "engine/run/OperatorTexts.h"

bool CTicket::IsValid(const QString& text) {
    int characters = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // U+1F600 takes two UTF-16 units but counts as one character, so the second unit is
            // skipped.
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            return false; // half a pair is no character
        }
        // Cc: C0, DEL and C1.
        if (QChar::category(c) == QChar::Other_Control)
            return false;
        ++characters;
    }
    return characters <= LIMIT;
}

QString CTicket::RuleText() {
    return QString::fromLatin1(OperatorTexts::TICKET_RULE);
}
