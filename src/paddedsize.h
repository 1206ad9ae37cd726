#ifndef PADDEDSIZE_H
#define PADDEDSIZE_H

#include <QSize>
#include <QtMath>

// The texture's side for a picture's side: the smallest power of two not less than it, as
// older OpenGL wants texture sides.
inline int paddedSide(int side)
{
    return side <= 1 ? 1 : int(qNextPowerOfTwo(quint32(side - 1)));
}

inline QSize paddedSize(const QSize &picture)
{
    return QSize(paddedSide(picture.width()), paddedSide(picture.height()));
}

// The longest side whose padded side is no longer than largest: the largest power of two
// not above it.
inline int longestUnpaddedSide(int largest)
{
    return paddedSide(largest + 1) / 2;
}

#endif
