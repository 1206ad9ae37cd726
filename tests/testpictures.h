#ifndef TESTPICTURES_H
#define TESTPICTURES_H

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QSize>

// Pictures that tests of more than one part of the viewer make.

inline QByteArray encoded(const QImage &image, const char *format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// A 256x256 photo with a red corner at its top-left.
inline QByteArray photoJpeg()
{
    QImage photo(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            photo.setPixel(x, y, x < 32 && y < 32 ? qRgb(255, 0, 0) : qRgb(x, x ^ y, y));
    return encoded(photo, "JPEG");
}

// A GIF of two 1x1 frames, red then blue, in a two-colour palette.
inline QByteArray twoFrameGif()
{
    const QByteArray frame = QByteArray::fromHex("2c000000000100010000"); // at 0,0, 1x1
    return QByteArray("GIF89a") + QByteArray::fromHex("0100" "0100" "800000" "ff0000" "0000ff")
         + frame + QByteArray::fromHex("0202440100") // index 0
         + frame + QByteArray::fromHex("02024c0100") // index 1
         + ";";
}

// Photo-like pixels: smooth colours with fine noise, which JPEG cannot squeeze away, and
// with see-through ones every alpha when asked; the same every time.
inline QImage photoLike(const QSize &size, bool withAlpha = false)
{
    QImage image(size, QImage::Format_ARGB32);
    quint32 noise = 12345;
    for (int y = 0; y < size.height(); ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = int(noise >> 28);
            row[x] = qRgba((x * 255 / size.width() + grain) & 0xFF,
                           (y * 255 / size.height() + grain) & 0xFF, ((x + y) / 4 + grain) & 0xFF,
                           withAlpha ? int(noise >> 24) : 255);
        }
    }
    return image;
}

// Every pixel its own colour, hues far apart: a texel copied from the wrong place shows.
inline QImage patchwork(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    const int count = size.width() * size.height();
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, QColor::fromHsv(360 * (y * size.width() + x) / count, 255, 255)
                                     .rgb());
    return image;
}

#endif
