#include "tools/korvane-cli/CPhoneConsoleHost.h"

#include <QList>

#include <utility>

CPhoneConsoleHost::CPhoneConsoleHost(QByteArray serial, std::shared_ptr<CConsoleLines> lines,
                                     int phone)
    : m_prefix(serial + ": "), m_lines(std::move(lines)), m_phone(phone) {}

CPhoneConsoleHost::~CPhoneConsoleHost() {
    HandOver();
}

bool CPhoneConsoleHost::AppendLog(const char* text) {
    HandOver();
    if (!text)
        return false;
    // As one log line of the window: a text that ends in a line break shows an empty line.
    QByteArray block;
    for (const QByteArray& line : QByteArray(text).split('\n'))
        block += m_prefix + line + '\n';
    return m_lines->Write(block);
}
