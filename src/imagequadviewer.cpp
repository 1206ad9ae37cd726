// Texture-mapping a picture onto a quad, in the order it happens: the OpenGL state set
// once, the quad drawn with its texture coordinates, and the load of a picture into the
// texture. What a robust program needs besides (reading a file safely, what this OpenGL
// can hold, the console lines, the viewer's habits) sits in the files beside this one.

#include "imagequadviewer.h"

#include "messages.h"
#include "openglchecks.h"
#include "paddedsize.h"
#include "texturebands.h"

#include <QImage>
#include <QKeyEvent>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include <algorithm>
#include <atomic>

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
    // their alpha (see makeBand()), so the blend adds them as they are.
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

static MadeTexture makeTexture(const QImage &picture, const QSize &padded, int rows,
                               GLuint storage, const std::atomic<bool> &cancelled);

// The load's steps, once the picture reader has read the file (pictureread.cpp): the
// picture comes upright, in 32-bit ARGB, scaled down if OpenGL cannot hold it whole. Here,
// on the GUI thread, what can be known at once; then the texture's thread makes the texture
// (makeTexture() below), and showTexture() puts it on the quad.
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
    if (size != padded)
        reportPadding(padded);

    // Steps 2 to 5 on the texture's thread, with the picture's pixels.
    const int rows = bandRows > 0 ? bandRows : bandRowsFor(padded);
    textures.make(padded, [image = std::move(picture.image), padded,
                           rows](GLuint storage, const std::atomic<bool> &cancelled) {
        return makeTexture(image, padded, rows, storage, cancelled);
    });
    return true;
}

// A texture object of its own for each picture, bound, with storage for a texture of that
// size, which the bands fill in: glTexStorage2D makes it once and for all. glTexImage2D
// with no pixels makes it too, where OpenGL is older, but Mesa holds every context that
// shares the texture while it does, and the window could not draw meanwhile.
static GLuint newTexture(const QSize &padded)
{
    GLuint made = 0;
    glGenTextures(1, &made);
    glBindTexture(GL_TEXTURE_2D, made);
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (context->hasExtension("GL_ARB_texture_storage"))
        context->extraFunctions()->glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, padded.width(),
                                                  padded.height());
    else
        glTexImage2D(GL_TEXTURE_2D, 0, 4, padded.width(), padded.height(), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
    return made;
}

// Steps 2 to 4 for one band of the canvas: its rows from first on, into band.
static void makeBand(const QImage &picture, int first, QImage &band)
{
    const int width = picture.width();
    const int height = picture.height();
    const int across = band.width();
    for (int row = 0; row < band.height(); ++row) {
        const int y = first + row;
        // OpenGL wants the rows from the bottom up, so the canvas's top row ends at t = 1:
        // each row goes to its place counted from the band's bottom.
        QRgb *texels = reinterpret_cast<QRgb *>(band.scanLine(band.height() - 1 - row));

        // 2. Pad: the picture's row at the left, transparent black beside and below it.
        std::fill_n(texels, band.width(), 0);
        if (y < height)
            std::copy_n(reinterpret_cast<const QRgb *>(picture.constScanLine(y)), width, texels);

        // 3. Edge copies: linear filtering blends each pixel on screen from the four nearest
        // texels, and at the picture's right and bottom edges two of them lie in the padding.
        // Copying the picture's last column and row into the padding next to it leaves only
        // the picture's own colours to blend.
        if (y == height)
            std::copy_n(reinterpret_cast<const QRgb *>(picture.constScanLine(height - 1)), width,
                        texels);
        if (y <= height && width < band.width())
            texels[width] = texels[width - 1];

        // 4. Convert and premultiply: 8-bit RGBA bytes, as convertToGLFormat makes them, in
        // place. Premultiplied: linear filtering blends a transparent texel's colour into a
        // logo's edge, mostly black, a dark fringe; multiplied by its alpha, it adds nothing.
        uchar *bytes = reinterpret_cast<uchar *>(texels);
        for (int x = 0; x < across; ++x, bytes += 4) {
            const QRgb premultiplied = qPremultiply(texels[x]);
            bytes[0] = uchar(qRed(premultiplied));
            bytes[1] = uchar(qGreen(premultiplied));
            bytes[2] = uchar(qBlue(premultiplied));
            bytes[3] = uchar(qAlpha(premultiplied));
        }
    }
}

// Steps 2 to 5, as the texture's thread runs them. A big picture's texture takes a good part
// of a second to make, and the window must go on meanwhile: on a thread of its own, with an
// OpenGL context shared with the window's, so that the texture it makes is the window's to
// draw. storage is the texture object made ahead for this size, or 0.
static MadeTexture makeTexture(const QImage &picture, const QSize &padded, int rows,
                               GLuint storage, const std::atomic<bool> &cancelled)
{
    MadeTexture made{0, picture.size(), padded, QString()};
    clearGlErrors();
    // 5. Upload: the texture's storage first, made while the reader decoded when the file
    // backs its size (prepareTexture()).
    made.texture = storage ? storage : newTexture(padded);
    glBindTexture(GL_TEXTURE_2D, made.texture);
    made.failure = uploadFailure(padded);
    if (!made.failure.isEmpty())
        return made;

    // Steps 2 to 4 a band of rows at a time, several bands at once on other cores, and each
    // band uploaded to its rows as it is ready; OpenGL takes its own copy of the pixels. The
    // rows below the picture's and its edge copy's are transparent black.
    const bool whole = inBands(
        padded, rows, picture.height() + 1,
        [&picture](QImage &band, int first) { makeBand(picture, first, band); },
        [&padded](const QImage &band, int first) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, padded.height() - first - band.height(),
                            band.width(), band.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                            band.constBits());
        },
        cancelled);
    // Done before the window's context draws it.
    glFinish();
    glBindTexture(GL_TEXTURE_2D, 0);
    made.failure = whole || cancelled ? uploadFailure(padded) : Why::outOfMemory(padded);
    return made;
}

// The reader knows the size before it decodes: the storage is made meanwhile, on the
// texture's thread, as step 5 would make it.
void ImageQuadViewer::prepareTexture(const QSize &padded)
{
    textures.prepare(padded, [padded] {
        clearGlErrors();
        GLuint made = newTexture(padded);
        glBindTexture(GL_TEXTURE_2D, 0);
        // One that failed is made again, and fails, with the pixels.
        if (!uploadFailure(padded).isEmpty()) {
            glDeleteTextures(1, &made);
            made = 0;
        }
        return made;
    });
}

// The texture made, back on the GUI thread: it replaces the quad's.
bool ImageQuadViewer::showTexture(const QString &path, const MadeTexture &made)
{
    if (!made.failure.isEmpty()) {
        reportFailure(*this, path, made.failure);
        return false;
    }

    // The new texture object takes the place of the one on the quad, and its parameters;
    // the old one goes, with every mipmap level, its memory given back on the thread.
    GLint shown = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &shown);
    bindInItsPlace(made.texture);
    textures.deleteTexture(GLuint(shown));

    // 6. The proportions: only now that the texture holds the new picture.
    const QSize size = made.picture;
    const QSize padded = made.padded;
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
