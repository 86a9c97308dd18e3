#include "tools/korvane-cli/PhoneConsoleHost.h"

#include <QList>

#include <utility>

PhoneConsoleHost::PhoneConsoleHost(QByteArray serial, std::shared_ptr<ConsoleLines> lines,
                                   int phone)
    : m_prefix(serial + ": "), m_lines(std::move(lines)), m_phone(phone) {}

bool PhoneConsoleHost::AppendLog(const char* text) {
    if (!text)
        return false;
    // As one log line of the window: a text that ends in a line break shows an empty line.
    QByteArray block;
    for (const QByteArray& line : QByteArray(text).split('\n'))
        block += m_prefix + line + '\n';
    return m_lines->Write(block);
}
