#ifndef VIEWERPROBE_H
#define VIEWERPROBE_H

#include "busycursor.h"
#include "childprocesses.h"
#include "imagequadviewer.h"
#include "loadwait.h"

#include <QApplication>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QPoint>
#include <QSize>
#include <QTest>
#include <QUrl>
#include <QVector>

// The viewer as the program builds it, with a window onto what it keeps to itself.
class ViewerProbe : public ImageQuadViewer
{
public:
    using ImageQuadViewer::helpString;
    using ImageQuadViewer::helpWidget;
    using ImageQuadViewer::keyboardString;
    using ImageQuadViewer::mouseString;
    using ImageQuadViewer::quadCorner;
    using ImageQuadViewer::textures;

    // The viewer's own, but each returns once the load it began has ended, so that the
    // tests can look at what it did, and tells whether the picture changed.
    bool loadImage()
    {
        return loadAndWait(*this, [this] {
            ImageQuadViewer::loadImage();
            noteReaders();
        });
    }
    bool loadFile(const QString &path)
    {
        return loadAndWait(*this, [&] { startLoad(path); });
    }
    // Starts a load as a drop does, without waiting for its end.
    void startLoad(const QString &path)
    {
        ImageQuadViewer::loadFile(path);
        noteReaders();
    }
    // The child processes as the last load began, its reader among them; none when no
    // reader began to read.
    QSet<pid_t> readersSeen;
    void noteReaders() { readersSeen = loading() ? childProcesses() : QSet<pid_t>(); }

    bool busy() const { return showsBusyCursor(this); }

    float ratioValue() const { return ratio; }
    float uMaxValue() const { return uMax; }
    float vMaxValue() const { return vMax; }

    // What a load that changes nothing leaves as it was.
    struct Shown
    {
        QSize texture;
        float ratio, uMax, vMax;
        QString file; // the one the window names
        bool operator==(const Shown &other) const
        {
            return texture == other.texture && ratio == other.ratio && uMax == other.uMax
                && vMax == other.vMax && file == other.file;
        }
    };
    Shown shown() { return {textureSize(), ratio, uMax, vMax, windowFilePath()}; }

    // The size of the image that the context's current 2D texture holds, at a mipmap
    // level.
    QSize textureSize(int level = 0)
    {
        makeCurrent();
        GLint width = 0;
        GLint height = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
        doneCurrent();
        return QSize(width, height);
    }

    // The uploaded texture, the right way up: its top-left pixel is the picture's.
    QImage texture(int level = 0)
    {
        QImage texels(textureSize(level), QImage::Format_RGBA8888);
        makeCurrent();
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.bits());
        doneCurrent();
        return texels.mirrored();
    }

    // The uploaded texels that show the picture's pixels at these points, counted from its
    // top-left: the texture's rows are bottom-up. Read at once, for textures of a GiB.
    QVector<QRgb> texelsAt(const QVector<QPoint> &points)
    {
        const QSize size = textureSize();
        QVector<uchar> texels(qsizetype(size.width()) * size.height() * 4);
        makeCurrent();
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        doneCurrent();
        QVector<QRgb> found;
        for (const QPoint &point : points) {
            const uchar *texel = texels.constData()
                + (qsizetype(size.height() - 1 - point.y()) * size.width() + point.x()) * 4;
            found << qRgba(texel[0], texel[1], texel[2], texel[3]);
        }
        return found;
    }

    QRgb texelAt(int x, int y) { return texelsAt({QPoint(x, y)}).value(0); }

    int largestTexture()
    {
        makeCurrent();
        GLint largest = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
        doneCurrent();
        return largest;
    }

    // A failed load's message stays for seconds; the tests that do not look at it take
    // it away at once.
    void clearMessage() { QMetaObject::invokeMethod(this, "hideMessage"); }

    int frames = 0;

protected:
    void draw() override
    {
        ++frames;
        ImageQuadViewer::draw();
    }
};

// A file dropped in the middle of the viewer, as a file manager offers it for copying; true
// when the viewer took it.
inline bool dropFile(QWidget &viewer, const QString &path)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at(viewer.width() / 2, viewer.height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&viewer, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&viewer, &drop);
    return drop.isAccepted();
}

// For QCOMPARE's message.
inline char *toString(const ViewerProbe::Shown &shown)
{
    return QTest::toString(QString("%1x%2 texture, ratio %3, uMax %4, vMax %5, file %6")
                               .arg(shown.texture.width())
                               .arg(shown.texture.height())
                               .arg(shown.ratio)
                               .arg(shown.uMax)
                               .arg(shown.vMax)
                               .arg(shown.file));
}

#endif
