// How long a 48 megapixel photo takes from choosing it in the dialog to seeing it, in the
// program as it is and in the load's bare steps done one after another, the plain way
// (read through the picture reader, the padded copy, convertToGLFormat, glTexImage2D, the
// frame), with each step's share of the whole: where the time goes on this machine. And the
// program's loads of a 12 megapixel photo and of a 20000x15000 PNG; for each load, the
// longest time that the GUI thread was away from its event loop, as a 10 ms precise timer
// finds it late, in a load and as the edge copies' key E makes the photo's texture again;
// and what a small file that claims a huge size costs the viewer.
//
//     bench_load [--rounds N] [--sandbox]
//     bench_load --photos FOLDER
//
// Each figure comes three ways: the first load of a fresh process, a load after 10 s idle,
// and loads back to back. Each round runs the program and the bare steps in child
// processes of their own, taking turns, so that both see the machine alike; it prints the
// medians, then one line per figure, "RESULT<tab>name<tab>milliseconds", for
// bench/compare.sh. With --sandbox it runs the program twice a round instead, the picture
// reader inside bubblewrap and on its own by turns, and prints both and their ratio. With
// --photos it only makes the two JPEGs in the folder, as photo-48mp.jpg and photo-12mp.jpg,
// for another viewer to load. Run it on a display (or under scripts/headless.sh).
//
// Only the program's public calls are used, so that this file builds as it is against an
// older commit's sources too, for compare.sh.

#include "dialoganswer.h"
#include "imagequadviewer.h"
#include "pictureread.h"
#include "processmemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGLWidget>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <vector>

namespace {

const QSize photoSize(8000, 6000);
const QSize textureSize(8192, 8192);
// The other pictures, each with the texture it makes: a phone's 12 megapixels, and a PNG
// past the largest texture (16384 on Mesa's), shown scaled to 16384x12288.
struct Picture
{
    const char *name;
    QSize size;
    QSize texture;
};
const Picture others[] = {{"12 MP JPEG", QSize(4000, 3000), QSize(4096, 4096)},
                          {"20000x15000 PNG", QSize(20000, 15000), QSize(16384, 16384)}};
// How often the probe looks at the event loop, in milliseconds.
const int probeInterval = 10;
const int backToBack = 3;
const int idleSeconds = 10;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

long pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// One figure of a child's run, on a line of its own: its name, a tab, its value.
void report(const QString &name, double value)
{
    std::printf("%s\t%.3f\n", qPrintable(name), value);
    std::fflush(stdout);
}

// Photo-like: smooth colour fields with a fine grain, which JPEG cannot squeeze away; as a
// PNG, without the grain, which would make it a gigabyte.
void makePhoto(const QString &path, const QSize &size = photoSize, bool grainy = true)
{
    QImage photo(size, QImage::Format_RGB32);
    std::vector<int> across(size.width()), down(size.height());
    for (int x = 0; x < size.width(); ++x)
        across[x] = int(60 * std::sin(x / 410.0) + 30 * std::sin(x / 37.0));
    for (int y = 0; y < size.height(); ++y)
        down[y] = int(60 * std::cos(y / 530.0) + 30 * std::sin(y / 23.0));
    quint32 noise = 1;
    for (int y = 0; y < size.height(); ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(photo.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = grainy ? int(noise >> 28) - 8 : 0;
            const int base = 128 + across[x] + down[y];
            row[x] = qRgb(qBound(0, base + grain, 255), qBound(0, base / 2 + 60 + grain, 255),
                          qBound(0, 255 - base + grain, 255));
        }
    }
    if (path.endsWith(".png"))
        photo.save(path, "PNG"); // 47 MB, in half a minute
    else
        photo.save(path, "JPEG", 90);
}

// A binary PGM of 82 bytes whose header claims 16384x16385 pixels.
void makeLie(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    const QByteArray header = "P5\n16384 16385\n255\n";
    file.write(header + QByteArray(82 - header.size(), '\x80'));
}

// The longest time the event loop went without coming round, in ms: a precise timer of
// 10 ms that notes by how much it fires late.
class LoopProbe
{
public:
    LoopProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(probeInterval);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const double late = clock.nsecsElapsed() / 1e6 - probeInterval;
            longest = std::max(longest, late);
            clock.restart();
        });
    }
    void start()
    {
        longest = 0;
        clock.start();
        timer.start();
    }
    double stop()
    {
        timer.stop();
        return std::max(longest, clock.nsecsElapsed() / 1e6 - probeInterval);
    }

