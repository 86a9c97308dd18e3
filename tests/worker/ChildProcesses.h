#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>

// Processes on this machine whose command line mentions needle: a way to see that a tool
// started for a test is really gone, whoever its parent was.
inline QStringList processesMentioning(const QString& needle) {
    QStringList found;
    const QStringList entries =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        QByteArray text = cmdline.readAll();
        text.replace('\0', ' ');
        if (text.contains(needle.toLocal8Bit()) && !text.startsWith("/proc"))
            found << QString::fromLocal8Bit(text);
    }
    return found;
}
