#ifndef READERLIMITS_H
#define READERLIMITS_H

#include <QCoreApplication>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>

// The limits that the picture reader finds in force here, by the names of its --limits
// report, each line of which is "limit: what of it holds" (a part of a limit indented under
// it); empty when the reader did not end well. The tests' one reading of the report.
inline QMap<QString, QString>
readerLimits(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess reader;
    reader.setProcessEnvironment(environment);
    // As the test that sees walls alone runs its readers.
    QStringList arguments{"--limits"};
    if (!qEnvironmentVariable("PICTAQUAD_TEST_WITHOUT").isEmpty())
        arguments << "--without" << qEnvironmentVariable("PICTAQUAD_TEST_WITHOUT");
    reader.start(QCoreApplication::applicationDirPath() + "/pictaquad-reader", arguments);
    QMap<QString, QString> limits;
    if (!reader.waitForFinished(-1) || reader.exitStatus() != QProcess::NormalExit
        || reader.exitCode() != 0)
        return limits;
    for (const QString &line : QString::fromUtf8(reader.readAllStandardOutput()).split('\n')) {
        const int colon = line.indexOf(": ");
        if (colon > 0)
            limits.insert(line.left(colon).trimmed(), line.mid(colon + 2));
    }
    return limits;
}

// Whether a limit of the report holds: "yes", or a figure other than 0.
inline bool inForce(const QString &value)
{
    return value.startsWith("yes") || value.section(' ', 0, 0).toDouble() > 0;
}

#endif
