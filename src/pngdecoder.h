#ifndef PNGDECODER_H
#define PNGDECODER_H

#include <QImage>

class QIODevice;

// The PNG files that the toolkit's own decoder does not show as a browser does, read with
// libpng itself: 16-bit RGB with a colour key, whose 48-bit pixels the toolkit expands to
// 64 out of step, and files cut short, which it refuses whole.
namespace PngDecoder {

// Whether the file is a 16-bit RGB PNG with a colour key. The file is left where it was.
bool keyedDeepRgb(QIODevice &file);

struct Rows
{
    QImage image;          // null when not one row came
    bool complete = false; // the file went on to its end
};

// The picture as far as the file goes, read from its start: in RGBA8888, or RGBA64 where
// its samples have 16 bits, in the colour space that its chunks name, and transparent
// black where its rows did not come.
Rows read(QIODevice &file);

} // namespace PngDecoder

#endif
