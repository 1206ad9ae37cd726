// Texture-mapping a picture onto a quad, in the order it happens: the OpenGL state set
// once, the quad drawn with its texture coordinates, and the load of a picture into the
// texture. What a robust program needs besides (reading a file safely, what this OpenGL
// can hold, the console lines) sits in the files beside this one.

#include "imagequadviewer.h"

#include "busycursor.h"
#include "droppedfile.h"
#include "messages.h"
#include "opengllimits.h"
#include "picturefile.h"

#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGLWidget>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>

void ImageQuadViewer::init()
{
    const bool restored = restoreStateFromFile();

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

    // Until an image loads, the quad is the 2 x 2 square over the whole texture: where the
    // camera was left last time or, at a first start, framed as a picture's would be.
    uMax = 1.0f;
    vMax = 1.0f;
    ratio = 1.0f;
    if (!restored)
        showWholeTexture();

    // Until a picture loads the window says how to load one: behind the first dialog, and
    // still there if it is cancelled. A file dropped from the file manager loads too.
    showStartHint(*this);
    setAcceptDrops(true);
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

// The dialog's entry for every suffix that the toolkit's image plugins read on this machine.
static QString allImages()
{
    QStringList suffixes;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        suffixes << "*." + QString::fromLatin1(format);
    return "All Images (" + suffixes.join(' ') + ")";
}

void ImageQuadViewer::loadImage()
{
    QFileDialog dialog(this, "Select an image", pictureFolder);
    dialog.setObjectName("Choose");
    // Opened on every picture the toolkit reads, so that a folder of .heic or .webp photos
    // does not look empty.
    dialog.setNameFilters({"Images (*.png *.xpm *.jpg)", allImages(), "All Files (*)"});
    dialog.selectNameFilter(allImages());
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().value(0).isEmpty())
        return;
    const QString path = dialog.selectedFiles().value(0);
    pictureFolder = QFileInfo(path).absolutePath();
    loadFile(path);
}

// The smallest power of two not less than side: 2^n, where n is log2(side - 1) + 1
// truncated; + 0.001 keeps an exact power of two from doubling. A one-pixel side is its
// own power of two.
static int paddedSide(int side)
{
    if (side <= 1)
        return 1;
    return 1 << int(std::log(side - 1 + 0.001) / std::log(2.0) + 1.0);
}

// Linear filtering blends each pixel on screen from the four nearest texels, and at the
// picture's right and bottom edges two of them lie in the padding. Copying the picture's
// last column and row into the padding next to it leaves only the picture's own colours
// to blend. The canvas is ARGB32, grown from a picture of the given size at its top-left.
static void extendEdges(QImage &canvas, const QSize &picture)
{
    const int width = picture.width();
    const int height = picture.height();
    if (width < canvas.width()) {
        for (int y = 0; y < height; ++y) {
            QRgb *row = reinterpret_cast<QRgb *>(canvas.scanLine(y));
            row[width] = row[width - 1];
        }
    }
    if (height < canvas.height()) {
        const int columns = std::min(width + 1, canvas.width());
        std::copy_n(canvas.constScanLine(height - 1), columns * sizeof(QRgb),
                    canvas.scanLine(height));
    }
}

// The camera keeps the direction the user turned it to and moves along it until the sphere
// round the whole texture fits the window: the picture then fills as much of the window as
// it fills of its texture. The viewer sets its clipping planes around the same sphere, so
// no end of the quad vanishes as the camera turns.
void ImageQuadViewer::showWholeTexture()
{
    setSceneCenter(qglviewer::Vec(0.0, 0.0, 0.0));
    setSceneRadius(std::hypot(ratio, 1.0f));
    showEntireScene();
}

bool ImageQuadViewer::loadFile(const QString &path)
{
    const BusyCursor busy;
    // The dialog's own event loop may have left another context current, and a key press
    // comes with none current at all.
    makeCurrent();

    // Read: the picture, upright, in 32-bit ARGB, scaled down if OpenGL cannot hold it whole.
    PictureFile picture = readPictureFile(path, largestTextureSide());
    if (picture.image.isNull()) {
        reportFailure(*this, path, picture.failure);
        return false;
    }
    const QSize size = picture.image.size();

    // Pad: older OpenGL wants texture sides that are powers of two. Rather than scale the
    // picture, the canvas grows with the picture kept unscaled at its top-left, and the
    // texture coordinates select just the picture's part.
    const QSize padded(paddedSide(size.width()), paddedSide(size.height()));
    const QString refusal = textureRefusal(padded);
    if (!refusal.isEmpty()) {
        reportFailure(*this, path, refusal);
        return false;
    }
    reportLoading(path, picture.fileSize);
    if (size != picture.fileSize)
        reportScaling(picture.fileSize, size, largestTextureSide());
    QImage canvas = std::move(picture.image);
    if (size != padded) {
        reportPadding(padded);
        canvas = canvas.copy(0, 0, padded.width(), padded.height());
        if (!canvas.isNull())
            extendEdges(canvas, size);
    }

    // Convert: OpenGL wants 8-bit RGBA rows from the bottom up, so the canvas's top row
    // ends at t = 1. Each step's result replaces its input, so that no more than two
    // canvases are alive at once.
    const QImage texture = canvas.isNull() ? QImage() : QGLWidget::convertToGLFormat(canvas);
    canvas = QImage();
    if (texture.isNull()) {
        reportFailure(*this, path, Why::outOfMemory(padded));
        return false;
    }

    // Upload: OpenGL takes its own copy of the pixels, into the current 2D texture.
    clearGlErrors();
    glTexImage2D(GL_TEXTURE_2D, 0, 4, texture.width(), texture.height(), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, texture.constBits());
    const QString uploadError = uploadFailure(padded);
    if (!uploadError.isEmpty()) {
        reportFailure(*this, path, uploadError);
        return false;
    }

    // Take the proportions: only now that the texture holds the new picture.
    uMax = float(size.width()) / float(padded.width());
    vMax = float(size.height()) / float(padded.height());
    ratio = float(padded.width()) / float(padded.height());
    // Repaints too: nothing else would once the dialog has closed.
    showWholeTexture();
    setWindowFilePath(path);
    clearMessage(*this);
    if (picture.incomplete)
        reportDamage(*this, path);
    return true;
}

// A file dragged from the file manager loads as if it had been chosen in the dialog. The
// drop is taken as a copy, so that the file manager never takes the file away.
void ImageQuadViewer::dragEnterEvent(QDragEnterEvent *event)
{
    if (droppedFile(*event->mimeData()).isEmpty())
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ImageQuadViewer::dropEvent(QDropEvent *event)
{
    const QString path = droppedFile(*event->mimeData());
    if (path.isEmpty())
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    pictureFolder = QFileInfo(path).absolutePath();
    loadFile(path);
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
