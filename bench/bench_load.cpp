// How long loading a big photo takes, and how much memory it needs on the way, in 4 KiB
// and in 2 MiB pages.
//
// It measures the first load of a 48 megapixel JPEG in a fresh process; for a 12 and a 48
// megapixel JPEG the toolkit's bare decode of the file, the load's steps one by one, the
// real load from choosing the file in the dialog to the first frame that shows it, the page
// faults of that load, and its peak memory beyond what the program held before, as a
// multiple of the texture's bytes; a load after a pause as long as a user's in the dialog;
// then it loads one picture twenty times and takes the memory after the first and the last.
//
// It does all that in child processes of its own, with the C library's huge pages off and
// on by turns, and prints each figure for both and their ratio; with --sandbox, with the
// picture reader inside bubblewrap and on its own by turns instead. Run it on a display
// (or under xvfb-run).

#include "dialoganswer.h"
#include "imagequadviewer.h"
#include "loadwait.h"
#include "opengllimits.h"
#include "picturefile.h"
#include "processmemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGLWidget>
#include <QImage>
#include <QImageReader>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

static double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

static double millisecondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

static long pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// One figure of a child's run, on a line of its own: its name, a tab, its value.
static void report(const QString &name, double value)
{
    std::printf("%s\t%.3f\n", qPrintable(name), value);
    std::fflush(stdout);
}

