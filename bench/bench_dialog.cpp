// How long the file dialog takes in a folder of many photos: from its opening until it lists
// them all, and from Return to the load. The first dialog, the one at start, and the later
// ones that L opens in the same folder. Each is answered as a user does, the file's name
// typed into its name box, then Return: once it lists the whole folder, or with --early as
// soon as it lists a file, while it still fills its list. Run it on a display (or under
// scripts/headless.sh): bench_dialog [--early] [photos], 3000 photos if none given.

#include "imagequadviewer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <vector>

// The time at which the program writes its first line, the load's "Loading".
struct FirstLine : std::stringbuf
{
    QElapsedTimer *clock = nullptr;
    qint64 at = -1;
    int sync() override
    {
        if (at < 0 && clock && clock->isValid())
            at = clock->nsecsElapsed();
        return std::stringbuf::sync();
    }
};

// Answers the next dialog with the file, once the dialog lists every file of its folder.
// The clock starts at Return; the time the dialog closes is kept.
class Answer : public QObject
{
public:
    Answer(const QString &path, int files, bool early, QElapsedTimer &clock)
        : path(path), files(files), early(early), clock(clock)
    {
        connect(&poll, &QTimer::timeout, this, &Answer::tryAnswer);
        poll.start(20);
    }
    qint64 closedAt = -1;
    qint64 listedIn = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && closedAt < 0 && clock.isValid())
            closedAt = clock.nsecsElapsed();
        return false;
    }

private:
    void tryAnswer()
    {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        auto *model = dialog->findChild<QFileSystemModel *>();
        if (!openedAt.isValid()) openedAt.start();
        const int listed = model->rowCount(model->index(dialog->directory().absolutePath()));
        if (listed < (early ? 1 : files))
            return;
        poll.stop();
        listedIn = openedAt.nsecsElapsed();
        dialog->installEventFilter(this);
        auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        QTest::keyClicks(name, QFileInfo(path).fileName());
        // Return comes as a user's does, through the event queue: after whatever the dialog
        // still has to do there.
        clock.start();
        QCoreApplication::postEvent(name, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return,
                                                        Qt::NoModifier, "\r"));
        QCoreApplication::postEvent(name, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return,
                                                        Qt::NoModifier, "\r"));
    }

    QString path;
    int files;
    bool early;
    QElapsedTimer &clock;
    QTimer poll;
    QElapsedTimer openedAt;
};

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const bool early = arguments.contains("--early");
    const int files = arguments.size() > 1 && arguments.last() != "--early"
                          ? arguments.last().toInt()
                          : 3000;
    const int rounds = 4;

    // A folder of photos: the same small JPEG under each name, as IMG_0001.jpg and on.
    QTemporaryDir folder;
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    photo.save(folder.filePath("IMG_0001.jpg"), "JPEG");
    for (int i = 2; i <= files; ++i)
        QFile::copy(folder.filePath("IMG_0001.jpg"),
                    folder.filePath(QString("IMG_%1.jpg").arg(i, 4, 10, QChar('0'))));
    QDir::setCurrent(folder.path());
    const QString target =
        folder.filePath(QString("IMG_%1.jpg").arg(files / 2, 4, 10, QChar('0')));

    FirstLine line;
    std::streambuf *out = std::cout.rdbuf(&line);
    struct Times
    {
        double listed, closed, loaded;
    };
    std::vector<Times> times;
    QElapsedTimer clock;
    line.clock = &clock;
    {
        ImageQuadViewer viewer;
        for (int round = 0; round < rounds; ++round) {
            line.at = -1;
            clock.invalidate();
            Answer answer(target, files, early, clock);
            if (round == 0)
                viewer.show();
            else
                viewer.loadImage();
            (void)QTest::qWaitFor([&] { return line.at >= 0; }, 120000);
            times.push_back({answer.listedIn / 1e6, answer.closedAt / 1e6, line.at / 1e6});
        }
        viewer.setStateFileName(QString());
    }
    std::cout.rdbuf(out);

    std::printf("%d files, Return %s; in ms\n", files,
                early ? "as soon as the dialog lists a file" : "once it lists them all");
    std::printf("%-14s %10s %14s %14s\n", "", "listed", "Return-close", "Return-load");
    for (size_t i = 0; i < times.size(); ++i)
        std::printf("%-14s %10.1f %14.1f %14.1f\n",
                    i == 0 ? "first dialog" : qPrintable(QString("dialog %1").arg(i + 1)),
                    times[i].listed, times[i].closed, times[i].loaded);
    return 0;
}
