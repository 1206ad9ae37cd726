// How long loading a big photo takes, and how much memory it needs on the way.
//
// For a 12 and a 48 megapixel JPEG it prints the toolkit's bare decode of the file, the
// load's steps one by one, the real load from choosing the file in the dialog to the first
// frame that shows it, and the load's peak memory beyond what the program held before, as
// a multiple of the texture's bytes. Then it loads one picture twenty times and prints the
// memory after the first and the last load. Run it on a display (or under xvfb-run).

#include "dialoganswer.h"
#include "imagequadviewer.h"
#include "processmemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGLWidget>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

static double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

static double millisecondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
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
    viewer.loadImage();
    viewer.grabFramebuffer();
    return timer.nsecsElapsed() / 1e6;
}

static void measure(ImageQuadViewer &viewer, const QString &name, const QString &path)
{
    const QSize size = QImageReader(path).size(); // from the header, without decoding
    const QSize texture(padded(size.width()), padded(size.height()));
    const double textureBytes = 4.0 * texture.width() * texture.height();
    const int runs = 5;

    std::printf("\n%s: %dx%d JPEG of %.1f MB, padded to %dx%d (%.0f MiB of texture)\n",
                qPrintable(name), size.width(), size.height(), QFile(path).size() / 1e6,
                texture.width(), texture.height(), textureBytes / (1 << 20));

    // Memory that the machine hands out for the first time is much slower to touch than
    // memory it hands out again: one load first, unmeasured, so that every run below
    // sees the same.
    loadThroughTheDialog(viewer, path);

    // The load's steps, each on its own, with the calls the viewer makes.
    std::vector<double> decode, convert, pad, glFormat, upload, frame;
    for (int run = 0; run < runs; ++run) {
        QImage image;
        QImage gl;
        decode.push_back(millisecondsOf([&] {
            QImageReader reader(path);
            reader.setAutoTransform(true);
            reader.size(); // the header first, as the viewer reads it
            image = reader.read();
        }));
        convert.push_back(millisecondsOf(
            [&] { image = std::move(image).convertToFormat(QImage::Format_ARGB32); }));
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
    std::vector<double> bare, load;
    double peak = 0;
    for (int run = 0; run < runs; ++run) {
        bare.push_back(millisecondsOf([&] { QImage decoded(path); }));
        const qint64 before = resident();
        resetPeak();
        load.push_back(loadThroughTheDialog(viewer, path));
        peak = std::max(peak, double(peakResident() - before));
    }
    const double bareDecode = median(bare);
    const double total = median(load);

    std::printf("| step | ms |\n|---|---:|\n");
    std::printf("| bare decode, `QImage(path)` alone | %.0f |\n", bareDecode);
    std::printf("| load: decode | %.0f |\n", median(decode));
    std::printf("| load: to ARGB32, in place | %.0f |\n", median(convert));
    std::printf("| load: padded copy | %.0f |\n", median(pad));
    std::printf("| load: `convertToGLFormat` | %.0f |\n", median(glFormat));
    std::printf("| load: upload (`glTexImage2D`, `glFinish`) | %.0f |\n", median(upload));
    std::printf("| load: first frame | %.0f |\n", median(frame));
    std::printf("| load, choosing to seeing, through the dialog | %.0f |\n", total);
    std::printf("choosing to seeing / bare decode: %.2fx\n", total / bareDecode);
    std::printf("peak extra memory: %.0f MiB, %.2fx the texture's bytes\n", peak / (1 << 20),
                peak / textureBytes);
}

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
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

    std::printf("Making the photos...\n");
    const QString photo12 = makePhoto(folder.filePath("photo-12mp.jpg"), QSize(4000, 3000));
    const QString photo48 = makePhoto(folder.filePath("photo-48mp.jpg"), QSize(8000, 6000));

    measure(viewer, "12 MP", photo12);
    measure(viewer, "48 MP", photo48);

    std::printf("\nTwenty loads of the 12 MP photo in a row:\n");
    loadThroughTheDialog(viewer, photo12);
    const qint64 afterFirst = resident();
    for (int i = 1; i < 20; ++i)
        loadThroughTheDialog(viewer, photo12);
    const qint64 afterLast = resident();
    std::printf("resident after the first: %.1f MiB, after the twentieth: %.1f MiB (%+.1f MiB)\n",
                afterFirst / double(1 << 20), afterLast / double(1 << 20),
                (afterLast - afterFirst) / double(1 << 20));
    return 0;
}
