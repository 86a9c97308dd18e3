/*
 * Lists the connected phones once and prints a tab-separated line for each, with the slot names
 * taken from the configuration. Problems in the slot entries are only reported; a failed listing
 * alone makes the exit code 1.
 */
#include "tools/korvane-cli/CPhonesCommand.h"

#include "engine/station/CPhonePoller.h"
#include "engine/station/CSlotTable.h"
#include "settings/CIniFile.h"

#include <cstdio>

namespace {

// Keeps an empty field visible, so that each line has its four columns.
QByteArray OrDash(const QByteArray& field) {
    return field.isEmpty() ? QByteArrayLiteral("-") : field;
}

} // namespace

int CPhonesCommand::Run() const {
    CIniFile config;
    CSlotTable slots;
    // Without a configuration file the table stays empty and the phones are still listed.
    if (config.SetConfigFile())
        slots = CSlotTable::FromEntries(config.ReadSection(CSlotTable::SECTION));
    for (const QString& problem : slots.Problems())
        std::fprintf(stderr, "korvane-cli: %s\n", problem.toLocal8Bit().constData());

    QList<ListedPhone> phones;
    QString reason;
    if (!CPhonePoller::ListOnce(QString(), slots, &phones, &reason)) {
        std::fprintf(stderr, "korvane-cli: %s\n", reason.toLocal8Bit().constData());
        return 1;
    }
    QByteArray text;
    for (const ListedPhone& phone : phones) {
        // The client's own words for a phone it may not open begin with these.
        const QByteArray state = phone.noPermission ? "no permissions" : "fastboot";
        text += OrDash(phone.serial) + '\t' + OrDash(phone.usbPath) + '\t' + state + '\t' +
                OrDash(phone.slot.toUtf8()) + '\n';
    }
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fflush(stdout);
    return 0;
}