// A photo-like picture: smooth gradients with fine detail, which JPEG cannot squeeze away.
static QString makePhoto(const QString &path, const QSize &size)
{
    QImage photo(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(photo.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = qRgb((x * 255) / size.width(), (y * 255) / size.height(),
                          ((x ^ y) & 0x3F) * 4);
    }
    photo.save(path, "JPEG", 90);
    return path;
}

static int padded(int side)
{
    int power = 1;
    while (power < side)
        power *= 2;
    return power;
}

// The viewer's load, from the moment the dialog is accepted to the first frame drawn.
static double loadThroughTheDialog(ImageQuadViewer &viewer, const QString &path)
{
    QElapsedTimer timer;
    DialogAnswer answer(path);
    answer.onAccept = [&timer] { timer.start(); };
    loadAndWait(viewer, [&viewer] { viewer.loadImage(); });
    viewer.grabFramebuffer();
    return timer.nsecsElapsed() / 1e6;
}

static void measure(ImageQuadViewer &viewer, const QString &name, const QString &path)
{
    const QSize size = QImageReader(path).size(); // from the header, without decoding
    const QSize texture(padded(size.width()), padded(size.height()));
    const double textureBytes = 4.0 * texture.width() * texture.height();
    const int runs = 3;

    // Memory that the machine hands out for the first time is much slower to touch than
    // memory it hands out again: one load first, unmeasured, so that every run below
    // sees the same.
    loadThroughTheDialog(viewer, path);

    // The load's steps, each on its own, with the calls the viewer makes.
    viewer.makeCurrent();
    const int largest = largestTextureSide();
    std::vector<double> read, pad, glFormat, upload, frame;
    for (int run = 0; run < runs; ++run) {
        QImage image;
        QImage gl;
        read.push_back(millisecondsOf([&] { image = readPictureFile(path, largest).image; }));
        pad.push_back(millisecondsOf(
            [&] { image = image.copy(0, 0, texture.width(), texture.height()); }));
        glFormat.push_back(millisecondsOf([&] {
            gl = QGLWidget::convertToGLFormat(image);
            image = QImage();
        }));
        viewer.makeCurrent();
        upload.push_back(millisecondsOf([&] {
            glTexImage2D(GL_TEXTURE_2D, 0, 4, gl.width(), gl.height(), 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, gl.constBits());
            glFinish();
        }));
        gl = QImage();
        frame.push_back(millisecondsOf([&] { viewer.grabFramebuffer(); }));
    }

    // Bare decode and the real load side by side, taking turns, so that both see the
    // machine in the same state.
    std::vector<double> bare, load, faults;
    double peak = 0;
    for (int run = 0; run < runs; ++run) {
        bare.push_back(millisecondsOf([&] { QImage decoded(path); }));
        const qint64 before = resident();
        const long faultsBefore = pageFaults();
        resetPeak();
        load.push_back(loadThroughTheDialog(viewer, path));
        faults.push_back(pageFaults() - faultsBefore);
        peak = std::max(peak, double(peakResident() - before));
    }

    report(name + ": bare decode, `QImage(path)` alone, ms", median(bare));
    report(name + ": load: read, through the picture reader, ms", median(read));
    report(name + ": load: padded copy, ms", median(pad));
    report(name + ": load: `convertToGLFormat`, ms", median(glFormat));
    report(name + ": load: upload (`glTexImage2D`, `glFinish`), ms", median(upload));
    report(name + ": load: first frame, ms", median(frame));
    report(name + ": load, choosing to seeing, through the dialog, ms", median(load));
    report(name + ": page faults in that load", median(faults));
    report(name + ": peak extra memory / texture's bytes", peak / textureBytes);
}

// The child: one run of every measurement, in the pages its environment asks for, on the
// photos in the folder.
static int measureAll(const QString &photos)
{
    QTemporaryDir folder;
    QDir::setCurrent(folder.path());

    ImageQuadViewer viewer;
    {
        DialogAnswer cancel{QString()};
        viewer.resize(600, 400);
        viewer.show();
        if (!QTest::qWaitForWindowExposed(&viewer))
            return 1;
    }

    // What a user sees: the program's first load, into memory it has never used.
    const QString photo12 = QDir(photos).filePath("photo-12mp.jpg");
    const QString photo48 = QDir(photos).filePath("photo-48mp.jpg");
    report("48 MP: first load of a fresh process, choosing to seeing, ms",
           loadThroughTheDialog(viewer, photo48));
    measure(viewer, "12 MP", photo12);
    measure(viewer, "48 MP", photo48);

    // A user spends seconds in the dialog, in which a virtual machine may hand the memory
    // that the last load gave back to its host; then it is fresh again.
    QTest::qWait(5000);
    report("48 MP: after 5 s in the dialog, choosing to seeing, ms",
           loadThroughTheDialog(viewer, photo48));

    loadThroughTheDialog(viewer, photo12);
    const qint64 afterFirst = resident();
    for (int i = 1; i < 20; ++i)
        loadThroughTheDialog(viewer, photo12);
    report("12 MP twenty times: resident after the first, MiB", afterFirst / double(1 << 20));
    report("12 MP twenty times: resident after the twentieth, MiB",
           resident() / double(1 << 20));
    return 0;
}

// The figures of one child's run, by name, in the order it reported them.
using Figures = QVector<QPair<QString, double>>;

// A child's environment: the C library's huge pages off or on, and, given a folder, a
// bubblewrap there first on the path that refuses to run, as where namespaces are refused.
static Figures runChild(const QString &photos, const QString &hugetlb,
                        const QString &refusingBubblewrap = QString())
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("GLIBC_TUNABLES", "glibc.malloc.hugetlb=" + hugetlb);
    if (!refusingBubblewrap.isEmpty())
        environment.insert("PATH", refusingBubblewrap + ":" + environment.value("PATH"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--child", photos});
    child.waitForFinished(-1);

    Figures figures;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 2)
            figures.append({QString::fromUtf8(fields[0]), fields[1].toDouble()});
    }
    return figures;
}

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 3 && arguments[1] == "--child")
        return measureAll(arguments[2]);

    std::printf("Making the photos...\n");
    QTemporaryDir photos;
    makePhoto(photos.filePath("photo-12mp.jpg"), QSize(4000, 3000));
    makePhoto(photos.filePath("photo-48mp.jpg"), QSize(8000, 6000));

    // glibc.malloc.hugetlb=0 is the C library's default: 4 KiB pages, the program as it
    // would be without its huge pages; =1 is what the program asks for.
    const bool sandbox = arguments.contains("--sandbox");
    const QString refusing = photos.filePath("refusing");
    if (sandbox) {
        QDir().mkpath(refusing);
        QFile bwrap(refusing + "/bwrap");
        bwrap.open(QIODevice::WriteOnly);
        bwrap.write("#!/bin/sh\nexit 1\n");
        bwrap.close();
        bwrap.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    }
    const int rounds = 3;
    QMap<QString, std::vector<double>> small, huge;
    Figures order;
    std::printf("Loading in child processes, %s by turns, %d rounds...\n",
                sandbox ? "the reader on its own and in bubblewrap" : "4 KiB and 2 MiB pages",
                rounds);
    for (int round = 0; round < rounds; ++round) {
        const auto before = sandbox ? runChild(photos.path(), "1", refusing)
                                    : runChild(photos.path(), "0");
        for (const auto &figure : before)
            small[figure.first].push_back(figure.second);
        order = runChild(photos.path(), "1");
        for (const auto &figure : order)
            huge[figure.first].push_back(figure.second);
    }
    if (order.isEmpty()) {
        std::fprintf(stderr, "The child processes reported nothing: is there a display?\n");
        return 1;
    }

    if (sandbox)
        std::printf("\n| medians of %d runs | reader on its own | in bubblewrap | ratio |\n"
                    "|---|---:|---:|---:|\n",
                    rounds);
    else
        std::printf("\n| medians of %d runs | 4 KiB pages | 2 MiB pages | 2 MiB / 4 KiB |\n"
                    "|---|---:|---:|---:|\n",
                    rounds);
    for (const auto &figure : order) {
        const double before = median(small.value(figure.first));
        const double after = median(huge.value(figure.first));
        std::printf("| %s | %.2f | %.2f | %.2f |\n", qPrintable(figure.first), before, after,
                    before ? after / before : 0.0);
    }
    return 0;
}
