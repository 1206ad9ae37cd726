// Texture-mapping a picture onto a quad, in the order it happens: the OpenGL state set
// once, the quad drawn with its texture coordinates, and the load of a picture into the
// texture. What a robust program needs besides (reading a file safely, what this OpenGL
// can hold, the console lines) sits in the files beside this one, and so do the keys that
// try the lesson's other choices (experiments.cpp).

#include "imagequadviewer.h"

#include "droppedfile.h"
#include "messages.h"
#include "openglchecks.h"
#include "pictureread.h"
#include "picturefolder.h"
#include "texturebands.h"

#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGLWidget>
#include <QImage>
#include <QGLViewer/manipulatedCameraFrame.h>
#include <QKeyEvent>
#include <QTimer>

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
    restoreStateFromFile();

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

    // Until an image loads, the quad is the 2 x 2 square over the whole texture, and the
    // texture a checkerboard made here: 64 x 64 texels in squares of 8, black and white, so
    // that no one takes it for a picture.
    uMax = 1.0f;
    vMax = 1.0f;
    ratio = 1.0f;
    GLubyte checkerboard[64][64][4];
    for (int i = 0; i < 64; ++i) {
        for (int j = 0; j < 64; ++j) {
            const GLubyte c = ((i & 8) == 0) != ((j & 8) == 0) ? 255 : 0;
            checkerboard[i][j][0] = checkerboard[i][j][1] = checkerboard[i][j][2] = c;
            checkerboard[i][j][3] = 255;
        }
    }
    glTexImage2D(GL_TEXTURE_2D, 0, 4, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, checkerboard);
    frameQuad();

    // Until a picture loads the window says how to load one: behind the first dialog, and
    // still there if it is cancelled. A file dropped from the file manager loads too.
    showStartHint(*this);
    setAcceptDrops(true);
    describeKeys(*this);
    // A picture reader starts now, to be set up and waiting by the time one is chosen.
    reading.keepReaderReady(largestTextureSide());
    // The first picture is asked for once the window shows, not during show(), which
    // runs init(): the dialog then opens over the window, not instead of it.
    QTimer::singleShot(0, this, [this] {
        if (startFile.isEmpty())
            loadImage();
        else
            loadFile(startFile);
        help();
    });
}

