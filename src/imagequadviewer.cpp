#include "imagequadviewer.h"

#include <QApplication>
#include <QFileDialog>
#include <QGLWidget>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>
#include <iostream>

// The console lines, all in one place: progress goes to standard output, failures to
// standard error (and to the window, for a few seconds), one line per event, each flushed
// by std::endl.

static void reportLoading(const QString &path, const QSize &size)
{
    std::cout << "Loading " << path.toLocal8Bit().constData() << ", " << size.width() << "x"
              << size.height() << " pixels" << std::endl;
}

static void reportPadding(const QSize &padded)
{
    std::cout << "Image size set to " << padded.width() << "x" << padded.height() << " pixels"
              << std::endl;
}

static QString failureText(const QString &path, const QString &reason)
{
    return "Unable to load " + path + ", " + reason;
}

// How long the window shows why a file did not load, in milliseconds.
static const int failureShownFor = 5000;

// The dialog's filters: the classic three formats, selected; every suffix that the
// toolkit's image plugins read on this machine; and every file.
static QStringList nameFilters()
{
    QStringList suffixes;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        suffixes << "*." + QString::fromLatin1(format);
    return {"Images (*.png *.xpm *.jpg)", "All Images (" + suffixes.join(' ') + ")",
            "All Files (*)"};
}

// The smallest power of two not less than side: 2^n, where n is log2(side - 1) + 1
// truncated. The 0.001 guards the sides just above a power of two: ln(256) / ln(2) may
// round to a hair below 8, which would pad 257 to 256; it is far too small to lift an
// exact power of two (256 - 1 + 0.001 is still below 256) to the next one. A one-pixel
// side, whose logarithm would be negative, is its own power of two. 64 bits wide, for any
// side that a file's header may claim: the next power of two above 2^30 is no int.
static qint64 paddedSide(int side)
{
    if (side <= 1)
        return 1;
    const int exponent = int(std::log(side - 1 + 0.001) / std::log(2.0) + 1.0);
    return qint64(1) << exponent;
}

