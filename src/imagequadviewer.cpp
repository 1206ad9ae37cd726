// Texture-mapping a picture onto a quad, in the order it happens: the OpenGL state set
// once, the quad drawn with its texture coordinates, and the load of a picture into the
// texture. What a robust program needs besides (reading a file safely, what this OpenGL
// can hold, the console lines, the viewer's habits) sits in the files beside this one.

#include "imagequadviewer.h"

#include "messages.h"
#include "openglchecks.h"
#include "paddedsize.h"
#include "texturebands.h"

#include <QGLWidget>
#include <QImage>
#include <QKeyEvent>

#include <algorithm>

void ImageQuadViewer::init()
{
    // The viewer's saved state, and the first dialog once the window shows.
    PictureViewer::init();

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
    // their alpha (see showPicture()), so the blend adds them as they are.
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
}

// X / Y = uMax * ratio / vMax = w / h: the quad keeps the image's proportions.
QSizeF ImageQuadViewer::quadCorner() const
{
    return QSizeF(uMax * ratio, vMax);
}

void ImageQuadViewer::draw()
{
    const QSizeF corner = quadCorner();
    const float x = float(corner.width());
    const float y = float(corner.height());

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
static QImage premultipliedGLFormat(const QImage &canvas)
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

// The load's steps, once the picture reader has read the file (pictureread.cpp): the
// picture comes upright, in 32-bit ARGB, scaled down if OpenGL cannot hold it whole.
bool ImageQuadViewer::showPicture(const QString &path, PictureFile picture)
{
    // 1. The picture as read, or why there is none.
    if (picture.image.isNull()) {
        reportFailure(*this, path, picture.failure);
        return false;
    }
    const QSize size = picture.image.size();

    // 2. Pad: older OpenGL wants texture sides that are powers of two. Rather than scale the
    // picture, the canvas grows with the picture kept unscaled at its top-left, and the
    // texture coordinates select just the picture's part.
    const QSize padded = paddedSize(size);
    const QString refusal = textureRefusal(padded);
    if (!refusal.isEmpty()) {
        reportFailure(*this, path, refusal);
        return false;
    }
    reportLoading(path, picture.fileSize, size);
    QImage canvas = std::move(picture.image);
    if (size != padded) {
        reportPadding(padded);
        // The reader made the canvas's memory ready while it decoded.
        canvas = paddedCopy(canvas, padded, std::move(picture.canvas));
        // 3. Edge copies: the padding next to the picture repeats its last column and row.
        if (!canvas.isNull())
            extendEdges(canvas, size);
    }

    // 4. Convert and premultiply: OpenGL wants 8-bit RGBA rows from the bottom up, so the
    // canvas's top row ends at t = 1. The canvas goes in bands, one per core, and the top
    // band becomes the texture's last rows; each step's result replaces its input, so that
    // no more than two canvases are alive at once.
    const QVector<TextureBand> bands =
        canvas.isNull() ? QVector<TextureBand>()
                        : convertInBands(std::move(canvas), premultipliedGLFormat);
    if (bands.isEmpty()) {
        reportFailure(*this, path, Why::outOfMemory(padded));
        return false;
    }

    // 5. Upload: glTexImage2D with no pixels makes the current 2D texture's storage, and
    // each band fills its rows of it; OpenGL takes its own copy of the pixels.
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

    // 6. The proportions: only now that the texture holds the new picture.
    uMax = float(size.width()) / float(padded.width());
    vMax = float(size.height()) / float(padded.height());
    ratio = float(padded.width()) / float(padded.height());
    return true;
}

void ImageQuadViewer::keyPressEvent(QKeyEvent *event)
{
    // Only the key code counts: L with any modifier loads, and the viewer never sees it.
    if (event->key() == Qt::Key_L)
        loadImage();
    else
        PictureViewer::keyPressEvent(event);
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
