#ifndef CHILDPROCESSES_H
#define CHILDPROCESSES_H

#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>

#include <sys/types.h>

// The processes in a /proc children file: a thread's children, running or ended and not
// yet reaped.
inline QSet<pid_t> listedIn(const QString &childrenFile)
{
    QSet<pid_t> found;
    QFile list(childrenFile);
    if (list.open(QIODevice::ReadOnly)) {
        for (const QByteArray &child : list.readAll().simplified().split(' ')) {
            if (!child.isEmpty())
                found.insert(pid_t(child.toInt()));
        }
    }
    return found;
}

// This process's children: the viewers' picture readers, the ones reading and the ones
// waiting for a picture.
inline QSet<pid_t> childProcesses()
{
    QSet<pid_t> found;
    const QDir threads("/proc/self/task");
    for (const QString &thread : threads.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        found += listedIn(threads.filePath(thread + "/children"));
    return found;
}

// Whether there were readers, and every one of them is gone: killed, or ended, and reaped.
inline bool allReaped(const QSet<pid_t> &readers)
{
    return !readers.isEmpty() && !childProcesses().intersects(readers);
}

#endif
