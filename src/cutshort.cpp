#include "cutshort.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace {

// A JPEG ends with its end-of-image marker. Each segment before it gives its length, and
// the coded data after a start of scan runs up to the next marker that is not a restart.
bool jpegCutShort(const uchar *bytes, qint64 size)
{
    qint64 at = 2; // past the start of image
    while (at < size) {
        const auto *mark =
            static_cast<const uchar *>(std::memchr(bytes + at, 0xFF, size_t(size - at)));
        if (!mark || mark + 1 == bytes + size)
            return true;
        at = mark - bytes + 1;
        const uchar marker = bytes[at];
        // A fill byte, the coded data's own 0xFF, a restart: no segment of their own.
        if (marker == 0xFF || marker == 0x00 || marker == 0x01
            || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0xD9)
            return false;
        ++at;
        if (at + 2 <= size)
            at += qFromBigEndian<quint16>(bytes + at);
    }
    return true;
}

// A GIF's first picture, the one shown, ends with the empty block after its data; the
// blocks before it (a palette, extensions) say how long they are. A file cut in a later
// frame shows its first whole.
bool gifCutShort(const uchar *bytes, qint64 size)
{
    const auto palette = [](uchar flags) { return flags & 0x80 ? 3 << ((flags & 7) + 1) : 0; };
    // Past the header, the screen's size and flags, and the palette those give.
    qint64 at = size > 13 ? 13 + palette(bytes[10]) : size;
    const auto skipBlocks = [&] {
        while (at < size && bytes[at] != 0)
            at += 1 + bytes[at];
        ++at; // the empty block
    };
    while (at < size) {
        if (bytes[at] == 0x21) { // an extension: its label, then its blocks
            at += 2;
            skipBlocks();
        } else if (bytes[at] == 0x2C) { // a picture: where and how large, then its data
            if (at + 10 > size)
                return true;
            at += 10 + palette(bytes[at + 9]) + 1; // and the data's first code size
            skipBlocks();
            return at > size;
        } else {
            return false; // the trailer, or what the decoder makes its own sense of
        }
    }
    return true;
}

// The bytes that a BMP's header says it takes, or 0 where the header alone does not tell
// (run-length coded rows).
qint64 bmpLength(const uchar *bytes, qint64 size)
{
    if (size < 34 || std::memcmp(bytes, "BM", 2) != 0)
        return 0;
    const qint64 pixelsAt = qFromLittleEndian<quint32>(bytes + 10);
    const quint32 infoSize = qFromLittleEndian<quint32>(bytes + 14);
    qint64 width, height, bits;
    quint32 coding = 0; // uncompressed
    if (infoSize == 12) { // OS/2's header
        width = qFromLittleEndian<quint16>(bytes + 18);
        height = qFromLittleEndian<quint16>(bytes + 20);
        bits = qFromLittleEndian<quint16>(bytes + 24);
    } else {
        width = qFromLittleEndian<qint32>(bytes + 18);
        height = qAbs(qint64(qFromLittleEndian<qint32>(bytes + 22))); // below 0: top-down
        bits = qFromLittleEndian<quint16>(bytes + 28);
        coding = qFromLittleEndian<quint32>(bytes + 30);
    }
    const bool uncompressed = coding == 0 || coding == 3 || coding == 6; // or with bit masks
    if (!uncompressed || width <= 0)
        return 0;
    const qint64 rowBytes = (width * bits + 31) / 32 * 4;
    return pixelsAt + rowBytes * height;
}

qint64 tgaLength(const uchar *bytes, qint64 size)
{
    if (size < 18)
        return 0;
    const int type = bytes[2];
    if (type != 1 && type != 2 && type != 3) // palette, true colour, grey; not run-length coded
        return 0;
    const qint64 palette = qint64(qFromLittleEndian<quint16>(bytes + 5)) * ((bytes[7] + 7) / 8);
    const qint64 pixels = qint64(qFromLittleEndian<quint16>(bytes + 12))
                        * qFromLittleEndian<quint16>(bytes + 14) * ((bytes[16] + 7) / 8);
    return 18 + bytes[0] + palette + pixels;
}

} // namespace

bool cutShort(QFile &file, const QByteArray &format)
{
    const bool jpeg = format == "jpeg" || format == "jpg";
    if (!jpeg && format != "gif" && format != "bmp" && format != "tga")
        return false;
    const qint64 size = file.size();
    const uchar *bytes = size > 0 ? file.map(0, size) : nullptr;
    if (!bytes)
        return false;
    const bool cut = jpeg              ? jpegCutShort(bytes, size)
                   : format == "gif" ? gifCutShort(bytes, size)
                   : format == "bmp" ? size < bmpLength(bytes, size)
                                     : size < tgaLength(bytes, size);
    file.unmap(const_cast<uchar *>(bytes));
    return cut;
}
