// How long a 48 megapixel photo takes from choosing it in the dialog to seeing it, in the
// program as it is and in the load's bare steps done one after another, the plain way
// (read through the picture reader, the padded copy, convertToGLFormat, glTexImage2D, the
// frame), with each step's share of the whole: where the time goes on this machine.
//
//     bench_load [--rounds N] [--sandbox]
//
// Each figure comes three ways: the first load of a fresh process, a load after 10 s idle,
// and loads back to back. Each round runs the program and the bare steps in child
// processes of their own, taking turns, so that both see the machine alike; it prints the
// medians, then one line per figure, "RESULT<tab>name<tab>milliseconds", for
// bench/compare.sh. With --sandbox it runs the program twice a round instead, the picture
// reader inside bubblewrap and on its own by turns, and prints both and their ratio. Run it
// on a display (or under scripts/headless.sh).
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

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QSize photoSize(8000, 6000);
const QSize textureSize(8192, 8192);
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

// Photo-like: smooth colour fields with a fine grain, which JPEG cannot squeeze away.
void makePhoto(const QString &path)
{
    QImage photo(photoSize, QImage::Format_RGB32);
    std::vector<int> across(photoSize.width()), down(photoSize.height());
    for (int x = 0; x < photoSize.width(); ++x)
        across[x] = int(60 * std::sin(x / 410.0) + 30 * std::sin(x / 37.0));
    for (int y = 0; y < photoSize.height(); ++y)
        down[y] = int(60 * std::cos(y / 530.0) + 30 * std::sin(y / 23.0));
    quint32 noise = 1;
    for (int y = 0; y < photoSize.height(); ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(photo.scanLine(y));
        for (int x = 0; x < photoSize.width(); ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = int(noise >> 28) - 8;
            const int base = 128 + across[x] + down[y];
            row[x] = qRgb(qBound(0, base + grain, 255), qBound(0, base / 2 + 60 + grain, 255),
                          qBound(0, 255 - base + grain, 255));
        }
    }
    photo.save(path, "JPEG", 90);
}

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
// shows the picture, however the program gets that frame drawn.
double programLoad(TimedViewer &viewer, const QString &path)
{
    viewer.setWindowFilePath(QString());
    viewer.frameOf.clear();
    qint64 start = 0;
    DialogAnswer answer(path);
    answer.onAccept = [&] { start = viewer.clock.nsecsElapsed(); };
    viewer.loadImage();
    if (!QTest::qWaitFor([&] { return viewer.frameOf == path; }, 10000))
        return -1;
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
// program's or the bare steps'.
int child(const QString &what, const QString &photo)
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
    const double textureBytes = 4.0 * textureSize.width() * textureSize.height();

    if (what == "program") {
        double peak = 0;
        std::vector<double> faults;
        const auto load = [&] {
            const qint64 before = resident();
            const long faultsBefore = pageFaults();
            resetPeak();
            const double ms = programLoad(viewer, photo);
            faults.push_back(pageFaults() - faultsBefore);
            peak = std::max(peak, (peakResident() - before) / textureBytes);
            return ms;
        };
        report("program fresh", load());
        std::vector<double> loads;
        for (int i = 0; i < backToBack; ++i)
            loads.push_back(load());
        report("program back to back", median(loads));
        QTest::qWait(idleSeconds * 1000);
        report("program after idle", load());
        report("program: peak extra memory / texture's bytes", peak);
        report("program: page faults in a load", median(faults));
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
                 const QString &refusingBubblewrap = QString())
{
    QProcess process;
    if (!refusingBubblewrap.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PATH", refusingBubblewrap + ":" + environment.value("PATH"));
        process.setProcessEnvironment(environment);
    }
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), {"--child", what, photo});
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
    int rounds = 3;
    const int roundsAt = arguments.indexOf("--rounds");
    if (roundsAt > 0)
        rounds = std::max(1, arguments.value(roundsAt + 1).toInt());
    const bool sandbox = arguments.contains("--sandbox");

    QTemporaryDir folder;
    const QString photo = folder.filePath("photo-48mp.jpg");
    std::printf("Making an %dx%d JPEG...\n", photoSize.width(), photoSize.height());
    std::fflush(stdout);
    makePhoto(photo);

    if (sandbox)
        return compareSandbox(photo, folder.filePath("refusing"), rounds);

    std::printf("%d rounds, the program and the bare steps taking turns, each in a fresh "
                "process...\n", rounds);
    std::fflush(stdout);
    QMap<QString, std::vector<double>> values;
    Figures order;
    for (int round = 0; round < rounds; ++round) {
        for (const char *what : {"program", "bare"}) {
            const Figures figures = runChild(what, photo);
            for (const auto &figure : figures) {
                if (!values.contains(figure.first))
                    order.append(figure);
                values[figure.first].push_back(figure.second);
            }
        }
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
