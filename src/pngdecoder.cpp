#include "pngdecoder.h"

#include <QColorSpace>
#include <QIODevice>
#include <QtEndian>

#include <csetjmp>
#include <png.h>
#include <zlib.h>

namespace {

const QByteArray signature("\x89PNG\r\n\x1a\n", 8);

// What comes before the pixels and says how to read them: the header, and the chunks that
// bear on the colours (palette, colour key, gamma, chromaticities, sRGB, a profile).
struct Chunks
{
    QByteArray header; // IHDR's data
    QByteArray colours; // those chunks, whole, as the file has them
    bool colourKey = false;
};

Chunks chunksBeforePixels(QIODevice &file)
{
    static const QByteArrayList colourChunks{"PLTE", "tRNS", "gAMA", "cHRM", "sRGB", "iCCP"};
    Chunks found;
    const qint64 start = file.pos();
    if (!file.seek(0) || file.read(signature.size()) != signature) {
        file.seek(start);
        return found;
    }
    for (;;) {
        const QByteArray lengthAndType = file.read(8);
        if (lengthAndType.size() < 8)
            break;
        const qint64 length = qFromBigEndian<quint32>(lengthAndType.constData());
        const QByteArray type = lengthAndType.mid(4);
        if (type == "IDAT" || length + 4 > file.size() - file.pos())
            break;
        if (type == "IHDR") {
            found.header = file.read(length);
            file.read(4);
        } else if (colourChunks.contains(type)) {
            found.colours += lengthAndType + file.read(length + 4);
            found.colourKey = found.colourKey || type == "tRNS";
        } else if (!file.seek(file.pos() + length + 4)) {
            break;
        }
    }
    file.seek(start);
    return found;
}

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray chunk(const QByteArray &type, const QByteArray &data)
{
    const QByteArray typed = type + data;
    const auto *bytes = reinterpret_cast<const Bytef *>(typed.constData());
    const uLong crc = crc32(0, bytes, uInt(typed.size()));
    return bigEndian(quint32(data.size())) + typed + bigEndian(quint32(crc));
}

// The colour space that the toolkit's own decoder makes of the chunks, so that a picture
// read here shows the colours that it would show: read from one pixel that has them.
QColorSpace toolkitsColourSpace(const Chunks &chunks)
{
    if (chunks.colours.isEmpty() || chunks.header.size() != 13)
        return QColorSpace();
    QByteArray header = chunks.header;
    header.replace(0, 8, bigEndian(1) + bigEndian(1));
    header[12] = 0; // not interlaced
    const int depth = quint8(header[8]);
    const int channels[] = {1, 0, 3, 1, 2, 0, 4}; // by colour type: grey, RGB, palette, ...
    const int colourType = quint8(header[9]);
    const int bits = colourType < 7 ? depth * channels[colourType] : 8;
    const QByteArray row(1 + (bits + 7) / 8, '\0'); // its filter type, then the pixel
    QByteArray pixels(int(compressBound(uLong(row.size()))), '\0');
    uLongf packed = uLongf(pixels.size());
    compress(reinterpret_cast<Bytef *>(pixels.data()), &packed,
             reinterpret_cast<const Bytef *>(row.constData()), uLong(row.size()));
    pixels.resize(int(packed));
    const QByteArray onePixel = signature + chunk("IHDR", header) + chunks.colours
                              + chunk("IDAT", pixels) + chunk("IEND", QByteArray());
    return QImage::fromData(onePixel, "PNG").colorSpace();
}

// The decoding's state, apart from the function that libpng's errors jump back into.
struct Decoding
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    QImage image;
    int rowsRead = 0;
    bool ended = false;
};

[[noreturn]] void stop(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void goOn(png_structp, png_const_charp) {}

void headerRead(png_structp png, png_infop info)
{
    auto *decoding = static_cast<Decoding *>(png_get_progressive_ptr(png));
    const int depth = png_get_bit_depth(png, info);
    const int colourType = png_get_color_type(png, info);
    // A palette, grey of fewer than 8 bits and a colour key become 8-bit samples and alpha:
    // libpng compares a 16-bit key with the 16-bit samples.
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    if (!(colourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_add_alpha(png, depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    if (depth == 16 && Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        png_set_swap(png); // QImage keeps 16-bit samples in the machine's order
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const QSize size(int(png_get_image_width(png, info)), int(png_get_image_height(png, info)));
    decoding->image = QImage(size, depth == 16 ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    if (decoding->image.isNull())
        png_error(png, "no memory for the picture");
    decoding->image.fill(0);
}

// Interlaced, a row comes once in each pass, with the pixels of that pass.
void rowRead(png_structp png, png_bytep row, png_uint_32 y, int)
{
    auto *decoding = static_cast<Decoding *>(png_get_progressive_ptr(png));
    if (!row || int(y) >= decoding->image.height())
        return;
    png_progressive_combine_row(png, decoding->image.scanLine(int(y)), row);
    ++decoding->rowsRead;
}

void endRead(png_structp png, png_infop)
{
    static_cast<Decoding *>(png_get_progressive_ptr(png))->ended = true;
}

// The file's bytes handed to libpng as they come, as a browser does: the rows that came
// before the file ended, or before an error, which jumps back here, are decoded.
void decode(Decoding &decoding, QIODevice &file)
{
    if (setjmp(png_jmpbuf(decoding.png)))
        return;
    png_set_progressive_read_fn(decoding.png, &decoding, headerRead, rowRead, endRead);
    char bytes[1 << 16];
    qint64 got;
    while ((got = file.read(bytes, sizeof bytes)) > 0)
        png_process_data(decoding.png, decoding.info, reinterpret_cast<png_bytep>(bytes),
                         size_t(got));
}

} // namespace

bool PngDecoder::keyedDeepRgb(QIODevice &file)
{
    const Chunks chunks = chunksBeforePixels(file);
    return chunks.header.size() == 13 && quint8(chunks.header[8]) == 16
        && chunks.header[9] == PNG_COLOR_TYPE_RGB && chunks.colourKey;
}

PngDecoder::Rows PngDecoder::read(QIODevice &file)
{
    const Chunks chunks = chunksBeforePixels(file);
    Rows rows;
    if (chunks.header.isEmpty() || !file.seek(0))
        return rows;
    Decoding decoding;
    decoding.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, stop, goOn);
    if (decoding.png)
        decoding.info = png_create_info_struct(decoding.png);
    if (!decoding.info) {
        png_destroy_read_struct(&decoding.png, nullptr, nullptr);
        return rows;
    }
    decode(decoding, file);
    rows.complete = decoding.ended;
    png_destroy_read_struct(&decoding.png, &decoding.info, nullptr);
    if (decoding.rowsRead == 0)
        return rows;
    rows.image = std::move(decoding.image);
    rows.image.setColorSpace(toolkitsColourSpace(chunks));
    return rows;
}