void ImageQuadViewer::draw()
{
    // X / Y = uMax * ratio / vMax = w / h: the quad keeps the image's proportions.
    const float x = uMax * ratio;
    const float y = vMax;
    // The U key may run the texture coordinates past the picture (experiments.cpp).
    const auto [uMax, vMax] = experiments.textureReach(this->uMax, this->vMax);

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

void ImageQuadViewer::loadImage()
{
    QFileDialog dialog(this, "Select an image", pictureFolder);
    dialog.setObjectName("Choose");
    // Opened on every picture the toolkit reads, so that a folder of .heic or .webp photos
    // does not look empty.
    dialog.setNameFilters({"Images (*.png *.xpm *.jpg)", allImages(), "All Files (*)"});
    dialog.selectNameFilter(allImages());
    dialog.setFileMode(QFileDialog::ExistingFile);
    listQuickly(dialog);
    showColumnsWhole(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().value(0).isEmpty())
        return;
    const QString path = dialog.selectedFiles().value(0);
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

// OpenGL's layout, as convertToGLFormat makes it: RGBA bytes, rows from the bottom up. And
// premultiplied: linear filtering blends a transparent texel's colour into a logo's edge,
// mostly black, a dark fringe; multiplied by its alpha, it adds nothing. After the
// conversion, which would undo it, on what are now RGBA bytes, in place.
static QImage texels(const QImage &canvas)
{
    QImage texture = QGLWidget::convertToGLFormat(canvas);
    for (int y = 0; y < texture.height(); ++y) {
        uchar *texel = texture.scanLine(y);
        for (int x = 0; x < texture.width(); ++x, texel += 4) {
            const QRgb premultiplied = qPremultiply(qRgba(texel[0], texel[1], texel[2], texel[3]));
            texel[0] = uchar(qRed(premultiplied));
            texel[1] = uchar(qGreen(premultiplied));
            texel[2] = uchar(qBlue(premultiplied));
        }
    }
    return texture;
}

// Face-on and the whole quad in view, as large as the window takes it: the camera looks down
// the z axis from where the quad's height fills the field of view, or its width the
// horizontal one. The viewer sets its clipping planes round the scene's sphere, so no end
// of the quad vanishes as the camera turns.
void ImageQuadViewer::frameQuad()
{
    const double x = uMax * ratio;
    const double y = vMax;
    setSceneCenter(qglviewer::Vec(0.0, 0.0, 0.0));
    setSceneRadius(std::hypot(x, y));
    qglviewer::Camera &view = *camera();
    const double slope = std::tan(view.fieldOfView() / 2.0);
    // A drag let go in motion leaves the camera spinning, which would turn the quad again.
    view.frame()->stopSpinning();
    view.setOrientation(qglviewer::Quaternion());
    view.setPosition(qglviewer::Vec(0.0, 0.0, std::max(y, x / view.aspectRatio()) / slope));
    framedAt = view.position();
    update();
}

// A window made larger or smaller keeps its picture framed, unless the user has moved the
// camera since.
void ImageQuadViewer::resizeGL(int width, int height)
{
    const qglviewer::Camera &view = *camera();
    const bool framed = (view.position() - framedAt).norm() < 1e-9
                     && (view.viewDirection() - qglviewer::Vec(0.0, 0.0, -1.0)).norm() < 1e-9
                     && (view.upVector() - qglviewer::Vec(0.0, 1.0, 0.0)).norm() < 1e-9;
    QGLViewer::resizeGL(width, height);
    if (framed)
        frameQuad();
}

void ImageQuadViewer::loadFile(const QString &path)
{
    // The next dialog opens here, and the next and previous pictures are this one's
    // neighbours, even if it does not load.
    lastFile = path;
    pictureFolder = QFileInfo(path).absolutePath();
    // Read: in the picture reader's process. Meanwhile the window repaints, the camera
    // turns and Esc cancels; once the reader has answered, showPicture() goes on. What
    // OpenGL can hold is the viewer's context's to say. The reader tells the size before it
    // decodes, and the padded canvas is made meanwhile.
    makeCurrent();
    reading.start(path, largestTextureSide(), paddedSize);
    if (!reading.active())
        return;
    setCursor(Qt::BusyCursor);
    showLoading(*this, path, reading.percentRead());
}

// The reader has answered: the picture, upright, in 32-bit ARGB, scaled down if OpenGL
// cannot hold it whole, or why there is none.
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
    // ends at t = 1, and premultiplied (see texels() above). convertToGLFormat works on one
    // core: the canvas goes in bands, one per core, and the top band becomes the texture's
    // last rows. Each step's result replaces its input, so that no more than two canvases
    // are alive at once.
    const QVector<TextureBand> bands = canvas.isNull() ? QVector<TextureBand>()
                                                       : convertInBands(std::move(canvas), texels);
    if (bands.isEmpty()) {
        reportFailure(*this, path, Why::outOfMemory(padded));
        return false;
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

    experiments.pictureUploaded(size);

    // Take the proportions: only now that the texture holds the new picture.
    uMax = float(size.width()) / float(padded.width());
    vMax = float(size.height()) / float(padded.height());
    ratio = float(padded.width()) / float(padded.height());
    frameQuad();
    setWindowFilePath(path);
    clearMessage(*this);
    if (picture.incomplete)
        reportDamage(*this, path);
    // Drawn at once, not when the event loop next comes round: the new picture shows
    // without the user having to move the mouse.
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
    loadFile(path);
}

// The next or previous picture of the last file's folder, in the dialog's order; a file
// that fails is passed over by the next press, since it is the last file then.
void ImageQuadViewer::loadNeighbour(int step)
{
    const QString path = neighbourPicture(pictureFolder, lastFile, step);
    if (path.isEmpty())
        reportFolderEnd(*this, step > 0);
    else
        loadFile(path);
}

void ImageQuadViewer::keyPressEvent(QKeyEvent *event)
{
    // Only the key code counts: the program's keys work with any modifier, and the viewer
    // never sees them. Esc during a load cancels it, as the dialog's Cancel would have;
    // otherwise it is the viewer's, which quits.
    if (event->key() == Qt::Key_L)
        loadImage();
    else if (event->key() == Qt::Key_Escape && loading())
        cancelLoad();
    else if (event->key() == Qt::Key_Home)
        frameQuad();
    else if (event->key() == Qt::Key_PageDown)
        loadNeighbour(+1);
    else if (event->key() == Qt::Key_PageUp)
        loadNeighbour(-1);
    else if (!experiments.keyPressed(event->key()))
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