private:
    QTimer timer;
    QElapsedTimer clock;
    double longest = 0;
};

// The viewer, with the moment each frame was done.
class TimedViewer : public ImageQuadViewer
{
public:
    QElapsedTimer clock;
    qint64 frameDone = -1; // on clock, in ns: when the last frame was finished
    QString frameOf;       // the file the window showed in that frame

protected:
    void paintGL() override
    {
        ImageQuadViewer::paintGL();
        glFinish();
        frameDone = clock.nsecsElapsed();
        frameOf = windowFilePath();
    }
};

double since(const TimedViewer &viewer, qint64 start)
{
    return (viewer.frameDone - start) / 1e6;
}

// The program's load, from the dialog's accepting to the end of the first frame that
// shows the picture, however the program gets that frame drawn; away is the longest time
// that the event loop did not come round, from the accepting to the load's end.
double programLoad(TimedViewer &viewer, const QString &path, double &away)
{
    viewer.setWindowFilePath(QString());
    viewer.frameOf.clear();
    qint64 start = 0;
    LoopProbe probe;
    DialogAnswer answer(path);
    answer.onAccept = [&] {
        start = viewer.clock.nsecsElapsed();
        probe.start();
    };
    viewer.loadImage();
    if (!QTest::qWaitFor([&] { return viewer.frameOf == path && !viewer.loading(); }, 30000))
        return -1;
    away = probe.stop();
    return since(viewer, start);
}

// The same steps, bare: each done plainly, one after another, and timed.
struct Steps
{
    double read, copy, convert, upload, frame;
    double total() const { return read + copy + convert + upload + frame; }
};

Steps bareLoad(TimedViewer &viewer, const QString &path)
{
    Steps steps{};
    viewer.makeCurrent();
    QElapsedTimer timer;
    timer.start();
    QImage image = readPictureFile(path, 16384).image;
    steps.read = timer.nsecsElapsed() / 1e6;
    timer.restart();
    image = image.copy(0, 0, textureSize.width(), textureSize.height());
    steps.copy = timer.nsecsElapsed() / 1e6;
    timer.restart();
    QImage texture = QGLWidget::convertToGLFormat(image);
    image = QImage();
    steps.convert = timer.nsecsElapsed() / 1e6;
    timer.restart();
    glTexImage2D(GL_TEXTURE_2D, 0, 4, texture.width(), texture.height(), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, texture.constBits());
    texture = QImage();
    glFinish();
    steps.upload = timer.nsecsElapsed() / 1e6;
    const qint64 start = viewer.clock.nsecsElapsed();
    viewer.repaint();
    steps.frame = since(viewer, start);
    return steps;
}

void reportSteps(const QString &when, const Steps &steps)
{
    report("bare " + when + ": read", steps.read);
    report("bare " + when + ": copy", steps.copy);
    report("bare " + when + ": convert", steps.convert);
    report("bare " + when + ": glTexImage2D", steps.upload);
    report("bare " + when + ": frame", steps.frame);
    report("bare " + when, steps.total());
}

