#ifndef READERREPLY_H
#define READERREPLY_H

#include <QtGlobal>

// What the picture reader sends back to the viewer through its pipe: first the size of the
// pixels to come, before it decodes them, so that the viewer can make room meanwhile; then,
// once they are written or the read has failed, the header. The pixels of a picture are in
// the shared memory that the viewer handed over: exactly width x height pixels in
// QImage::Format_ARGB32, row after row with no gaps. Both ends are built together, so the
// messages travel in the machine's own byte order.
namespace ReaderReply {

enum class Outcome : qint32 {
    Picture,
    NoSuchFile,
    Unreadable,   // no permission to read it
    NotAFile,     // a folder, a device, a pipe
    Empty,
    Damaged,      // the decoder found the data broken
    Unsupported,  // no image format that the toolkit reads here
    TooLarge,     // too large to decode within the memory budget, even to scale it down
    OutOfMemory,  // decoding it needs more than the reader's memory budget
    NeedsProgram, // its decoder must run another program, which the reader may not
};

enum Flag : qint32 {
    Incomplete = 1, // the decoder warned on the way, or the file was cut short: the picture
                    // shows what came
};

// Sent first, on every way out: the size from the file's header, as the pixels will come,
// or 0 x 0 where the header does not tell it. A hint: the header's own size is the one
// that counts.
struct Size
{
    char magic[8];
    qint32 width;
    qint32 height;
};

constexpr char sizeMagic[8] = {'P', 'Q', 'S', 'I', 'Z', 'E', '0', '1'};

struct Header
{
    char magic[8];
    qint32 outcome;
    qint32 flags;
    qint32 fileWidth;  // the picture's own size, upright, as far as it is known
    qint32 fileHeight;
    qint32 width;      // the pixels that follow, scaled down from the picture's own size
    qint32 height;     // when its padded texture would exceed the largest side; a vector
                       // picture may be drawn larger
    qint32 peakMiB;    // the reader's own peak of resident memory, where the system tells
};

constexpr char magic[8] = {'P', 'Q', 'R', 'E', 'P', 'L', 'Y', '1'};

} // namespace ReaderReply

#endif
