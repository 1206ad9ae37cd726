#ifndef FRAMEPIXELS_H
#define FRAMEPIXELS_H

#include <QColor>
#include <QImage>
#include <QRect>
#include <QRectF>

// What the pixels of a frame, or of a texture, show.

// Each channel, alpha too, within the tolerance.
inline bool sameColour(QRgb shown, QRgb expected, int tolerance)
{
    return qAbs(qRed(shown) - qRed(expected)) <= tolerance
        && qAbs(qGreen(shown) - qGreen(expected)) <= tolerance
        && qAbs(qBlue(shown) - qBlue(expected)) <= tolerance
        && qAbs(qAlpha(shown) - qAlpha(expected)) <= tolerance;
}

// The frame's pixels, sorted by what they show.
enum class Seen { Background, Canvas, Red, Green, Other };

inline Seen classify(QRgb pixel, QRgb background)
{
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    if (qAbs(r - qRed(background)) < 8 && qAbs(g - qGreen(background)) < 8
        && qAbs(b - qBlue(background)) < 8)
        return Seen::Background;
    if (r < 24 && g < 24 && b < 24)
        return Seen::Canvas;
    if (r > 160 && g < 60 && b < 60)
        return Seen::Red;
    if (g > 160 && r < 60 && b < 60)
        return Seen::Green;
    return Seen::Other;
}

// The smallest rectangle holding every pixel that is not the background.
inline QRect drawnArea(const QImage &frame, QRgb background)
{
    QRect area;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (classify(frame.pixel(x, y), background) != Seen::Background)
                area |= QRect(x, y, 1, 1);
    return area;
}

// Whether the area found lies where expected, to a pixel and a half.
inline bool closeTo(const QRect &found, const QRectF &expected)
{
    const double slack = 1.5;
    return qAbs(found.left() - expected.left()) <= slack
        && qAbs(found.right() + 1 - expected.right()) <= slack
        && qAbs(found.top() - expected.top()) <= slack
        && qAbs(found.bottom() + 1 - expected.bottom()) <= slack;
}

#endif