// The child: the first load, back-to-back loads, and one after the idle time, either the
// program's or the bare steps'; for the program, with its figure's names after label, and
// the cost of a lie after them.
int child(const QString &what, const QString &photo, const QString &label = QString(),
          const QSize &texture = textureSize, const QString &lie = QString())
{
    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    TimedViewer viewer;
    viewer.clock.start();
    {
        DialogAnswer cancel{QString()};
        viewer.resize(600, 400);
        viewer.show();
        if (!QTest::qWaitForWindowExposed(&viewer))
            return 1;
    }
    const double textureBytes = 4.0 * texture.width() * texture.height();

    if (what == "program") {
        const QString name = label.isEmpty() ? QString("program") : label + ": program";
        double peak = 0;
        std::vector<double> faults;
        std::vector<double> aways;
        const auto load = [&] {
            const qint64 before = resident();
            const long faultsBefore = pageFaults();
            resetPeak();
            double away = 0;
            const double ms = programLoad(viewer, photo, away);
            faults.push_back(pageFaults() - faultsBefore);
            peak = std::max(peak, (peakResident() - before) / textureBytes);
            aways.push_back(away);
            return ms;
        };
        report(name + " fresh", load());
        report(name + " fresh: GUI thread away", aways.back());
        std::vector<double> loads;
        aways.clear();
        for (int i = 0; i < backToBack; ++i)
            loads.push_back(load());
        report(name + " back to back", median(loads));
        report(name + " back to back: GUI thread away", *std::max_element(aways.begin(), aways.end()));
        QTest::qWait(idleSeconds * 1000);
        report(name + " after idle", load());
        report(name + " after idle: GUI thread away", aways.back());
        report(name + ": peak extra memory / texture's bytes", peak);
        report(name + ": page faults in a load", median(faults));
        // The edge copies' key makes the texture again from its texels, and back: how long
        // the window waits for each, on the photo.
        if (label.isEmpty()) {
            double away = 0;
            for (int press = 0; press < 2; ++press) {
                LoopProbe probe;
                probe.start();
                QTimer::singleShot(0, &viewer, [&viewer] { QTest::keyClick(&viewer, Qt::Key_E); });
                QTest::qWait(20 * probeInterval);
                away = std::max(away, probe.stop());
            }
            report(name + ": key E, GUI thread away", away);
        }
        if (!lie.isEmpty()) {
            const qint64 before = resident();
            resetPeak();
            viewer.loadFile(lie);
            if (!QTest::qWaitFor([&] { return !viewer.loading(); }, 30000))
                return 1;
            report("a lie of 82 bytes: peak extra memory, MiB", (peakResident() - before) / 1048576.0);
        }
        return 0;
    }

    reportSteps("fresh", bareLoad(viewer, photo));
    std::vector<Steps> loads;
    for (int i = 0; i < backToBack; ++i)
        loads.push_back(bareLoad(viewer, photo));
    std::sort(loads.begin(), loads.end(),
              [](const Steps &a, const Steps &b) { return a.total() < b.total(); });
    reportSteps("back to back", loads[loads.size() / 2]);
    QTest::qWait(idleSeconds * 1000);
    reportSteps("after idle", bareLoad(viewer, photo));
    return 0;
}

using Figures = QVector<QPair<QString, double>>;

// Given a folder, a bubblewrap there comes first on the child's path and refuses to run, as
// where namespaces are refused: the reader then runs on its own.
Figures runChild(const QString &what, const QString &photo,
                 const QString &refusingBubblewrap = QString(), const QStringList &more = {})
{
    QProcess process;
    if (!refusingBubblewrap.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PATH", refusingBubblewrap + ":" + environment.value("PATH"));
        process.setProcessEnvironment(environment);
    }
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(),
                  QStringList{"--child", what, photo} + more);
    process.waitForFinished(-1);
    Figures figures;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 2)
            figures.append({QString::fromUtf8(fields[0]), fields[1].toDouble()});
    }
    return figures;
}

