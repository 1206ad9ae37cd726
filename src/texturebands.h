#ifndef TEXTUREBANDS_H
#define TEXTUREBANDS_H

#include <QImage>
#include <QSize>

#include <atomic>
#include <functional>

// A big texture made band by band, a few rows at a time: each band is made on one of up to
// eight cores while the bands made before it are uploaded, and a few buffers of a band's
// size serve them all, so that no whole canvas is ever made. A band small enough for a
// core's cache is made and uploaded before it leaves it.

// The rows of a band for a texture of that size: about 2 MiB of them, small enough for a
// core's cache, and for a small texture fewer, so that the buffers take no more than a
// sixteenth of its bytes.
int bandRowsFor(const QSize &texture);

// Makes the texture of that size in bands of rows rows (the last one maybe shorter), the
// top band of the canvas first: make(band, first) fills an ARGB32 band with the texels of
// the canvas's rows first to first + band.height() - 1, several bands at once on other
// threads; upload(band, first) then takes each in turn here, in the order of the canvas's
// rows. The rows from filled on are all transparent black: they are uploaded from one
// zeroed band, without make. False when memory cannot hold the buffers, or when cancelled
// comes true, checked between bands.
bool inBands(const QSize &size, int rows, int filled,
             const std::function<void(QImage &band, int first)> &make,
             const std::function<void(const QImage &band, int first)> &upload,
             const std::atomic<bool> &cancelled);

#endif
