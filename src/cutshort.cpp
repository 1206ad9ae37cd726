#include "cutshort.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace {

// A JPEG ends with its end-of-image marker. Each segment before it gives its length, and
// the coded data after a start of scan runs up to the next marker that is not a restart.
bool jpegCutShort(QFile &file)
{
    const qint64 size = file.size();
    const uchar *bytes = file.map(0, size);
    if (!bytes)
        return false;
    bool ended = false;
    qint64 at = 2; // past the start of image
    while (at < size && !ended) {
        const auto *mark =
            static_cast<const uchar *>(std::memchr(bytes + at, 0xFF, size_t(size - at)));
        if (!mark || mark + 1 == bytes + size)
            break;
        at = mark - bytes + 1;
        const uchar marker = bytes[at];
        // A fill byte, the coded data's own 0xFF, a restart: no segment of their own.
        if (marker == 0xFF || marker == 0x00 || marker == 0x01
            || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        ++at;
        ended = marker == 0xD9;
        if (!ended && at + 2 <= size)
            at += qFromBigEndian<quint16>(bytes + at);
    }
    file.unmap(const_cast<uchar *>(bytes));
    return !ended;
}

// The bytes that the file's header says the picture takes, or 0 where the header alone
// does not tell (run-length coded rows).
qint64 bmpLength(const QByteArray &header)
{
    if (header.size() < 30 || !header.startsWith("BM"))
        return 0;
    const auto *bytes = reinterpret_cast<const uchar *>(header.constData());
    const qint64 pixelsAt = qFromLittleEndian<quint32>(bytes + 10);
    const quint32 infoSize = qFromLittleEndian<quint32>(bytes + 14);
    qint64 width, height, bits;
    quint32 coding = 0; // uncompressed
    if (infoSize == 12) { // OS/2's header
        width = qFromLittleEndian<quint16>(bytes + 18);
        height = qFromLittleEndian<quint16>(bytes + 20);
        bits = qFromLittleEndian<quint16>(bytes + 24);
    } else {
        if (header.size() < 34)
            return 0;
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

qint64 tgaLength(const QByteArray &header)
{
    if (header.size() < 18)
        return 0;
    const auto *bytes = reinterpret_cast<const uchar *>(header.constData());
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
    if (format == "jpeg" || format == "jpg")
        return jpegCutShort(file);
    if (format != "bmp" && format != "tga")
        return false;
    if (!file.seek(0))
        return false;
    const QByteArray header = file.read(34);
    const qint64 length = format == "bmp" ? bmpLength(header) : tgaLength(header);
    return file.size() < length;
}