// The program with the picture reader on its own and in bubblewrap, by turns.
int compareSandbox(const QString &photo, const QString &refusing, int rounds)
{
    QDir().mkpath(refusing);
    QFile bwrap(refusing + "/bwrap");
    bwrap.open(QIODevice::WriteOnly);
    bwrap.write("#!/bin/sh\nexit 1\n");
    bwrap.close();
    bwrap.setPermissions(QFile::ReadOwner | QFile::ExeOwner);

    std::printf("%d rounds, the reader on its own and in bubblewrap by turns...\n", rounds);
    std::fflush(stdout);
    QMap<QString, std::vector<double>> own, boxed;
    Figures order;
    for (int round = 0; round < rounds; ++round) {
        for (const auto &figure : runChild("program", photo, refusing))
            own[figure.first].push_back(figure.second);
        order = runChild("program", photo);
        for (const auto &figure : order)
            boxed[figure.first].push_back(figure.second);
    }
    if (order.isEmpty()) {
        std::fprintf(stderr, "The child processes reported nothing: is there a display?\n");
        return 1;
    }
    std::printf("\n| medians of %d runs | reader on its own | in bubblewrap | ratio |\n"
                "|---|---:|---:|---:|\n",
                rounds);
    for (const auto &figure : order) {
        const double before = median(own.value(figure.first));
        const double after = median(boxed.value(figure.first));
        std::printf("| %s | %.2f | %.2f | %.2f |\n", qPrintable(figure.first), before, after,
                    before ? after / before : 0.0);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 4 && arguments[1] == "--child")
        return child(arguments[2], arguments[3]);
    if (arguments.size() == 8 && arguments[1] == "--child")
        return child(arguments[2], arguments[3], arguments[4],
                     QSize(arguments[5].toInt(), arguments[6].toInt()), arguments[7]);
    int rounds = 3;
    const int roundsAt = arguments.indexOf("--rounds");
    if (roundsAt > 0)
        rounds = std::max(1, arguments.value(roundsAt + 1).toInt());
    const bool sandbox = arguments.contains("--sandbox");
    const int photosAt = arguments.indexOf("--photos");
    if (photosAt > 0) {
        const QDir photos(arguments.value(photosAt + 1));
        makePhoto(photos.filePath("photo-48mp.jpg"));
        makePhoto(photos.filePath("photo-12mp.jpg"), others[0].size);
        return 0;
    }

    QTemporaryDir folder;
    const QString photo = folder.filePath("photo-48mp.jpg");
    std::printf("Making an %dx%d JPEG, the other pictures and a lie...\n", photoSize.width(),
                photoSize.height());
    std::fflush(stdout);
    makePhoto(photo);
    const QString lie = folder.filePath("lie.pgm");
    makeLie(lie);
    QStringList otherPaths;
    for (const Picture &other : others) {
        otherPaths << folder.filePath(QString(other.name).replace(' ', '-')
                                      + (other.size.width() > 10000 ? ".png" : ".jpg"));
        makePhoto(otherPaths.back(), other.size, !otherPaths.back().endsWith(".png"));
    }

    if (sandbox)
        return compareSandbox(photo, folder.filePath("refusing"), rounds);

    std::printf("%d rounds, the program and the bare steps taking turns, each in a fresh "
                "process...\n", rounds);
    std::fflush(stdout);
    QMap<QString, std::vector<double>> values;
    Figures order;
    const auto take = [&](const Figures &figures) {
        for (const auto &figure : figures) {
            if (!values.contains(figure.first))
                order.append(figure);
            values[figure.first].push_back(figure.second);
        }
    };
    for (int round = 0; round < rounds; ++round) {
        take(runChild("program", photo, {}, {"", QString::number(textureSize.width()),
                                             QString::number(textureSize.height()), lie}));
        take(runChild("bare", photo));
        for (int i = 0; i < int(std::size(others)); ++i)
            take(runChild("program", otherPaths[i], {},
                          {others[i].name, QString::number(others[i].texture.width()),
                           QString::number(others[i].texture.height()), QString()}));
    }
    if (order.isEmpty()) {
        std::fprintf(stderr, "The child processes reported nothing: is there a display?\n");
        return 1;
    }
    const auto of = [&](const QString &name) { return median(values.value(name)); };

    std::printf("\n48 MP JPEG, %dx%d, in a %dx%d texture; medians of %d rounds, in ms\n\n"
                "| | fresh process | after %d s idle | back to back |\n|---|---:|---:|---:|\n",
                photoSize.width(), photoSize.height(), textureSize.width(),
                textureSize.height(), rounds, idleSeconds);
    const QStringList whens{"fresh", "after idle", "back to back"};
    const auto row = [&](const QString &label, const std::function<QString(QString)> &cell) {
        std::printf("| %s |", qPrintable(label));
        for (const QString &when : whens)
            std::printf(" %s |", qPrintable(cell(when)));
        std::printf("\n");
    };
    row("the program, choosing to seeing",
        [&](const QString &when) { return QString::number(of("program " + when), 'f', 0); });
    row("the bare steps", [&](const QString &when) {
        return QString::number(of("bare " + when), 'f', 0);
    });
    for (const char *step : {"read", "copy", "convert", "glTexImage2D", "frame"}) {
        row(QString("- ") + step, [&](const QString &when) {
            const double ms = of("bare " + when + ": " + step);
            return QString("%1 (%2 %)").arg(ms, 0, 'f', 0).arg(100 * ms / of("bare " + when), 0,
                                                              'f', 0);
        });
    }
    row("program / bare steps", [&](const QString &when) {
        return QString::number(of("program " + when) / of("bare " + when), 'f', 2);
    });
    std::printf("\nPeak extra memory in a load: %.2f times the texture's bytes; page faults "
                "in a load: %.0f\n\n",
                of("program: peak extra memory / texture's bytes"),
                of("program: page faults in a load"));
    for (const auto &figure : order)
        std::printf("RESULT\t%s\t%.3f\n", qPrintable(figure.first), of(figure.first));
    return 0;
}
