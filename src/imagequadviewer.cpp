// Texture-mapping a picture onto a quad, in the order it happens: the OpenGL state set
// once, the quad drawn with its texture coordinates, and the load of a picture into the
// texture. What a robust program needs besides (reading a file safely, what this OpenGL
// can hold, the console lines) sits in the files beside this one.

#include "imagequadviewer.h"

#include "droppedfile.h"
#include "messages.h"
#include "opengllimits.h"
#include "picturefile.h"
#include "textureupload.h"

#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGLWidget>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>

ImageQuadViewer::ImageQuadViewer()
{
    // A picture file is read while the event loop goes on; what the reader says of it
    // comes back through the loop.
    connect(&reading, &PictureRead::progressed, this,
            [this](int percent) { showLoading(*this, reading.path(), percent); });
    connect(&reading, &PictureRead::finished, this, [this] {
        const bool shown = showPicture();
        unsetCursor();
        emit loadEnded(shown);
    });
}

void ImageQuadViewer::init()
{
    const bool restored = restoreStateFromFile();

    // Linear filtering without mipmaps: level 0 alone makes the texture complete. The
    // float form takes the enum values too: GL_LINEAR, 9729, is exact as a float, and
    // OpenGL reads it back as the enum (glTexParameteri says the same with no conversion).
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // The quad's left and top edges lie on the texture's own edges: clamped, the filter
    // stays there instead of wrapping round to the opposite side's texels.
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glEnable(GL_TEXTURE_2D);
    // Texture coordinates interpolated in the quad's plane rather than across the screen,
    // so that a quad turned away keeps the picture straight; a wish that today's GL
    // always grants.
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    // A picture's transparent parts show the background behind the quad, and its
    // half-transparent ones half of each. The texels' colours come already multiplied by
    // their alpha (see loadFile()), so the blend adds them as they are.
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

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
    // canvas is shown. (OpenGL names the texture's axes s and t; u and v are the names
    // most tools give them.)
    // The normal says which way the quad faces, +z: the lighting shades it by the angle
    // between normal and light. glVertex2f sends a corner with the attributes set so far,
    // so its texture coordinate comes first.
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

static QSize paddedSize(const QSize &picture)
{
    return QSize(paddedSide(picture.width()), paddedSide(picture.height()));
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

void ImageQuadViewer::loadFile(const QString &path)
{
    // Read: in the picture reader's process. Meanwhile the window repaints, the camera
    // turns and Esc cancels; once the reader has answered, showPicture() goes on. What
    // OpenGL can hold is the viewer's context's to say.
    makeCurrent();
    reading.start(path, largestTextureSide(), paddedSize);
    if (!reading.active())
        return;
    setCursor(Qt::BusyCursor);
    showLoading(*this, path, reading.percentRead());
}

// The reader has answered: the picture, upright, in 32-bit ARGB, scaled down if OpenGL
// cannot hold it whole, or why there is none. It told the size before it decoded, and the
// padded canvas was made meanwhile.
bool ImageQuadViewer::showPicture()
{
    // The GL work is the GUI thread's, in the viewer's context: the event loop may have
    // left another context current, or none at all.
    makeCurrent();
    const QString path = reading.path();
    PictureFile picture = reading.takePicture();
    if (picture.image.isNull()) {
        reportFailure(*this, path, picture.failure);
        return false;
    }
    const QSize size = picture.image.size();

    // Pad: older OpenGL wants texture sides that are powers of two. Rather than scale the
    // picture, the canvas grows with the picture kept unscaled at its top-left, and the
    // texture coordinates select just the picture's part.
    const QSize padded = paddedSize(size);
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
        canvas = paddedCopy(canvas, padded, std::move(picture.canvas));
        if (!canvas.isNull())
            extendEdges(canvas, size);
    }

    // Convert: OpenGL wants 8-bit RGBA rows from the bottom up, so the canvas's top row
    // ends at t = 1. convertToGLFormat works on one core: the canvas goes in bands, one per
    // core, and the top band becomes the texture's last rows. Each step's result replaces
    // its input, so that no more than two canvases are alive at once.
    QVector<TextureBand> bands = canvas.isNull() ? QVector<TextureBand>()
                                                 : convertInBands(std::move(canvas));
    if (bands.isEmpty()) {
        reportFailure(*this, path, Why::outOfMemory(padded));
        return false;
    }
    // Premultiply: linear filtering blends a transparent texel's colour into a logo's
    // edge, mostly black, a dark fringe; multiplied by its alpha, it adds nothing. After
    // the conversion, which would undo it, on what are now RGBA bytes, in place.
    for (TextureBand &band : bands) {
        band.pixels.reinterpretAsFormat(QImage::Format_RGBA8888);
        band.pixels.convertTo(QImage::Format_RGBA8888_Premultiplied);
    }

    // Upload: glTexImage2D with no pixels makes the current 2D texture's storage, and each
    // band fills its rows of it; OpenGL takes its own copy of the pixels.
    clearGlErrors();
    glTexImage2D(GL_TEXTURE_2D, 0, 4, padded.width(), padded.height(), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    for (const TextureBand &band : bands)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, band.y, band.pixels.width(), band.pixels.height(),
                        GL_RGBA, GL_UNSIGNED_BYTE, band.pixels.constBits());
    const QString uploadError = uploadFailure(padded);
    if (!uploadError.isEmpty()) {
        reportFailure(*this, path, uploadError);
        return false;
    }

    // Take the proportions: only now that the texture holds the new picture.
    uMax = float(size.width()) / float(padded.width());
    vMax = float(size.height()) / float(padded.height());
    ratio = float(padded.width()) / float(padded.height());
    showWholeTexture();
    setWindowFilePath(path);
    clearMessage(*this);
    if (picture.incomplete)
        reportDamage(*this, path);
    // Drawn at once, not when the event loop next comes round.
    repaint();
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
    // Esc during a load cancels it, as the dialog's Cancel would have; otherwise it is the
    // viewer's, which quits.
    if (event->key() == Qt::Key_L)
        loadImage();
    else if (event->key() == Qt::Key_Escape && loading())
        cancelLoad();
    else
        QGLViewer::keyPressEvent(event);
}

// The reader is killed, and nothing changes but the message.
void ImageQuadViewer::cancelLoad()
{
    reading.cancel();
    unsetCursor();
    showIdle(*this);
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
