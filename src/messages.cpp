#include "messages.h"

#include <QGLViewer/qglviewer.h>
#include <QSize>

#include <iostream>

// How long the window shows why a file did not load, in milliseconds.
static const int failureShownFor = 5000;

void reportLoading(const QString &path, const QSize &size)
{
    std::cout << "Loading " << path.toLocal8Bit().constData() << ", " << size.width() << "x"
              << size.height() << " pixels" << std::endl;
}

void reportScaling(const QSize &shown, int largest)
{
    std::cout << "Image scaled to " << shown.width() << "x" << shown.height()
              << " pixels, within OpenGL's largest texture of " << largest << "x" << largest
              << std::endl;
}

void reportPadding(const QSize &padded)
{
    std::cout << "Image size set to " << padded.width() << "x" << padded.height() << " pixels"
              << std::endl;
}

void reportFailure(QGLViewer &viewer, const QString &path, const QString &reason)
{
    const QString text = "Unable to load " + path + ", " + reason;
    std::cerr << text.toLocal8Bit().constData() << std::endl;
    viewer.displayMessage(text, failureShownFor);
}

void reportDamage(QGLViewer &viewer, const QString &path)
{
    const QString text = "Damaged file " + path + ", the picture is incomplete";
    std::cerr << text.toLocal8Bit().constData() << std::endl;
    viewer.displayMessage(text, failureShownFor);
}

const char *const Why::unsupported = "unsupported file format";
const char *const Why::noSuchFile = "no such file";
const char *const Why::unreadable = "the file cannot be read (no permission)";
const char *const Why::notAFile = "it is not a file";
const char *const Why::empty = "the file is empty";
const char *const Why::damaged = "the file is damaged";
const char *const Why::crashed = "its decoder crashed";
const char *const Why::malformedReply = "the picture reader's answer was malformed";
const char *const Why::outOfReaderMemory = "its decoder needed more memory than it may use";
const char *const Why::readerMissing = "the picture reader pictaquad-reader could not be started";

QString Why::tookTooLong(int seconds)
{
    return QString("its decoder took longer than %1 seconds").arg(seconds);
}

static QString sized(const char *text, const QSize &padded)
{
    return QString(text).arg(padded.width()).arg(padded.height());
}

QString Why::textureTooLarge(qint64 paddedWidth, qint64 paddedHeight, int largest)
{
    return QString("its %1x%2 texture exceeds OpenGL's largest of %3x%3")
        .arg(paddedWidth)
        .arg(paddedHeight)
        .arg(largest);
}

QString Why::tooLargeToDecode(const QSize &size)
{
    return QString("its %1x%2 pixels need more memory than the picture reader may use, even "
                   "to show them smaller")
        .arg(size.width())
        .arg(size.height());
}

QString Why::textureTooLargeForMemory(const QSize &padded, int largest)
{
    return sized("OpenGL cannot hold its %1x%2 texture (sides up to %3)", padded).arg(largest);
}

QString Why::outOfMemory(const QSize &padded)
{
    return sized("not enough memory for its %1x%2 texture", padded);
}

QString Why::glOutOfMemory(const QSize &padded)
{
    return sized("OpenGL ran out of memory for its %1x%2 texture", padded);
}

QString Why::glRefused(const QSize &padded)
{
    return sized("OpenGL refused its %1x%2 texture", padded);
}
