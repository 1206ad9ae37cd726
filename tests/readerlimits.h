#ifndef READERLIMITS_H
#define READERLIMITS_H

#include <QCoreApplication>
#include <QMap>
#include <QProcess>

// The limits of a --limits report of the picture reader, by their names: each line of it is
// "limit: what of it holds" (a part of a limit indented under it).
inline QMap<QString, QString> limitsIn(const QString &report)
{
    QMap<QString, QString> limits;
    for (const QString &line : report.split('\n')) {
        const int colon = line.indexOf(": ");
        if (colon > 0)
            limits.insert(line.left(colon).trimmed(), line.mid(colon + 2));
    }
    return limits;
}

// The limits that the picture reader finds in force here.
inline QMap<QString, QString> readerLimits()
{
    QProcess reader;
    reader.start(QCoreApplication::applicationDirPath() + "/pictaquad-reader", {"--limits"});
    reader.waitForFinished(-1);
    return limitsIn(QString::fromUtf8(reader.readAllStandardOutput()));
}

// Whether a limit of the report holds: "yes", or a figure other than 0.
inline bool inForce(const QString &value)
{
    return value.startsWith("yes") || value.section(' ', 0, 0).toDouble() > 0;
}

#endif
