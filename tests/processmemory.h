#ifndef PROCESSMEMORY_H
#define PROCESSMEMORY_H

#include <QFile>

// This process's memory as Linux reports it in /proc/self: what is resident now, and the
// peak since the start or since the last resetPeak(), in bytes. Another process's, by its
// id in place of "self".

inline qint64 memoryFigure(const char *name, const QString &process = "self")
{
    QFile status("/proc/" + process + "/status");
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(qstrlen(name)).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

inline qint64 resident() { return memoryFigure("VmRSS:"); }
inline qint64 peakResident() { return memoryFigure("VmHWM:"); }

// Starts the peak over from what is resident now.
inline void resetPeak()
{
    QFile refs("/proc/self/clear_refs");
    refs.open(QIODevice::WriteOnly);
    refs.write("5");
}

#endif
