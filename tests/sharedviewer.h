#ifndef SHAREDVIEWER_H
#define SHAREDVIEWER_H

#include "dialoganswer.h"
#include "viewerprobe.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

// What every test program of the viewer shares: a folder of its own, which is the working
// folder where its dialog opens; one viewer, started as the
// program starts it, through its first dialog; and the files its tests write there.
class SharedViewer
{
protected:
    // For initTestCase().
    bool startSharedViewer()
    {
        if (!folder.isValid() || !QDir::setCurrent(folder.path()))
            return false;
        viewer = startViewer(QString());
        return viewer != nullptr;
    }

    // A viewer of its own, once its window shows and its first dialog has been answered
    // with the file given, or cancelled.
    template <typename Viewer = ViewerProbe>
    std::unique_ptr<Viewer> startViewer(const QString &firstImage, DialogSeen *seen = nullptr)
    {
        return startedViewer<Viewer>(firstImage, QSize(400, 300), seen);
    }

    // Loads a picture into the shared viewer, through its dialog.
    void load(const QString &path)
    {
        DialogAnswer answer(path);
        viewer->loadImage();
    }

    // A picture whose orientation shows: green, with a red block at its top-left corner.
    QString card(const QSize &size)
    {
        const QString path =
            folder.filePath(QString("card-%1x%2.png").arg(size.width()).arg(size.height()));
        if (!QFile::exists(path)) {
            QImage image(size, QImage::Format_RGB32);
            image.fill(Qt::green);
            const QSize block((size.width() + 7) / 8, (size.height() + 7) / 8);
            for (int y = 0; y < block.height(); ++y)
                for (int x = 0; x < block.width(); ++x)
                    image.setPixel(x, y, qRgb(255, 0, 0));
            image.save(path);
        }
        return path;
    }

    QString writeFile(const QString &name, const QByteArray &contents)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(contents);
        return path;
    }

    QString writeImage(const QString &name, const QImage &image, const char *format = nullptr,
                       int quality = -1)
    {
        const QString path = folder.filePath(name);
        image.save(path, format, quality);
        return path;
    }

    // A file of the tests' own format whose decoder takes its time ("slow": reads the file
    // on, "busy": computes) and then goes on as the kind given. Sized for a read of 16 KiB,
    // the toolkit's buffer, at each tenth of a second, so that each moves the file's offset
    // on.
    QString slowPicture(const QString &how, int seconds, const QString &then)
    {
        const QString name = QString("%1-%2-%3.faulty").arg(how).arg(seconds).arg(then);
        const QByteArray line =
            QString("FAULTY %1 %2 %3\n").arg(how).arg(seconds).arg(then).toLatin1();
        return writeFile(name, line + QByteArray(10 * seconds * (16 << 10), ' '));
    }

    // Straight down the z axis: the quad faces the camera squarely; or turned about an axis
    // through the quad's middle, the vertical one unless another is given.
    static void placeCamera(ViewerProbe &viewer, double distance = 5.0, double turn = 0.0,
                            const qglviewer::Vec &axis = qglviewer::Vec(0.0, 1.0, 0.0))
    {
        qglviewer::Camera *camera = viewer.camera();
        camera->setType(qglviewer::Camera::PERSPECTIVE);
        const qglviewer::Quaternion turned(axis, turn);
        const qglviewer::Vec position = turned.rotate(qglviewer::Vec(0.0, 0.0, distance));
        camera->setPosition(position);
        camera->setUpVector(turned.rotate(qglviewer::Vec(0.0, 1.0, 0.0)));
        camera->setViewDirection(-position);
        camera->setFieldOfView(M_PI / 4.0);
    }

    QTemporaryDir folder;
    std::unique_ptr<ViewerProbe> viewer;
};

inline QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

#endif