// Why this OpenGL would refuse the padded texture of a picture of this size, or nothing
// when it takes it. Needs the viewer's context current.
static QString textureRefusal(const QSize &picture)
{
    const qint64 width = paddedSide(picture.width());
    const qint64 height = paddedSide(picture.height());
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    if (width > largest || height > largest)
        return QString("its %1x%2 texture exceeds OpenGL's largest of %3x%3")
            .arg(width)
            .arg(height)
            .arg(largest);

    // A proxy upload checks everything a real one would, memory included, and stores
    // nothing: a refused texture comes back with a width of 0.
    glTexImage2D(GL_PROXY_TEXTURE_2D, 0, 4, GLsizei(width), GLsizei(height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    GLint taken = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &taken);
    if (taken == 0)
        return QString("OpenGL cannot hold its %1x%2 texture (sides up to %3)")
            .arg(width)
            .arg(height)
            .arg(largest);
    return QString();
}

// The size that the reader will hand back, from the file's header where the format states
// it: a photo stored on its side with an orientation tag comes back upright.
static QSize uprightSize(QImageReader &reader)
{
    const QSize stored = reader.size();
    if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
        return stored.transposed();
    return stored;
}

// Linear filtering blends each pixel on screen from the four nearest texels, and at the
// picture's right and bottom edges two of them lie in the padding. Copying the picture's
// last column and row into the padding next to it leaves only the picture's own colours
// to blend. The canvas is ARGB32, grown from a picture of the given size at its top-left.
static void extendEdges(QImage &canvas, const QSize &picture)
{
    const int width = picture.width();
    const int height = picture.height();
    if (canvas.isNull())
        return;
    if (width < canvas.width()) {
        for (int y = 0; y < height; ++y) {
            QRgb *row = reinterpret_cast<QRgb *>(canvas.scanLine(y));
            row[width] = row[width - 1];
        }
    }
    if (height < canvas.height()) {
        const int columns = qMin(width + 1, canvas.width());
        std::copy_n(canvas.constScanLine(height - 1), columns * sizeof(QRgb),
                    canvas.scanLine(height));
    }
}

// The busy cursor for as long as a load takes, put back on every way out.
struct BusyCursor
{
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

void ImageQuadViewer::init()
{
    restoreStateFromFile();

    // Linear filtering without mipmaps: level 0 alone makes the texture complete.
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // The quad's left and top edges lie on the texture's own edges: clamped, the filter
    // stays there instead of wrapping round to the opposite side's texels.
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glEnable(GL_TEXTURE_2D);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    // A picture's transparent parts show the background behind the quad, and its
    // half-transparent ones half of each.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    // Until an image loads, the quad is the 2 x 2 square over the whole texture.
    uMax = 1.0f;
    vMax = 1.0f;
    ratio = 1.0f;

    loadImage();
    help();
}

void ImageQuadViewer::draw()
{
    // X / Y = uMax * ratio / vMax = w / h: the quad keeps the image's proportions.
    const float x = uMax * ratio;
    const float y = vMax;

    // The image sits at the top-left of the padded texture, and the texture's top row is
    // at t = 1: s runs from 0 to uMax, t from 1 - vMax up to 1, and none of the added
    // canvas is shown.
    glNormal3f(0.0f, 0.0f, 1.0f);
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 1.0f - vMax);
    glVertex2f(-x, -y);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2f(-x, y);
    glTexCoord2f(uMax, 1.0f);
    glVertex2f(x, y);
    glTexCoord2f(uMax, 1.0f - vMax);
    glVertex2f(x, -y);
    glEnd();
}

void ImageQuadViewer::loadImage()
{
    QFileDialog dialog(this, "Select an image", ".");
    dialog.setObjectName("Choose");
    dialog.setNameFilters(nameFilters());
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString path = dialog.selectedFiles().value(0);
    if (path.isEmpty())
        return;
    const BusyCursor busy;

    // The dialog's own event loop may have left another context current, and a key press
    // comes with none current at all.
    makeCurrent();
    auto refused = [this, &path](const QSize &picture) {
        const QString refusal = textureRefusal(picture);
        if (!refusal.isEmpty())
            reportFailure(path, refusal);
        return !refusal.isEmpty();
    };

    // No format given: the reader tells it from the file's contents. Most formats state
    // the size in their header, so a picture too large for OpenGL is refused before a
    // single pixel is decoded: a small file may claim gigabytes of pixels.
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize claimed = uprightSize(reader);
    if (claimed.isValid() && refused(claimed))
        return;
    QImage image = reader.read();
    if (image.isNull()) {
        reportFailure(path, "unsupported file format");
        return;
    }
    const QSize size = image.size();
    if (size != claimed && refused(size))
        return;
    reportLoading(path, size);

    // Older OpenGL wants texture sides that are powers of two. Rather than scale the
    // picture, the canvas grows to the padded size with the picture kept unscaled at its
    // top-left, and the texture coordinates select just the picture's part. OpenGL has
    // taken that size, so it fits an int.
    const QSize padded(int(paddedSide(size.width())), int(paddedSide(size.height())));

    // convertToGLFormat() works from ARGB32: handing it that format spares it a copy of
    // the whole canvas, and the conversion happens in place where it can. Each step's
    // result replaces its input at once, so that no more than two canvases are alive.
    image = std::move(image).convertToFormat(QImage::Format_ARGB32);
    if (size != padded) {
        reportPadding(padded);
        image = image.copy(0, 0, padded.width(), padded.height());
        extendEdges(image, size);
    }
    // OpenGL wants 8-bit RGBA rows from the bottom up; the canvas's top row ends at t = 1.
    const QImage texture = image.isNull() ? QImage() : QGLWidget::convertToGLFormat(image);
    image = QImage();
    if (texture.isNull()) {
        reportFailure(path, QString("not enough memory for its %1x%2 texture")
                                .arg(padded.width())
                                .arg(padded.height()));
        return;
    }

    // OpenGL takes its own copy of the pixels; ours goes at the end of the scope. Its copy
    // may not fit where the proxy's check said it would: the error after the upload is the
    // upload's own once any earlier one is cleared.
    while (glGetError() != GL_NO_ERROR) {
    }
    glTexImage2D(GL_TEXTURE_2D, 0, 4, texture.width(), texture.height(), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, texture.constBits());
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        reportFailure(path, QString(error == GL_OUT_OF_MEMORY
                                        ? "OpenGL ran out of memory for its %1x%2 texture"
                                        : "OpenGL refused its %1x%2 texture")
                                .arg(padded.width())
                                .arg(padded.height()));
        return;
    }

    uMax = float(size.width()) / float(padded.width());
    vMax = float(size.height()) / float(padded.height());
    ratio = float(padded.width()) / float(padded.height());

    // The viewer sets its clipping planes around a sphere of the scene's radius: the whole
    // quad must fit in it, or its far ends vanish as the camera turns. The camera stays.
    setSceneRadius(std::hypot(uMax * ratio, vMax));

    // Nothing else repaints the viewer once the dialog has closed.
    update();
}

void ImageQuadViewer::reportFailure(const QString &path, const QString &reason)
{
    const QString text = failureText(path, reason);
    std::cerr << text.toLocal8Bit().constData() << std::endl;
    // Started from the desktop's menu, the program has no terminal to show that line.
    displayMessage(text, failureShownFor);
}

void ImageQuadViewer::keyPressEvent(QKeyEvent *event)
{
    // Only the key code counts: L loads with any modifier, and the viewer never sees it.
    if (event->key() == Qt::Key_L)
        loadImage();
    else
        QGLViewer::keyPressEvent(event);
}

QString ImageQuadViewer::helpString() const
{
    return "<h2>P i c t a q u a d</h2>"
           "This pedagogical example illustrates how to texture map a polygon.<br>"
           "The Qt <i>QImage</i> class and its <i>convertToGLFormat()</i> function are used "
           "to load an image in any format. The image is resized so that its dimensions "
           "are powers of two if needed. Feel free to cut and paste.<br>"
           "Press <b>L</b>(oad) to load a new image.";
}
