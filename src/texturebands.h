#ifndef TEXTUREBANDS_H
#define TEXTUREBANDS_H

#include <QImage>
#include <QVector>

#include <functional>

// The load's big steps on several cores. A big picture's load is mostly the first touch of
// fresh memory, a page fault for every 4 KiB, and one core alone takes most of a second
// for the canvases of a 48 megapixel photo; several cores share those faults.

// An ARGB32 canvas of that size whose memory is already touched, by up to four threads;
// a null image when memory cannot hold it.
QImage freshCanvas(const QSize &size);

// The picture at the top-left of an ARGB32 canvas of the padded size and transparent black
// beside and below it, as picture.copy(0, 0, width, height) makes it. Copied into canvas
// when that is one of this size, else into a new one; a null image when memory cannot hold
// it.
QImage paddedCopy(const QImage &picture, const QSize &padded, QImage canvas = QImage());

// One band of the texture: its rows, converted for OpenGL, and where they go.
struct TextureBand
{
    int y;         // the texture's row of the band's first one, counted from the bottom
    QImage pixels; // RGBA bytes, rows from the bottom up
};

// The canvas converted by convert (QGLWidget::convertToGLFormat, say) in that many bands at
// once, or for 0 one per core; a small canvas goes in fewer. The bands together make what one
// conversion of the whole canvas makes; none when memory cannot hold them. The canvas is
// used up: unless another image shares its pixels, each band's memory goes back to the
// system once it is converted, and reads as zeros after (so never hand in an image made
// on memory that the caller keeps). Each band's converted pixels go back to the system in
// turn when the band's last copy goes: convert returns an image of its own memory.
QVector<TextureBand> convertInBands(QImage canvas,
                                   const std::function<QImage(const QImage &)> &convert,
                                   int bands = 0);

#endif
