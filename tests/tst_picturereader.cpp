// What the picture reader makes of files: every format, every way a file or its decoder
// fails and why, sizes past what OpenGL holds, memory, orientation and colours, pixels that
// a decoder never wrote, the clock; and the limits that the reader runs within.

#include "consolecapture.h"
#include "dialoganswer.h"
#include "framepixels.h"
#include "messages.h"
#include "openedasnobody.h"
#include "picturefolder.h"
#include "processmemory.h"
#include "readerlimits.h"
#include "refusedformats.h"
#include "sharedviewer.h"
#include "testpictures.h"

#include <QColorSpace>
#include <QDataStream>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QtTest>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define ZLIB_CONST // input that zlib only reads
#include <zlib.h>


// What goes wrong in a load besides the file itself.
enum class Trouble {
    None,
    CancelledAfterTyping, // the user types a name into the dialog, then cancels
    LittleMemory,         // the process's address space has little room left
    UploadRefused,        // OpenGL refuses the upload itself, after its size passed
    NoPermission,         // the file's permission bits keep the user out, root too
};
Q_DECLARE_METATYPE(Trouble)

// Leaves the process room for that many more bytes of address space, for as long as the
// object lives; no limit for 0.
class AddressSpaceLimit
{
public:
    explicit AddressSpaceLimit(qint64 room)
    {
        getrlimit(RLIMIT_AS, &old);
        if (room == 0)
            return;
        rlimit limited = old;
        limited.rlim_cur = rlim_t(memoryFigure("VmSize:") + room);
        setrlimit(RLIMIT_AS, &limited);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &old); }

private:
    rlimit old;
};

// A pixel buffer bound for unpacking in the context of the viewer's texture thread, for as
// long as the object lives: an upload then reads from that buffer, not from the pointer it
// is given, and OpenGL refuses it as out of bounds. Its proxy check reads no pixels and
// passes.
class UnpackBufferBound
{
public:
    explicit UnpackBufferBound(ViewerProbe *viewer) : viewer(viewer)
    {
        if (!viewer)
            return;
        viewer->textures.runAndWait([this] {
            QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
            gl->glGenBuffers(1, &buffer);
            gl->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
            gl->glBufferData(GL_PIXEL_UNPACK_BUFFER, 16, nullptr, GL_STREAM_DRAW);
        });
    }
    ~UnpackBufferBound()
    {
        if (!viewer)
            return;
        viewer->textures.runAndWait([this] {
            QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
            gl->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            gl->glDeleteBuffers(1, &buffer);
        });
    }
    UnpackBufferBound(const UnpackBufferBound &) = delete;
    UnpackBufferBound &operator=(const UnpackBufferBound &) = delete;

private:
    ViewerProbe *viewer;
    GLuint buffer = 0;
};

class TestPictureReader : public QObject, public SharedViewer
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void troubledLoadEndsCleanly_data();
    void troubledLoadEndsCleanly();
    void tooLargeIsRefusedBeforeDecoding_data();
    void tooLargeIsRefusedBeforeDecoding();
    void picturesPastTheLimitShowWhole_data();
    void picturesPastTheLimitShowWhole();
    void hugeJpegCostsLittleMemory_data();
    void hugeJpegCostsLittleMemory();
    void loadsGiveTheirMemoryBack();
    void loadsGiveTheirDescriptorsBack_data();
    void loadsGiveTheirDescriptorsBack();
    void loadsEveryKindOfPicture_data();
    void loadsEveryKindOfPicture();
    void photosShowUpright_data();
    void photosShowUpright();
    void unwrittenPixelsAreNeverTheViewersMemory_data();
    void unwrittenPixelsAreNeverTheViewersMemory();
    void decoderThatRunsAProgramSaysSo();
    void limitsAreWhatTheKernelOffers_data();
    void limitsAreWhatTheKernelOffers();
    void otherFilesStayUnread_data();
    void otherFilesStayUnread();
    void taggedColoursShowAsTagged_data();
    void taggedColoursShowAsTagged();
    void everyFormatShowsItsTrueColourTwinsColour_data();
    void everyFormatShowsItsTrueColourTwinsColour();
    void desktopEntryOffersWhatTheReaderReads();
    void unwrittenPixelsShowTheSameEveryTime_data();
    void unwrittenPixelsShowTheSameEveryTime();
    void readerAnswersAtEveryLargestSide_data();
    void readerAnswersAtEveryLargestSide();
    void scaledPictureBlendsItsPixels();
    void smallVectorPicturesAreDrawnLarge_data();
    void smallVectorPicturesAreDrawnLarge();
    void vectorPictureSaysTheSizeItIsDrawnAt();
    void colourKeysAreTransparent_data();
    void colourKeysAreTransparent();
    void cutFilesShowWhatCame_data();
    void cutFilesShowWhatCame();
    void wholeFilesAreWhole_data();
    void wholeFilesAreWhole();
    void unwrittenPixelsAreTransparentAtEverySize_data();
    void unwrittenPixelsAreTransparentAtEverySize();
    void lostFileIsNoPermissionProblem();
    void refusedFormatsAreNotOffered();

private:
    QString cornersJpeg(const QSize &size);
};

void TestPictureReader::initTestCase()
{
    QVERIFY(startSharedViewer());
}

void TestPictureReader::cleanup()
{
    viewer->clearMessage();
}

static QByteArray bigEndian(quint32 value)
{
    QByteArray bytes;
    QDataStream(&bytes, QIODevice::WriteOnly) << value;
    return bytes;
}

// A PNG chunk: its length, its type and data, and the checksum over type and data.
static QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    const QByteArray typed = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), typed.size());
    return bigEndian(data.size()) + typed + bigEndian(crc);
}

// The PNG's header chunk, rewritten to claim another size.
static QByteArray withClaimedSize(const QByteArray &png, quint32 width, quint32 height)
{
    const int header = 8; // after the signature
    const QByteArray data = bigEndian(width) + bigEndian(height) + png.mid(header + 16, 5);
    return png.left(header) + pngChunk("IHDR", data) + png.mid(header + 12 + 13);
}

// A PNG whose rows are all the same, of the colour type and bit depth given, with the
// chunks given before its pixels (a palette, gamma, chromaticities). Its rows of one
// pattern compress to next to nothing, so that a small file holds a picture of gigabytes.
static QByteArray uniformPng(const QSize &size, quint8 bitDepth, quint8 colourType,
                             const QByteArray &rowPixels, const QByteArray &chunks = QByteArray())
{
    const QByteArray row = QByteArray(1, '\0') + rowPixels; // the row's filter type first
    const int width = size.width(), height = size.height();
    QByteArray pixels;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_RLE);
    for (int y = 0; y < height; ++y) {
        stream.next_in = reinterpret_cast<const Bytef *>(row.constData());
        stream.avail_in = row.size();
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
            stream.avail_out = buffer.size();
            deflate(&stream, y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
            pixels.append(buffer.constData(), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    const QByteArray header = bigEndian(width) + bigEndian(height) + char(bitDepth)
                            + char(colourType) + QByteArray(3, '\0');
    return QByteArray("\x89PNG\r\n\x1a\n") + pngChunk("IHDR", header) + chunks
         + pngChunk("IDAT", pixels) + pngChunk("IEND", QByteArray());
}

// A black RGB PNG that truly is width x height pixels.
static QByteArray blackPng(int width, int height)
{
    return uniformPng(QSize(width, height), 8, 2, QByteArray(3 * width, '\0'));
}

// A small JPEG whose frame header claims another size.
static QByteArray jpegClaiming(quint16 width, quint16 height)
{
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::green);
    QByteArray jpeg = encoded(small, "JPEG");
    const int frame = jpeg.indexOf("\xff\xc0"); // marker, length, precision, height, width
    jpeg.replace(frame + 5, 4, bigEndian((quint32(height) << 16) | width));
    return jpeg;
}

// The JPEG with an Exif orientation tag: how a phone stores a photo taken held upright.
static QByteArray withOrientation(const QByteArray &jpeg, quint16 orientation)
{
    const QByteArray tiff = QByteArray("MM\0\x2a", 4) + bigEndian(8) // big-endian, IFD at 8
                          + QByteArray::fromHex("0001" "0112" "0003" "00000001") // 1 entry
                          + bigEndian(quint32(orientation) << 16) // a short, left-aligned
                          + bigEndian(0);                         // no further IFD
    const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff;
    const QByteArray length = bigEndian(2 + exif.size()).mid(2); // two bytes, itself included
    const QByteArray segment = QByteArray::fromHex("ffe1") + length + exif;
    return jpeg.left(2) + segment + jpeg.mid(2); // right after the start of image
}

// The picture's bits after a JPEG's 0xFF bytes get their 0x00, as the format wants.
class JpegBits
{
public:
    void write(quint32 bits, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            byte = (byte << 1) | ((bits >> i) & 1);
            if (++filled == 8)
                flush();
        }
    }
    QByteArray finished()
    {
        while (filled != 0)
            write(1, 1); // the last byte is padded with ones
        return bytes;
    }

private:
    void flush()
    {
        bytes += char(byte);
        if (byte == 0xFF)
            bytes += '\0';
        byte = 0;
        filled = 0;
    }

    QByteArray bytes;
    quint32 byte = 0;
    int filled = 0;
};

static QByteArray jpegSegment(quint8 marker, const QByteArray &data)
{
    return QByteArray("\xff") + char(marker) + bigEndian(2 + data.size()).mid(2) + data;
}

// A baseline JPEG of any size whose 8x8 blocks are each of one colour, colourAt() of the
// block's top-left pixel. Only each block's mean is coded, in a few bits, so that a small
// file that takes no time to write holds a picture of a gigapixel.
static QByteArray flatJpeg(const QSize &size, const std::function<QRgb(int x, int y)> &colourAt)
{
    // Quantisation 1: a block's DC coefficient is 8 x (its level - 128).
    const QByteArray quantisation = QByteArray(1, '\0') + QByteArray(64, '\1');
    const QByteArray frame = QByteArray::fromHex("08") + bigEndian(quint32(size.height()) << 16
                                                                    | size.width())
                           + QByteArray::fromHex("03" "011100" "021100" "031100");
    // The usual table for the DC differences; the AC table has one code, "0" for the end of
    // the block.
    const int dcLengths[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    QByteArray dcTable(1, '\0');
    for (int count : dcLengths)
        dcTable += char(count);
    for (int category = 0; category < 12; ++category)
        dcTable += char(category);
    const QByteArray acTable = QByteArray::fromHex("10" "01000000000000000000000000000000" "00");
    const QByteArray scan = QByteArray::fromHex("03" "0100" "0200" "0300" "003f00");

    // The canonical codes of the DC table, by category.
    quint32 codes[12];
    int lengths[12];
    quint32 code = 0;
    for (int length = 1, category = 0; length <= 16; ++length, code <<= 1) {
        for (int i = 0; i < dcLengths[length - 1]; ++i, ++code, ++category) {
            codes[category] = code;
            lengths[category] = length;
        }
    }

    JpegBits bits;
    int previous[3] = {0, 0, 0};
    for (int y = 0; y < size.height(); y += 8) {
        for (int x = 0; x < size.width(); x += 8) {
            const QRgb colour = colourAt(x, y);
            const double r = qRed(colour), g = qGreen(colour), b = qBlue(colour);
            const double levels[3] = {0.299 * r + 0.587 * g + 0.114 * b,
                                      128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
                                      128 + 0.5 * r - 0.418688 * g - 0.081312 * b};
            for (int component = 0; component < 3; ++component) {
                const int dc = 8 * (qRound(levels[component]) - 128);
                const int difference = dc - previous[component];
                previous[component] = dc;
                int category = 0;
                while ((qAbs(difference) >> category) != 0)
                    ++category;
                bits.write(codes[category], lengths[category]);
                bits.write(difference >= 0 ? difference : difference + (1 << category) - 1,
                           category);
                bits.write(0, 1); // end of block
            }
        }
    }
    return QByteArray("\xff\xd8") + jpegSegment(0xDB, quantisation) + jpegSegment(0xC0, frame)
         + jpegSegment(0xC4, dcTable) + jpegSegment(0xC4, acTable) + jpegSegment(0xDA, scan)
         + bits.finished() + QByteArray("\xff\xd9");
}

// Each corner in a colour of its own, an eighth of each side, on green: a picture that
// shows whole shows all four.
const QRgb topLeftColour = qRgb(255, 0, 0);

const QRgb topRightColour = qRgb(0, 0, 255);

const QRgb bottomLeftColour = qRgb(255, 255, 0);

const QRgb bottomRightColour = qRgb(255, 0, 255);

static std::function<QRgb(int, int)> corners(const QSize &size)
{
    return [size](int x, int y) {
        const bool left = x < size.width() / 8, right = x >= size.width() - size.width() / 8;
        const bool top = y < size.height() / 8, bottom = y >= size.height() - size.height() / 8;
        if (top && (left || right))
            return left ? topLeftColour : topRightColour;
        if (bottom && (left || right))
            return left ? bottomLeftColour : bottomRightColour;
        return qRgb(0, 255, 0);
    };
}

// A JPEG of corners() of that size, written once.
QString TestPictureReader::cornersJpeg(const QSize &size)
{
    const QString name = QString("corners-%1x%2.jpg").arg(size.width()).arg(size.height());
    if (QFile::exists(folder.filePath(name)))
        return folder.filePath(name);
    return writeFile(name, flatJpeg(size, corners(size)));
}

// An OpenRaster file (a zip of the layers and the merged picture), its entries stored as
// they are.
static QByteArray openRaster(const QImage &merged)
{
    const auto little = [](quint32 value, int bytes) {
        QByteArray field;
        for (int i = 0; i < bytes; ++i)
            field += char((value >> (8 * i)) & 0xFF);
        return field;
    };
    const QVector<QPair<QByteArray, QByteArray>> entries{
        {"mimetype", "image/openraster"},
        {"stack.xml", QString("<image w='%1' h='%2'><stack><layer src='mergedimage.png'/>"
                              "</stack></image>")
                          .arg(merged.width())
                          .arg(merged.height())
                          .toUtf8()},
        {"mergedimage.png", encoded(merged, "PNG")}};
    QByteArray zip, directory;
    for (const auto &entry : entries) {
        const quint32 crc = quint32(
            crc32(0, reinterpret_cast<const Bytef *>(entry.second.constData()), uInt(entry.second.size())));
        const QByteArray common = little(20, 2) + little(0, 2) + little(0, 2) + little(0, 4)
                                + little(crc, 4) + little(quint32(entry.second.size()), 4)
                                + little(quint32(entry.second.size()), 4)
                                + little(quint32(entry.first.size()), 2) + little(0, 2);
        directory += little(0x02014b50, 4) + little(20, 2) + common + little(0, 2) + little(0, 2)
                   + little(0, 2) + little(0, 4) + little(quint32(zip.size()), 4) + entry.first;
        zip += little(0x04034b50, 4) + common + entry.first + entry.second;
    }
    return zip + directory + little(0x06054b50, 4) + little(0, 2) + little(0, 2)
         + little(quint32(entries.size()), 2) + little(quint32(entries.size()), 2)
         + little(quint32(directory.size()), 4) + little(quint32(zip.size()), 4) + little(0, 2);
}

// A 4x2 TGA: its top row red then green, its bottom row blue, stored from the bottom up
// or from the top down as its header's origin bit says. Type 2 is plain BGR, 10 the same
// run-length coded, 1 indices into a palette.
static QByteArray twoRowTga(quint8 type, bool topDown)
{
    const QByteArray red("\x00\x00\xff", 3), green("\x00\xff\x00", 3), blue("\xff\x00\x00", 3);
    QByteArray top, bottom, palette;
    if (type == 1) {
        palette = red + green + blue;
        top = QByteArray::fromHex("00010101");
        bottom = QByteArray::fromHex("02020202");
    } else if (type == 10) {
        top = QByteArray::fromHex("00") + red + QByteArray::fromHex("82") + green;
        bottom = QByteArray::fromHex("83") + blue;
    } else {
        top = red + green + green + green;
        bottom = blue + blue + blue + blue;
    }
    const bool mapped = type == 1;
    QByteArray header = QByteArray(1, '\0') + char(mapped) + char(type); // no ID text
    // The palette's first entry, its length and its entries' bits.
    header += mapped ? QByteArray::fromHex("0000" "0300" "18") : QByteArray(5, '\0');
    header += QByteArray::fromHex("00000000" "0400" "0200"); // origin, width, height
    header += char(mapped ? 8 : 24);
    header += char(topDown ? 0x20 : 0x00);
    return header + palette + (topDown ? top + bottom : bottom + top);
}

void TestPictureReader::loadsEveryKindOfPicture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRgb>("topLeft");
    QTest::addColumn<bool>("incomplete");

    const QByteArray jpeg = photoJpeg();
    QTest::newRow("JPEG cut in half: the part that is there")
        << writeFile("cut.jpg", jpeg.left(jpeg.size() / 2)) << QSize(256, 256)
        << qRgb(255, 0, 0) << true;
    QTest::newRow("GIF: its first frame")
        << writeFile("frames.gif", twoFrameGif()) << QSize(1, 1) << qRgb(255, 0, 0) << false;

    QImage grey(3, 2, QImage::Format_Grayscale8);
    grey.fill(128);
    QTest::newRow("greyscale PNG")
        << writeImage("grey.png", grey) << QSize(3, 2) << qRgb(128, 128, 128) << false;

    QImage indexed(5, 3, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(0, 0, 255), qRgb(255, 255, 0)});
    indexed.fill(1);
    indexed.setPixel(0, 0, 0);
    QTest::newRow("indexed PNG")
        << writeImage("indexed.png", indexed) << QSize(5, 3) << qRgb(0, 0, 255) << false;

    QImage deep(3, 3, QImage::Format_RGBA64);
    deep.fill(QColor::fromRgba64(0xFFFF, 0x8080, 0x0000));
    const QString deepPath = writeImage("deep.png", deep);
    QCOMPARE(int(contentsOf(deepPath).at(24)), 16); // 16 bits a channel, really
    QTest::newRow("16-bit PNG") << deepPath << QSize(3, 3) << qRgb(255, 128, 0) << false;

    // Its decoder reads the zip from the file that the reader was handed open, with no name,
    // and the toolkit says so on the way: that is nothing against the picture.
    if (QImageReader::supportedImageFormats().contains("ora")) {
        QImage merged(4, 3, QImage::Format_RGB32);
        merged.fill(qRgb(0, 0, 255));
        QTest::newRow("OpenRaster: its merged picture")
            << writeFile("layers.ora", openRaster(merged)) << QSize(4, 3) << qRgb(0, 0, 255)
            << false;
    }

    // The suffix is a hint only: the bytes say what the file holds.
    QTest::newRow("PNG named .jpg")
        << writeFile("misnamed.jpg", contentsOf(deepPath)) << QSize(3, 3) << qRgb(255, 128, 0)
        << false;
    QTest::newRow("PNG with no suffix")
        << writeFile("unnamed", contentsOf(deepPath)) << QSize(3, 3) << qRgb(255, 128, 0)
        << false;

    QImage translucent(6, 2, QImage::Format_ARGB32);
    translucent.fill(qRgba(255, 0, 0, 128));
    QTest::newRow("PNG with alpha")
        << writeImage("translucent.png", translucent) << QSize(6, 2) << qRgba(255, 0, 0, 128)
        << false;

    // Damage in a chunk of metadata, after the pixels: the picture is whole all the same.
    const QByteArray whole = contentsOf(card(QSize(8, 8)));
    const QByteArray comment("Comment\0scanned in 1998", 23);
    const QByteArray brokenText = bigEndian(comment.size()) + "tEXt" + comment + bigEndian(0);
    const int end = whole.lastIndexOf("IEND") - 4;
    QTest::newRow("PNG with a broken text chunk after its pixels")
        << writeFile("broken-text.png", whole.left(end) + brokenText + whole.mid(end))
        << QSize(8, 8) << qRgb(255, 0, 0) << false;

    QVERIFY(QDir(folder.path()).mkpath(QString::fromUtf8("mes images d'été")));
    const QString named = QString::fromUtf8("mes images d'été/pétale ünïcode 写真.png");
    QFile::copy(card(QSize(8, 8)), folder.filePath(named));
    QTest::newRow("path with spaces and non-ASCII letters")
        << folder.filePath(named) << QSize(8, 8) << qRgb(255, 0, 0) << false;

    // TGA's header says where its first row goes: at the bottom unless its origin bit
    // says top.
    const struct
    {
        const char *name;
        quint8 type;
        bool topDown;
    } tgas[] = {{"TGA stored bottom-up", 2, false},
                {"TGA stored top-down", 2, true},
                {"TGA run-length coded, bottom-up", 10, false},
                {"TGA with a palette, bottom-up", 1, false}};
    for (const auto &tga : tgas)
        QTest::newRow(tga.name)
            << writeFile(QString("rows-%1-%2.tga").arg(tga.type).arg(tga.topDown),
                         twoRowTga(tga.type, tga.topDown))
            << QSize(4, 2) << qRgb(255, 0, 0) << false;

    // Today's formats, through the toolkit's image plugins; made at the best quality, so
    // that the lossy ones keep the corner's colour.
    const QImage picture = QImage(card(QSize(64, 48)));
    for (const char *format : {"webp", "tiff", "heic", "avif", "jxl"})
        QTest::newRow(format) << writeImage(QString("picture.") + format, picture, format, 100)
                              << QSize(64, 48) << qRgb(255, 0, 0) << false;
}

void TestPictureReader::loadsEveryKindOfPicture()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(QRgb, topLeft);
    QFETCH(bool, incomplete);
    if (!QFile::exists(path))
        QSKIP("the toolkit here cannot write that format (Debian: kimageformat-plugins, "
              "qt5-image-formats-plugins)");

    ConsoleCapture console;
    DialogAnswer answer(path);
    viewer->loadImage();

    QVERIFY(answer.seen.opened);
    QVERIFY(console.output().startsWith(
        QString("Loading %1, %2x%3 pixels\n").arg(path).arg(size.width()).arg(size.height())));
    QCOMPARE(console.errors(),
             incomplete ? QString("Damaged file %1, the picture is incomplete\n").arg(path)
                        : QString());
    QCOMPARE(viewer->uMaxValue() * viewer->textureSize().width(), float(size.width()));

    // The texture holds each colour multiplied by its alpha.
    const QRgb texel = viewer->texelAt(0, 0);
    const QRgb expected = qPremultiply(topLeft);
    QVERIFY2(sameColour(texel, expected, 2),
             qPrintable(QString("top-left texel %1, expected %2")
                            .arg(QColor::fromRgba(texel).name(QColor::HexArgb),
                                 QColor::fromRgba(expected).name(QColor::HexArgb))));
}

void TestPictureReader::photosShowUpright_data()
{
    QTest::addColumn<QString>("path");

    // Upright, the photo is 48x32 with a red corner at its top-left. The camera stores it
    // turned against the tag, which says how to turn it back.
    const QImage upright = QImage(card(QSize(48, 32)));
    const struct
    {
        const char *name;
        quint16 orientation;
        qreal stored; // degrees clockwise from upright
        bool mirrored; // then, left for right
        bool flipped;  // or top for bottom
    } photos[] = {{"orientation 1, upright", 1, 0, false, false},
                  {"orientation 2, mirrored", 2, 0, true, false},
                  {"orientation 3, upside down", 3, 180, false, false},
                  {"orientation 4, flipped", 4, 0, false, true},
                  {"orientation 5, turned left and flipped", 5, -90, false, true},
                  {"orientation 6, held upright, turned left", 6, -90, false, false},
                  {"orientation 7, turned left and mirrored", 7, -90, true, false},
                  {"orientation 8, held upright, turned right", 8, 90, false, false}};
    for (const auto &photo : photos) {
        const QImage stored = upright.transformed(QTransform().rotate(photo.stored))
                                  .mirrored(photo.mirrored, photo.flipped);
        QTest::newRow(photo.name) << writeFile(
            QString("photo-%1.jpg").arg(photo.orientation),
            withOrientation(encoded(stored, "JPEG"), photo.orientation));
    }
}

void TestPictureReader::photosShowUpright()
{
    QFETCH(QString, path);

    ConsoleCapture console;
    load(path);

    QCOMPARE(console.output(),
             QString("Loading %1, 48x32 pixels\nImage size set to 64x32 pixels\n").arg(path));
    const int tolerance = 40; // JPEG's own blur of the corner's edges
    QVERIFY(sameColour(viewer->texelAt(0, 0), qRgb(255, 0, 0), tolerance));
    QVERIFY(sameColour(viewer->texelAt(47, 0), qRgb(0, 255, 0), tolerance));
    QVERIFY(sameColour(viewer->texelAt(0, 31), qRgb(0, 255, 0), tolerance));
}

void TestPictureReader::taggedColoursShowAsTagged_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QRgb>("shown");

    // A profile whose red and green primaries are sRGB's green and red: its green is
    // sRGB's red.
    const QColorSpace swapped(QPointF(0.3127, 0.3290), QPointF(0.30, 0.60), QPointF(0.64, 0.33),
                              QPointF(0.15, 0.06), QColorSpace::TransferFunction::SRgb);
    const struct
    {
        const char *name;
        QColorSpace space;
        QRgb stored;
        QRgb shown;
    } profiles[] = {{"red and green swapped", swapped, qRgb(40, 200, 60), qRgb(200, 40, 60)},
                    {"Adobe RGB", QColorSpace::AdobeRgb, qRgb(201, 60, 40), qRgb(233, 57, 34)}};
    for (const auto &profile : profiles) {
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(profile.stored);
        picture.setColorSpace(profile.space);
        for (const char *format : {"png", "jpeg", "webp", "tiff"}) {
            const QString path = writeImage(QString("tagged-%1.%2").arg(profile.name, format),
                                            picture, format, 100);
            // Only where this format's writer embeds the profile.
            const bool tagged = QImage(path).colorSpace() == profile.space;
            QTest::newRow(qPrintable(QString("%1, %2").arg(format, profile.name)))
                << (tagged ? path : QString()) << profile.shown;
        }
    }
    QImage untagged(16, 16, QImage::Format_RGB32);
    untagged.fill(qRgb(201, 60, 40));
    QTest::newRow("png, untagged: taken as sRGB")
        << writeImage("untagged.png", untagged) << qRgb(201, 60, 40);
}

void TestPictureReader::taggedColoursShowAsTagged()
{
    QFETCH(QString, path);
    QFETCH(QRgb, shown);
    if (path.isEmpty())
        QSKIP("the toolkit here writes that format without the profile, or not at all");

    load(path);

    const QRgb texel = viewer->texelAt(8, 8);
    QVERIFY2(sameColour(texel, shown, 3), qPrintable(QString("%1 instead of %2")
                                                         .arg(QColor(texel).name(),
                                                              QColor(shown).name())));
}

void TestPictureReader::everyFormatShowsItsTrueColourTwinsColour_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("twin"); // the same picture in 8-bit RGB or RGBA

    // The gamma and chromaticities that ImageMagick writes into every PNG: a colour space
    // of their own, which the reader converts to sRGB.
    const QByteArray gamma = pngChunk("gAMA", bigEndian(45455))
                           + pngChunk("cHRM", QByteArray::fromHex("00007a26" "00008084"
                                                                  "0000fa00" "000080e8"
                                                                  "00007530" "0000ea60"
                                                                  "00003a98" "00001770"));
    const QSize size(16, 16);
    const auto png = [&](const QString &name, quint8 depth, quint8 type, const QByteArray &row,
                         const QByteArray &chunks) {
        return writeFile(name + ".png", uniformPng(size, depth, type, row, gamma + chunks));
    };
    const auto repeated = [&](const char *hex) {
        return QByteArray::fromHex(hex).repeated(size.width());
    };
    const QString rgb = png("twin-rgb", 8, 2, repeated("c83c28"), QByteArray());
    const QString rgba = png("twin-rgba", 8, 6, repeated("c83c28c8"), QByteArray());
    const QString grey = png("twin-grey", 8, 2, repeated("808080"), QByteArray());
    const QString greyAlpha = png("twin-grey-alpha", 8, 6, repeated("808080c8"), QByteArray());
    const QByteArray onlyColour = pngChunk("PLTE", QByteArray::fromHex("c83c28"));
    const QByteArray threeColours = pngChunk("PLTE", QByteArray::fromHex("ffffff000000c83c28"));

    QTest::newRow("palette of one colour, 1 bit a pixel, as ImageMagick writes it")
        << png("palette-1", 1, 3, QByteArray(2, '\0'), onlyColour) << rgb;
    QTest::newRow("palette of one colour, 1 bit a pixel, with its alpha")
        << png("palette-1-alpha", 1, 3, QByteArray(2, '\0'),
               onlyColour + pngChunk("tRNS", QByteArray::fromHex("c8")))
        << rgba;
    QTest::newRow("palette of three colours, 2 bits a pixel")
        << png("palette-2", 2, 3, QByteArray(4, '\xaa'), threeColours) << rgb;
    QTest::newRow("palette of three colours, 8 bits a pixel")
        << png("palette-8", 8, 3, QByteArray(16, '\2'), threeColours) << rgb;
    QTest::newRow("RGB, 16 bits a channel") << png("rgb-16", 16, 2, repeated("c8c83c3c2828"),
                                                   QByteArray())
                                            << rgb;
    QTest::newRow("RGBA, 16 bits a channel")
        << png("rgba-16", 16, 6, repeated("c8c83c3c2828c8c8"), QByteArray()) << rgba;
    QTest::newRow("grey, 8 bits") << png("grey-8", 8, 0, repeated("80"), QByteArray()) << grey;
    QTest::newRow("grey, 16 bits") << png("grey-16", 16, 0, repeated("8080"), QByteArray())
                                   << grey;
    QTest::newRow("grey with alpha, 8 bits")
        << png("grey-alpha-8", 8, 4, repeated("80c8"), QByteArray()) << greyAlpha;
}

void TestPictureReader::everyFormatShowsItsTrueColourTwinsColour()
{
    QFETCH(QString, path);
    QFETCH(QString, twin);

    load(twin);
    const QRgb expected = viewer->texelAt(8, 8);
    load(path);
    QCOMPARE(viewer->textureSize(), QSize(16, 16));
    const QRgb texel = viewer->texelAt(8, 8);
    QVERIFY2(sameColour(texel, expected, 2),
             qPrintable(QString("%1 instead of its twin's %2")
                            .arg(QColor::fromRgba(texel).name(QColor::HexArgb),
                                 QColor::fromRgba(expected).name(QColor::HexArgb))));
}

void TestPictureReader::desktopEntryOffersWhatTheReaderReads()
{
    // As the build made it, beside the tests.
    QFile entry(QCoreApplication::applicationDirPath() + "/pictaquad.desktop");
    QVERIFY2(entry.open(QIODevice::ReadOnly), qPrintable(entry.fileName()));
    QStringList offered;
    for (const QString &line : QString::fromUtf8(entry.readAll()).split('\n'))
        if (line.startsWith("MimeType="))
            offered = line.mid(9).split(';', Qt::SkipEmptyParts);

    // Every type that the toolkit's decoders read here, but the tests' own formats and those
    // that the reader always refuses.
    QStringList read;
    for (const QByteArray &type : QImageReader::supportedMimeTypes()) {
        const QByteArrayList formats = QImageReader::imageFormatsForMimeType(type);
        if (formats.isEmpty() || !std::all_of(formats.begin(), formats.end(), needsAProgram))
            read << QString::fromLatin1(type);
    }
    const QDir testFormats(qEnvironmentVariable("QT_PLUGIN_PATH") + "/imageformats");
    for (const QString &plugin : testFormats.entryList(QDir::Files)) {
        const QJsonObject metaData =
            QPluginLoader(testFormats.filePath(plugin)).metaData().value("MetaData").toObject();
        for (const QJsonValue &type : metaData.value("MimeTypes").toArray())
            read.removeAll(type.toString());
    }
    QVERIFY(read.contains("image/png"));
    const QSet<QString> readSet(read.begin(), read.end());
    const QSet<QString> offeredSet(offered.begin(), offered.end());
    QStringList unread = (offeredSet - readSet).values();
    QStringList unoffered = (readSet - offeredSet).values();
    unread.sort();
    unoffered.sort();
    QVERIFY2(unread.isEmpty() && unoffered.isEmpty() && offered.size() == offeredSet.size(),
             qPrintable("offered, not read: " + unread.join(' ')
                        + "; read, not offered: " + unoffered.join(' ')));
}

// The clock that the troubled loads run with, in seconds: they wait for it.
static const int shortClock = 1;

void TestPictureReader::troubledLoadEndsCleanly_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Trouble>("trouble");
    QTest::addColumn<QString>("output"); // a failure after the reading comes after its lines
    QTest::addColumn<QString>("reason"); // none: the picture shows, if it was read

    const QByteArray png = contentsOf(card(QSize(64, 48)));

    // The file itself.
    QTest::newRow("cancel") << QString() << Trouble::None << QString() << QString();
    QTest::newRow("a good picture's name typed, then cancel")
        << card(QSize(64, 48)) << Trouble::CancelledAfterTyping << QString() << QString();
    QTest::newRow("empty file")
        << writeFile("empty.png", QByteArray()) << Trouble::None << QString() << Why::empty;
    QTest::newRow("text file named .png")
        << writeFile("notes.png", "These are notes, not a picture.\n") << Trouble::None
        << QString() << Why::unsupported;
    QTest::newRow("PNG cut after its header")
        << writeFile("cut.png", png.left(8 + 25)) << Trouble::None << QString() << Why::damaged;
    // Cut later, it shows the rows that came.
    QTest::newRow("PNG cut before its first row")
        << writeFile("cut-pixels.png", png.left(png.indexOf("IDAT") + 4 + 2)) << Trouble::None
        << QString() << Why::damaged;
    QTest::newRow("no such file")
        << folder.filePath("gone.png") << Trouble::None << QString() << Why::noSuchFile;
    const QString pipe = folder.filePath("pipe.png");
    QFile::remove(pipe); // from an earlier run of this table
    QVERIFY(mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    QTest::newRow("named pipe, with no writer")
        << pipe << Trouble::None << QString() << Why::notAFile;
    QTest::newRow("folder") << folder.path() << Trouble::None << QString() << Why::notAFile;
    const QString locked = writeFile("locked.png", png);
    QFile::setPermissions(locked, QFile::Permissions());
    QTest::newRow("file without read permission")
        << locked << Trouble::NoPermission << QString() << Why::unreadable;
    // Refused on what the header claims, before any decoding.
    QTest::newRow("PNG claiming 60000x60000")
        << writeFile("huge.png", withClaimedSize(png, 60000, 60000)) << Trouble::None
        << QString() << Why::tooLargeToDecode(QSize(60000, 60000));

    // A good picture that fails after it has been read: the steps after the reading must
    // leave the old picture and proportions too.
    const QString black = writeFile("black-8192.png", blackPng(8192, 8192));
    QTest::newRow("picture that memory cannot hold twice, after its reading")
        << black << Trouble::LittleMemory
        << QString("Loading %1, 8192x8192 pixels\n").arg(black)
        << Why::glOutOfMemory(QSize(8192, 8192));
    const QString padded = writeFile("black-8000.png", blackPng(8000, 8000));
    QTest::newRow("picture whose padded texture memory cannot hold")
        << padded << Trouble::LittleMemory
        << QString("Loading %1, 8000x8000 pixels\nImage size set to 8192x8192 pixels\n")
               .arg(padded)
        << Why::glOutOfMemory(QSize(8192, 8192));
    const QString small = card(QSize(64, 48));
    QTest::newRow("upload that OpenGL refuses")
        << small << Trouble::UploadRefused
        << QString("Loading %1, 64x48 pixels\nImage size set to 64x64 pixels\n").arg(small)
        << Why::glRefused(QSize(64, 64));

    // The tests' own image format, whose decoder fails as its file says.
    auto faulty = [this](const char *kind) {
        return writeFile(QString("%1.faulty").arg(kind), QByteArray("FAULTY ") + kind + "\n");
    };
    QTest::newRow("decoder crashes")
        << faulty("crash") << Trouble::None << QString() << Why::crashed;
    QTest::newRow("decoder writes past its buffer")
        << faulty("overrun") << Trouble::None << QString() << Why::crashed;
    QTest::newRow("decoder throws")
        << faulty("throw") << Trouble::None << QString() << Why::crashed;
    QTest::newRow("decoder hangs")
        << faulty("hang") << Trouble::None << QString() << Why::tookTooLong(shortClock);
    // Nothing more can come, and the viewer does not wait for it for long.
    QTest::newRow("decoder closes the reader's answer and stays")
        << faulty("mute") << Trouble::None << QString() << Why::tookTooLong(shortClock);
    // A spinning decoder makes progress of a kind, processor time: its limit on that time or
    // the viewer's ceiling, whichever comes first on a busy machine, ends it, with the same
    // reason.
    QTest::newRow("decoder spins on sixteen threads")
        << faulty("spin") << Trouble::None << QString() << Why::tookTooLong(readerCeiling);
    QTest::newRow("decoder allocates without end")
        << faulty("hog") << Trouble::None << QString() << QString(Why::outOfReaderMemory);

    // The clock is for hangs, not for size: each of these takes longer than it allows a
    // decoder that makes no progress.
    const QString slow = slowPicture("slow", 4 * shortClock, "blue");
    QTest::newRow("reads on for four times the clock: loads")
        << slow << Trouble::None << QString("Loading %1, 2x2 pixels\n").arg(slow) << QString();
    const QString busy = slowPicture("busy", 2 * shortClock, "blue");
    QTest::newRow("computes for twice the clock, reading nothing: loads")
        << busy << Trouble::None << QString("Loading %1, 2x2 pixels\n").arg(busy) << QString();
    QTest::newRow("reads on for twice the clock, then hangs: stopped")
        << slowPicture("slow", 2 * shortClock, "hang") << Trouble::None << QString()
        << Why::tookTooLong(shortClock);
}

// Whatever goes wrong, the load ends with its line, the old picture as it was or the new
// one whole, its reader gone, and the viewer ready for the next picture.
void TestPictureReader::troubledLoadEndsCleanly()
{
    QFETCH(QString, path);
    QFETCH(Trouble, trouble);
    QFETCH(QString, output);
    QFETCH(QString, reason);
#if defined(__SANITIZE_ADDRESS__)
    if (trouble == Trouble::LittleMemory)
        QSKIP("the sanitizers reserve more address space than any limit");
#endif
    // With the sanitizers, or where the reader cannot measure what it maps, the reader
    // runs without one.
    if (reason == Why::outOfReaderMemory && !inForce(readerLimits().value("memory limit")))
        QSKIP("the picture reader runs without a memory limit here");
    const int clock = readerTimeLimit;
    readerTimeLimit = shortClock;
    const auto putBack = qScopeGuard([clock] { readerTimeLimit = clock; });

    load(card(QSize(640, 480)));
    placeCamera(*viewer);
    const ViewerProbe::Shown before = viewer->shown();
    QCOMPARE(before, (ViewerProbe::Shown{QSize(1024, 512), 2.0f, 0.625f, 0.9375f,
                                         card(QSize(640, 480))}));
    const QImage frame = viewer->grabFramebuffer();

    ConsoleCapture console;
    bool shown = false;
    if (path.isEmpty() || QFileInfo(path).isFile()) {
        // Room to read the picture's pixels, not for their conversion's copy beside them.
        AddressSpaceLimit limit(trouble == Trouble::LittleMemory ? 384 << 20 : 0);
        UnpackBufferBound refusal(trouble == Trouble::UploadRefused ? viewer.get() : nullptr);
        std::optional<OpenedAsNobody> user;
        if (trouble == Trouble::NoPermission) {
            user.emplace(QStringList{folder.path()});
            if (!user->permissionsHold())
                QSKIP("permission bits do not stop this user (root) from reading");
        }
        DialogAnswer answer(path);
        answer.cancelAfterTyping = trouble == Trouble::CancelledAfterTyping;
        shown = viewer->loadImage();
        QVERIFY(answer.seen.opened);
    } else {
        // The dialog picks only files that are there; a drop may bring anything.
        shown = viewer->loadFile(path);
    }
    QCOMPARE(console.output(), output);
    QCOMPARE(console.errors(),
             reason.isEmpty() ? QString() : QString("Unable to load %1, %2\n").arg(path, reason));
    QCOMPARE(shown, reason.isEmpty() && !output.isEmpty());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!busyCursorShows());
    if (!viewer->readersSeen.isEmpty())
        QVERIFY2(allReaped(viewer->readersSeen), "the reader of the file is still there");
    if (shown) {
        QCOMPARE(viewer->textureSize(), QSize(2, 2));
        QCOMPARE(viewer->texelAt(1, 1), qRgb(0, 0, 255));
    } else {
        QCOMPARE(viewer->shown(), before);
        viewer->clearMessage();
        QCOMPARE(viewer->grabFramebuffer(), frame);
    }

    // The viewer goes on, and the next picture shows.
    ConsoleCapture nextConsole;
    const QString next = writeFile("next.faulty", "FAULTY red\n");
    QVERIFY(viewer->loadFile(next));
    QCOMPARE(nextConsole.output(), QString("Loading %1, 2x2 pixels\n").arg(next));
    QCOMPARE(nextConsole.errors(), QString());
    QCOMPARE(viewer->textureSize(), QSize(2, 2));
    QCOMPARE(viewer->texelAt(1, 1), qRgb(255, 0, 0));
}

void TestPictureReader::unwrittenPixelsAreNeverTheViewersMemory_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");

    QTest::newRow("decoder returns pixels it never wrote")
        << writeFile("unwritten.faulty", "FAULTY unwritten\n") << QSize(64, 64);

    // Its rows run from the bottom up: the top half is missing.
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QByteArray bmp = encoded(red, "BMP");
    QTest::newRow("BMP cut in half") << writeFile("cut.bmp", bmp.left(bmp.size() / 2))
                                     << QSize(64, 64);
}

void TestPictureReader::unwrittenPixelsAreNeverTheViewersMemory()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    // What the viewer's memory held just before: blocks of the picture's size, marked.
    const QRgb mark = qRgba(0x12, 0x34, 0x56, 0x78);
    {
        std::vector<QImage> blocks(64, QImage(size, QImage::Format_ARGB32));
        for (QImage &block : blocks)
            block.fill(mark);
    }

    QVERIFY(viewer->loadFile(path));
    QCOMPARE(viewer->textureSize(), size);
    const QImage texture = viewer->texture();
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            QVERIFY2(texture.pixel(x, y) != mark, qPrintable(QString("at %1, %2").arg(x).arg(y)));
}

void TestPictureReader::unwrittenPixelsShowTheSameEveryTime_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QRgb>("shown");

    QTest::newRow("decoder returns pixels it never wrote, in memory used before")
        << writeFile("unwritten-again.faulty", "FAULTY unwritten\n") << qRgba(0, 0, 0, 0);
    // A Radiance header for 64x64 and no pixels after it: its decoder writes none.
    const QByteArray header("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 64 +X 64\n");
    QTest::newRow("HDR header without its pixels")
        << (QImageReader::supportedImageFormats().contains("hdr")
                ? writeFile("header-only.hdr", header)
                : QString())
        << qRgb(0, 0, 0);
}

void TestPictureReader::unwrittenPixelsShowTheSameEveryTime()
{
    QFETCH(QString, path);
    QFETCH(QRgb, shown);
    if (path.isEmpty())
        QSKIP("the toolkit here reads no such format");

    for (int load = 1; load <= 2; ++load) {
        QVERIFY(viewer->loadFile(path));
        QCOMPARE(viewer->textureSize(), QSize(64, 64));
        const QImage texture = viewer->texture();
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                QVERIFY2(texture.pixel(x, y) == shown,
                         qPrintable(QString("load %1, at %2, %3: %4")
                                        .arg(load)
                                        .arg(x)
                                        .arg(y)
                                        .arg(QColor::fromRgba(texture.pixel(x, y))
                                                 .name(QColor::HexArgb))));
    }
}

void TestPictureReader::decoderThatRunsAProgramSaysSo()
{
    // The EPS decoder hands its file to Ghostscript, a program that the reader may not run:
    // the file is sound, and the line says what stopped it.
    if (!QImageReader::supportedImageFormats().contains("eps"))
        QSKIP("no EPS decoder here (kimageformat-plugins)");
    const QString path = writeFile("square.eps", "%!PS-Adobe-3.0 EPSF-3.0\n"
                                                 "%%BoundingBox: 0 0 64 48\n"
                                                 "%%EndComments\n"
                                                 "1 0 0 setrgbcolor 0 0 64 48 rectfill\n"
                                                 "showpage\n%%EOF\n");
    load(card(QSize(640, 480)));
    ConsoleCapture console;
    load(path);
    QCOMPARE(console.output(), QString());
    QCOMPARE(console.errors(), QString("Unable to load %1, %2\n").arg(path, Why::needsProgram));
}

void TestPictureReader::limitsAreWhatTheKernelOffers_data()
{
    QTest::addColumn<bool>("bwrapRefused");

    QTest::newRow("as this system offers them") << false;
    // As a chroot or a system that allows user namespaces to no one answers bubblewrap.
    QTest::newRow("bubblewrap refused its namespaces") << true;
}

void TestPictureReader::limitsAreWhatTheKernelOffers()
{
    QFETCH(bool, bwrapRefused);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PICTAQUAD_TEST_SECRET", "the reader never sees this");
    const QString refusing = folder.filePath("refusing");
    if (bwrapRefused) {
        QVERIFY(QDir().mkpath(refusing));
        const QString bwrap = refusing + "/bwrap";
        QFile script(bwrap);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n");
        script.close();
        QVERIFY(QFile::setPermissions(bwrap, QFile::ReadOwner | QFile::ExeOwner));
        environment.insert("PATH", refusing + ":" + environment.value("PATH"));
    }
    // What this kernel offers, asked here and outside any sandbox; without the sanitized
    // tests' preloaded runtime, which is not bubblewrap's to carry.
    QProcessEnvironment plain = QProcessEnvironment::systemEnvironment();
    plain.remove("LD_PRELOAD");
    // Not asked when refused: a probe left running would be killed as it went, with a warning.
    QProcess probe;
    probe.setProcessEnvironment(plain);
    if (!bwrapRefused)
        probe.start("bwrap", {"--unshare-all", "--ro-bind", "/", "/", "true"});
    const bool bwrapRuns = !bwrapRefused && probe.waitForFinished()
                        && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    const long landlock =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    const bool seccomp = prctl(PR_GET_SECCOMP) == 0;

    const QMap<QString, QString> limits = readerLimits(environment);
    QVERIFY2(!limits.isEmpty(), "the reader did not report");
    const QString report = QStringList(limits.values()).join('\n');
    // A limit's first word: "yes" say, or a number.
    const auto reported = [&limits](const QString &name) {
        return limits.value(name).section(' ', 0, 0);
    };

    const auto yes = [](bool holds) { return QString(holds ? "yes" : "no"); };
    QCOMPARE(reported("bubblewrap"), yes(bwrapRuns));
    QCOMPARE(reported("own PID namespace"), yes(bwrapRuns));
    QCOMPARE(reported("own file tree (no /tmp, /run, /home)"), yes(bwrapRuns));
    QCOMPARE(reported("no capabilities"), yes(bwrapRuns));
    QCOMPARE(reported("capabilities dropped"), "yes");
    QCOMPARE(reported("own session"), "yes");
    QCOMPARE(reported("seccomp allowlist"), yes(seccomp));
    QCOMPARE(reported("no new privileges"), "yes");
    QCOMPARE(reported("Landlock ABI"), QString::number(landlock < 0 ? 0 : landlock));
    QCOMPARE(reported("file size limit"), "1024"); // the largest side's, 16384
    QCOMPARE(reported("processor time limit"), "60");
    QVERIFY2(!report.contains("PICTAQUAD_TEST_SECRET") && !report.contains("DISPLAY"),
             qPrintable(report));
    QVERIFY2(reported("environment").contains("LANG"), qPrintable(report));
}

void TestPictureReader::otherFilesStayUnread_data()
{
    QTest::addColumn<QString>("named");
    QTest::addColumn<bool>("needsLandlock");

    // By its full path the red card is kept out by Landlock alone.
    QTest::newRow("another picture, by its full path") << card(QSize(64, 64)) << true;
    // The reader has the file open, and no path of it: a name beside it leads nowhere, and an
    // SVG that would draw itself again and again until its stack overflowed draws once.
    QTest::newRow("the SVG itself, by its name") << QString("names-another.svg") << false;
}

void TestPictureReader::otherFilesStayUnread()
{
    // An SVG may name any picture, on any path: the reader may read no file but the one
    // chosen, so the SVG shows its own blue and never what it names over it.
    QFETCH(QString, named);
    QFETCH(bool, needsLandlock);
    if (needsLandlock
        && syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 1)
        QSKIP("this kernel has no Landlock to keep the reader from other files");
    const QString path = writeFile(
        "names-another.svg",
        QString("<svg xmlns='http://www.w3.org/2000/svg'"
                " xmlns:xlink='http://www.w3.org/1999/xlink' width='64' height='64'>"
                "<rect width='64' height='64' fill='blue'/>"
                "<image xlink:href='%1' width='64' height='64'/></svg>")
            .arg(named)
            .toUtf8());

    load(path);
    QCOMPARE(viewer->textureSize(), QSize(4096, 4096)); // drawn large, as a vector picture is
    QCOMPARE(viewer->texelAt(0, 0), qRgb(0, 0, 255));
    QCOMPARE(viewer->texelAt(2048, 2048), qRgb(0, 0, 255));
}

void TestPictureReader::tooLargeIsRefusedBeforeDecoding_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");

    // Even to be scaled down, these would have to be decoded whole first.
    const QByteArray png = contentsOf(card(QSize(64, 48)));
    QTest::newRow("PNG claiming 40000x30000, of 4.8 GB decoded")
        << writeFile("claims.png", withClaimedSize(png, 40000, 30000)) << QSize(40000, 30000);
    QTest::newRow("JPEG claiming 65000x65000, of 4.2 GB decoded at half its size")
        << writeFile("claims.jpg", jpegClaiming(65000, 65000)) << QSize(65000, 65000);
}

void TestPictureReader::tooLargeIsRefusedBeforeDecoding()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    const int largest = viewer->largestTexture();
    if (largest > 16384)
        QSKIP("this OpenGL's memory budget for the picture reader holds them");

    ConsoleCapture console;
    resetPeak();
    const qint64 before = resident();
    load(path);
    const qint64 grown = peakResident() - before;

    QCOMPARE(console.errors(),
             QString("Unable to load %1, %2\n").arg(path, Why::tooLargeToDecode(size)));
    QVERIFY2(grown < 64 << 20, qPrintable(QString("the peak grew by %1 MiB").arg(grown >> 20)));
}

void TestPictureReader::picturesPastTheLimitShowWhole_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<QSize>("padded");

    // For OpenGL's usual largest texture side, 16384.
    QTest::newRow("17000x3800 JPEG, a phone's panorama")
        << cornersJpeg(QSize(17000, 3800)) << QSize(17000, 3800) << QSize(16384, 3662)
        << QSize(16384, 4096);
    QTest::newRow("30000x5000 JPEG")
        << cornersJpeg(QSize(30000, 5000)) << QSize(30000, 5000) << QSize(16384, 2731)
        << QSize(16384, 4096);
    // Stored turned left, as a phone held upright stores it: the tag turns it back.
    const QSize upright(17000, 3800);
    const auto uprightAt = corners(upright);
    const QByteArray turned = flatJpeg(upright.transposed(), [&](int x, int y) {
        return uprightAt(upright.width() - 1 - y, x);
    });
    QTest::newRow("17000x3800 JPEG, stored turned, with its orientation tag")
        << writeFile("turned.jpg", withOrientation(turned, 6)) << upright << QSize(16384, 3662)
        << QSize(16384, 4096);
    QTest::newRow("3800x17000 JPEG, tall")
        << cornersJpeg(QSize(3800, 17000)) << QSize(3800, 17000) << QSize(3662, 16384)
        << QSize(4096, 16384);
    QTest::newRow("40000x8000 JPEG, decoded at half its size")
        << cornersJpeg(QSize(40000, 8000)) << QSize(40000, 8000) << QSize(16384, 3277)
        << QSize(16384, 4096);
    // Whole, its 3.4 GB would not fit the reader's budget.
    QTest::newRow("65000x13000 JPEG, decoded at half its size to fit the memory budget")
        << cornersJpeg(QSize(65000, 13000)) << QSize(65000, 13000) << QSize(16384, 3277)
        << QSize(16384, 4096);

    const QSize strip(17000, 100);
    QImage png(strip, QImage::Format_RGB32);
    const auto colourAt = corners(strip);
    for (int y = 0; y < strip.height(); ++y)
        for (int x = 0; x < strip.width(); ++x)
            png.setPixel(x, y, colourAt(x, y));
    QTest::newRow("17000x100 PNG, decoded whole")
        << writeImage("corners-17000x100.png", png) << strip << QSize(16384, 96)
        << QSize(16384, 128);
    // Its one row is its top and its bottom row, and stays a row: never scaled to nothing.
    const QSize line(40000, 1);
    QImage thin(line, QImage::Format_RGB32);
    thin.fill(qRgb(0, 255, 0));
    for (int x = 0; x < line.width() / 8; ++x) {
        thin.setPixel(x, 0, topLeftColour);
        thin.setPixel(line.width() - 1 - x, 0, topRightColour);
    }
    QTest::newRow("40000x1 PNG") << writeImage("corners-40000x1.png", thin) << line
                                 << QSize(16384, 1) << QSize(16384, 1);

    // Drawn at the size shown: corner rectangles of an eighth of each side, on green.
    QString svg = "<svg xmlns='http://www.w3.org/2000/svg' width='100000' height='1000'>"
                  "<rect width='100000' height='1000' fill='#00ff00'/>";
    const QList<QPair<QPoint, QRgb>> rectangles{{{0, 0}, topLeftColour},
                                                {{87500, 0}, topRightColour},
                                                {{0, 875}, bottomLeftColour},
                                                {{87500, 875}, bottomRightColour}};
    for (const auto &rectangle : rectangles)
        svg += QString("<rect x='%1' y='%2' width='12500' height='125' fill='%3'/>")
                   .arg(rectangle.first.x())
                   .arg(rectangle.first.y())
                   .arg(QColor(rectangle.second).name());
    QTest::newRow("100000x1000 SVG, drawn at the size shown")
        << writeFile("corners.svg", (svg + "</svg>").toUtf8()) << QSize(100000, 1000)
        << QSize(16384, 164) << QSize(16384, 256);
}

void TestPictureReader::picturesPastTheLimitShowWhole()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(QSize, shown);
    QFETCH(QSize, padded);
    if (viewer->largestTexture() != 16384)
        QSKIP("the sizes shown are those for OpenGL's largest texture side of 16384");

    ConsoleCapture console;
    load(path);

    QString expectedOutput = QString("Loading %1, %2x%3 pixels\n"
                                     "Image scaled to %4x%5 pixels, within OpenGL's largest "
                                     "texture of 16384x16384\n")
                                 .arg(path)
                                 .arg(size.width()).arg(size.height())
                                 .arg(shown.width()).arg(shown.height());
    if (padded != shown)
        expectedOutput += QString("Image size set to %1x%2 pixels\n")
                              .arg(padded.width()).arg(padded.height());
    QCOMPARE(console.output(), expectedOutput);
    QCOMPARE(console.errors(), QString());
    QCOMPARE(viewer->textureSize(), padded);
    QCOMPARE(viewer->uMaxValue(), float(shown.width()) / float(padded.width()));
    QCOMPARE(viewer->vMaxValue(), float(shown.height()) / float(padded.height()));
    QCOMPARE(viewer->ratioValue(), float(padded.width()) / float(padded.height()));

    const QVector<QRgb> found = viewer->texelsAt({QPoint(0, 0), QPoint(shown.width() - 1, 0),
                                                  QPoint(0, shown.height() - 1),
                                                  QPoint(shown.width() - 1, shown.height() - 1)});
    // A picture one pixel high has only its top corners.
    const bool oneRow = shown.height() == 1;
    const QVector<QRgb> expected{topLeftColour, topRightColour,
                                 oneRow ? topLeftColour : bottomLeftColour,
                                 oneRow ? topRightColour : bottomRightColour};
    const char *names[] = {"top-left", "top-right", "bottom-left", "bottom-right"};
    for (int corner = 0; corner < 4; ++corner) {
        const QString shownThere = QColor(found[corner]).name();
        QVERIFY2(sameColour(found[corner], expected[corner], 4),
                 qPrintable(QString("%1: %2 instead of %3")
                                .arg(names[corner], shownThere, QColor(expected[corner]).name())));
    }
}

void TestPictureReader::hugeJpegCostsLittleMemory_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<double>("readerPeakAtMost"); // in bytes of the texture made

    // Scaled row by row as it decodes (1.6 here): whole, it alone would be 2.2 textures of
    // 16384x4096.
    QTest::newRow("30000x5000, scaled as it decodes") << cornersJpeg(QSize(30000, 5000)) << 2.0;
    // Decoded at half its size, 1.2 textures rather than 4.8, then scaled to 0.8 (2.05).
    QTest::newRow("40000x8000, decoded at half its size")
        << cornersJpeg(QSize(40000, 8000)) << 2.25;
}

void TestPictureReader::hugeJpegCostsLittleMemory()
{
    QFETCH(QString, path);
    QFETCH(double, readerPeakAtMost);
#ifdef __SANITIZE_ADDRESS__
    QSKIP("the address sanitizer's own bookkeeping would count in the figures");
#endif
    const int largest = viewer->largestTexture();
    if (largest != 16384)
        QSKIP("the figures are those for OpenGL's largest texture side of 16384");
    const double textureBytes = 16384.0 * 4096 * 4;

    // From a small texture, so that the one the load replaces does not count.
    load(card(QSize(64, 48)));
    ConsoleCapture console;
    resetPeak();
    const qint64 before = resident();
    load(path);
    const double viewerPeak = (peakResident() - before) / textureBytes;
    QCOMPARE(viewer->textureSize(), QSize(16384, 4096));

    // The viewer pads a copy and converts it, as for any picture; the whole picture is
    // only ever the reader's.
    QVERIFY2(viewerPeak < 2.25, qPrintable(QString("the viewer's peak: %1 textures")
                                               .arg(viewerPeak, 0, 'f', 2)));
    const double reader =
        readPictureFile(path, largest).readerPeakMiB * double(1 << 20) / textureBytes;
    QVERIFY2(reader > 0 && reader < readerPeakAtMost,
             qPrintable(QString("the reader's peak: %1 textures").arg(reader, 0, 'f', 2)));
}

// Twenty loads of a big photo: each load's peak stays near two textures' bytes (the padded
// canvas with its converted copy, then that copy with OpenGL's), and what a load took is
// given back after it.
void TestPictureReader::loadsGiveTheirMemoryBack()
{
#ifdef __SANITIZE_ADDRESS__
    QSKIP("the address sanitizer's own bookkeeping would count in the figures");
#endif
    const QString photo = writeImage("photo-4000x3000.jpg", photoLike(QSize(4000, 3000)),
                                     "JPEG", 90);
    const double textureBytes = 4096.0 * 4096 * 4;

    load(card(QSize(64, 48)));
    resetPeak();
    const qint64 before = resident();
    load(photo);
    QCOMPARE(viewer->textureSize(), QSize(4096, 4096));
    const double peak = (peakResident() - before) / textureBytes;
    QVERIFY2(peak <= 2.1, qPrintable(QString("the peak: %1 textures").arg(peak, 0, 'f', 2)));

    const qint64 afterOne = resident();
    for (int i = 1; i < 20; ++i)
        load(photo);
    const double grown = (resident() - afterOne) / textureBytes;
    QVERIFY2(grown < 0.1, qPrintable(QString("resident after twenty loads: %1 textures more "
                                             "than after one")
                                         .arg(grown, 0, 'f', 2)));
}

void TestPictureReader::loadsGiveTheirDescriptorsBack_data()
{
    QTest::addColumn<QString>("path");

    QTest::newRow("a picture") << card(QSize(64, 64));
    QTest::newRow("a picture padded") << card(QSize(48, 32));
    QTest::newRow("a decoder that crashes") << writeFile("crash.faulty", "FAULTY crash\n");
    QTest::newRow("a text file") << writeFile("notes.png", "Not a picture.\n");
    QTest::newRow("an empty file") << writeFile("empty.png", QByteArray());
    QTest::newRow("a folder") << folder.path();
}

// Each load, however it ends, closes the descriptors that it opened: the file, the
// reader's pipe, socket and memory.
void TestPictureReader::loadsGiveTheirDescriptorsBack()
{
    QFETCH(QString, path);
    // Counted once the next picture's reader waits, as it does after any load.
    const auto descriptors = [] {
        return QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
    };
    viewer->loadFile(path); // and whatever the first load of its kind opens for good
    QTRY_VERIFY(!childProcesses().isEmpty());
    const int before = descriptors();
    for (int load = 0; load < 20; ++load)
        viewer->loadFile(path);
    QTRY_VERIFY(!childProcesses().isEmpty());
    QCOMPARE(descriptors(), before);
}

void TestPictureReader::readerAnswersAtEveryLargestSide_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("largest");
    QTest::addColumn<QSize>("shown");

    // An older or an embedded GPU's largest texture: the photo is scaled down a long way,
    // on all cores, within a memory budget made for that small a texture.
    for (const QSize &photo : {QSize(6000, 4500), QSize(12000, 9000)})
        for (int largest : {1024, 2048, 4096})
            QTest::newRow(qPrintable(QString("%1x%2 JPEG, largest side %3")
                                         .arg(photo.width())
                                         .arg(photo.height())
                                         .arg(largest)))
                << cornersJpeg(photo) << largest << QSize(largest, largest * 3 / 4);
}

void TestPictureReader::readerAnswersAtEveryLargestSide()
{
    QFETCH(QString, path);
    QFETCH(int, largest);
    QFETCH(QSize, shown);

    // A reader that hangs is stopped by the viewer's own time limit, and fails here.
    const PictureFile picture = readPictureFile(path, largest);
    QCOMPARE(picture.failure, QString());
    QCOMPARE(picture.image.size(), shown);
    const QImage &image = picture.image;
    QVERIFY(sameColour(image.pixel(0, 0), topLeftColour, 4));
    QVERIFY(sameColour(image.pixel(shown.width() - 1, shown.height() - 1), bottomRightColour, 4));
}

void TestPictureReader::scaledPictureBlendsItsPixels()
{
    // One-pixel stripes, black and white: scaled down to 16384 wide, the pixels that fall
    // across two stripes show grey. A BMP's decoder cannot scale, so the reader does.
    QImage stripes(17000, 8, QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x)
            stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const PictureFile picture = readPictureFile(writeImage("stripes.bmp", stripes), 16384);
    QCOMPARE(picture.failure, QString());
    QCOMPARE(picture.image.size(), QSize(16384, 8));

    int greyest = 0;
    qint64 sum = 0;
    for (int x = 0; x < 16384; ++x) {
        const int level = qGreen(picture.image.pixel(x, 4));
        greyest = std::max(greyest, std::min(level, 255 - level));
        sum += level;
    }
    QVERIFY2(greyest > 100, qPrintable(QString("no grey: the greyest is %1 from black or "
                                               "white").arg(greyest)));
    // Half black and half white, on the whole.
    QVERIFY2(qAbs(sum / 16384.0 - 127.5) < 4, qPrintable(QString("mean %1").arg(sum / 16384.0)));
}

// A vector picture of its own size, red on its left half and blue on its right.
static QByteArray halvesSvg(const QSize &size)
{
    return QString("<svg xmlns='http://www.w3.org/2000/svg' width='%1' height='%2'"
                   " viewBox='0 0 2 1' preserveAspectRatio='none'>"
                   "<rect width='1' height='1' fill='#ff0000'/>"
                   "<rect x='1' width='1' height='1' fill='#0000ff'/></svg>")
        .arg(size.width())
        .arg(size.height())
        .toUtf8();
}

void TestPictureReader::smallVectorPicturesAreDrawnLarge_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("largest");
    QTest::addColumn<QSize>("drawn");

    QTest::newRow("400x300 icon") << QSize(400, 300) << 16384 << QSize(4096, 3072);
    QTest::newRow("300x400 icon, tall") << QSize(300, 400) << 16384 << QSize(3072, 4096);
    QTest::newRow("400x300 icon, largest side 2048") << QSize(400, 300) << 2048
                                                     << QSize(2048, 1536);
    QTest::newRow("400x300 icon, largest side 1000: drawn within 512, which pads to itself")
        << QSize(400, 300) << 1000 << QSize(512, 384);
    QTest::newRow("5000x100, already larger: at its own size")
        << QSize(5000, 100) << 16384 << QSize(5000, 100);
}

void TestPictureReader::smallVectorPicturesAreDrawnLarge()
{
    QFETCH(QSize, size);
    QFETCH(int, largest);
    QFETCH(QSize, drawn);
    const QString path = writeFile(QString("halves-%1x%2.svg").arg(size.width()).arg(size.height()),
                                   halvesSvg(size));

    const PictureFile picture = readPictureFile(path, largest);
    QCOMPARE(picture.failure, QString());
    QCOMPARE(picture.fileSize, size);
    QCOMPARE(picture.image.size(), drawn);
    // Drawn at that size, not enlarged from a smaller drawing: sharp on either side of the
    // edge between the halves.
    const int middle = drawn.width() / 2, y = drawn.height() / 2;
    QCOMPARE(picture.image.pixel(middle - 2, y), qRgb(255, 0, 0));
    QCOMPARE(picture.image.pixel(middle + 1, y), qRgb(0, 0, 255));
}

void TestPictureReader::vectorPictureSaysTheSizeItIsDrawnAt()
{
    if (viewer->largestTexture() < 4096)
        QSKIP("this OpenGL's largest texture is smaller than the size drawn");
    const QString path = writeFile("icon.svg", halvesSvg(QSize(400, 300)));

    ConsoleCapture console;
    load(path);

    // The picture's own size first, as for any picture.
    QCOMPARE(console.output(), QString("Loading %1, 400x300 pixels\n"
                                       "Image drawn at 4096x3072 pixels\n"
                                       "Image size set to 4096x4096 pixels\n")
                                   .arg(path));
    QCOMPARE(viewer->textureSize(), QSize(4096, 4096));
    QCOMPARE(viewer->vMaxValue(), 0.75f);
}

// What the reader hands over of a file, as the viewer receives it: the pixels, whether they
// are all the file's, or why there are none. Far larger than any picture here, so that none
// is scaled.
static const int largestSide = 4096;

// A PNG of those rows of samples (without their filter bytes), its chunks given before its
// pixels (a colour key, gamma). Stored without compression, each row takes its share of
// the file.
static QByteArray png(int width, const QList<QByteArray> &rows, quint8 bitDepth,
                      quint8 colourType, const QByteArray &chunks = QByteArray(),
                      bool interlaced = false)
{
    QByteArray raw;
    for (const QByteArray &row : rows)
        raw += '\0' + row; // filter type 0: the samples as they are
    QByteArray pixels(int(compressBound(uLong(raw.size()))), '\0');
    uLongf packed = uLongf(pixels.size());
    compress2(reinterpret_cast<Bytef *>(pixels.data()), &packed,
              reinterpret_cast<const Bytef *>(raw.constData()), uLong(raw.size()), 0);
    pixels.resize(int(packed));
    const QByteArray header = bigEndian(width) + bigEndian(rows.size()) + char(bitDepth)
                            + char(colourType) + QByteArray(2, '\0') + char(interlaced);
    return QByteArray("\x89PNG\r\n\x1a\n") + pngChunk("IHDR", header) + chunks
         + pngChunk("IDAT", pixels) + pngChunk("IEND", QByteArray());
}

// Samples of 8 or 16 bits, one after the other.
static QByteArray samples(quint8 bitDepth, const QList<quint16> &values)
{
    QByteArray bytes;
    for (quint16 value : values)
        bytes += bitDepth == 16 ? bigEndian(value).mid(2) : QByteArray(1, char(value));
    return bytes;
}

static QString named(QRgb colour) { return QColor::fromRgba(colour).name(QColor::HexArgb); }

void TestPictureReader::colourKeysAreTransparent_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QList<QRgb>>("shown"); // the row's pixels, left to right

    // Three pixels: the key's colour (or, with the key absent, another), the key's but for
    // the lowest bit of each sample, and the key's opposite. The key's samples take 16
    // bits whatever the depth, and a 16-bit key matches all 16.
    const QRgb clear = qRgba(0, 0, 0, 0);
    const struct
    {
        const char *name;
        quint8 bitDepth;
        quint8 colourType; // 0 grey, 2 RGB
        bool keyShown;
    } shapes[] = {{"8-bit RGB, key present", 8, 2, true},
                  {"8-bit RGB, key absent", 8, 2, false},
                  {"16-bit RGB, key present", 16, 2, true},
                  {"16-bit RGB, key absent", 16, 2, false},
                  {"8-bit grey, key present", 8, 0, true},
                  {"8-bit grey, key absent", 8, 0, false},
                  {"16-bit grey, key present", 16, 0, true},
                  {"16-bit grey, key absent", 16, 0, false}};
    for (const auto &shape : shapes) {
        const bool deep = shape.bitDepth == 16;
        const bool rgb = shape.colourType == 2;
        // 0x4040 in 16 bits is 0x40 in 8.
        const QList<quint16> key = rgb ? QList<quint16>{0x40, 0x80, 0xc0} : QList<quint16>{0x80};
        QList<quint16> keySamples, nearSamples, otherSamples, absentSamples;
        for (quint16 sample : key) {
            keySamples << (deep ? sample * 0x101 : sample);
            nearSamples << (deep ? sample * 0x101 + 1 : sample ^ 1);
            otherSamples << (deep ? 0xffff - sample * 0x101 : 0xff - sample);
            absentSamples << (deep ? 0x1111 : 0x11);
        }
        const QRgb keyColour = rgb ? qRgb(0x40, 0x80, 0xc0) : qRgb(0x80, 0x80, 0x80);
        const QRgb nearColour = deep ? keyColour
                                     : rgb ? qRgb(0x41, 0x81, 0xc1) : qRgb(0x81, 0x81, 0x81);
        const QRgb otherColour = rgb ? qRgb(0xbf, 0x7f, 0x3f) : qRgb(0x7f, 0x7f, 0x7f);
        const QByteArray row = samples(shape.bitDepth, shape.keyShown ? keySamples : absentSamples)
                       + samples(shape.bitDepth, nearSamples)
                       + samples(shape.bitDepth, otherSamples);
        const QByteArray keyChunk = pngChunk("tRNS", samples(16, keySamples));
        QTest::newRow(shape.name)
            << writeFile(QString("key-%1-%2-%3.png")
                             .arg(shape.bitDepth)
                             .arg(shape.colourType)
                             .arg(shape.keyShown),
                         png(3, {row}, shape.bitDepth, shape.colourType, keyChunk))
            << QList<QRgb>{shape.keyShown ? clear : qRgb(0x11, 0x11, 0x11), nearColour,
                           otherColour};
    }
}

void TestPictureReader::colourKeysAreTransparent()
{
    QFETCH(QString, path);
    QFETCH(QList<QRgb>, shown);

    const PictureFile picture = readPictureFile(path, largestSide);
    QCOMPARE(picture.failure, QString());
    QCOMPARE(picture.image.size(), QSize(shown.size(), 1));
    QVERIFY(!picture.incomplete);
    for (int x = 0; x < shown.size(); ++x) {
        const QRgb pixel = picture.image.pixel(x, 0);
        // A transparent pixel's colour counts for nothing.
        const bool same = qAlpha(shown[x]) == 0 ? qAlpha(pixel) == 0
                                                : sameColour(pixel, shown[x], 1);
        QVERIFY2(same, qPrintable(QString("pixel %1: %2, expected %3")
                                      .arg(x)
                                      .arg(named(pixel), named(shown[x]))));
    }
}

// Eight rows of eight pixels, the top four red and the bottom four blue, in 8 or 16 bits.
static QList<QByteArray> redOverBlue(quint8 bitDepth)
{
    const quint16 full = bitDepth == 16 ? 0xffff : 0xff;
    QList<QByteArray> rows;
    for (int y = 0; y < 8; ++y) {
        const QList<quint16> red{full, 0, 0}, blue{0, 0, full};
        rows << samples(bitDepth, y < 4 ? red : blue).repeated(8);
    }
    return rows;
}

// 64x64 pixels, red on top of a pattern, so that every scan of a progressive JPEG has data.
static QImage redOverPattern()
{
    QImage photo(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            photo.setPixel(x, y, y < 32 ? qRgb(255, 0, 0) : qRgb(x * 4, (x ^ y) * 4, y * 4));
    return photo;
}

// A 16x16 GIF, its top half red and its bottom half blue. Its codes are all the pixels'
// own, with a clear code after every two, so that each keeps to three bits.
static QByteArray redOverBlueGif()
{
    const int clear = 4, end = 5;
    QByteArray codes;
    quint32 bits = 0;
    int pending = 0;
    const auto put = [&](int code) {
        bits |= quint32(code) << pending;
        for (pending += 3; pending >= 8; pending -= 8, bits >>= 8)
            codes += char(bits & 0xFF);
    };
    put(clear);
    for (int pixel = 0; pixel < 16 * 16; ++pixel) {
        put(pixel < 8 * 16 ? 0 : 1);
        if (pixel % 2 == 1)
            put(clear);
    }
    put(end);
    if (pending > 0)
        codes += char(bits & 0xFF);
    QByteArray data(1, '\2'); // the codes' first size, less one
    for (int at = 0; at < codes.size(); at += 255)
        data += char(qMin(255, codes.size() - at)) + codes.mid(at, 255);
    return QByteArray("GIF89a") + QByteArray::fromHex("1000" "1000" "800000" "ff0000" "0000ff")
         + QByteArray::fromHex("2c" "00000000" "1000" "1000" "00") + data + '\0' + ";";
}

// Where the PNG's first pixel data begins, past IDAT's length and type and zlib's header.
static int firstPixels(const QByteArray &png) { return png.indexOf("IDAT") + 4 + 2; }

void TestPictureReader::cutFilesShowWhatCame_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QRgb>("topLeft");
    QTest::addColumn<QVariant>("bottomLeft"); // a QRgb, or nothing where it is a guess
    QTest::addColumn<int>("tolerance");

    const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255), clear = qRgba(0, 0, 0, 0);
    const QByteArray whole = png(8, redOverBlue(8), 8, 2);
    const int half = firstPixels(whole) + (whole.size() - 12 - firstPixels(whole)) / 2;
    QTest::newRow("PNG cut in its data: the rows that came")
        << writeFile("cut-data.png", whole.left(half)) << QString() << red
        << QVariant(clear) << 0;
    QTest::newRow("PNG without its end chunk: whole")
        << writeFile("no-end.png", whole.left(whole.size() - 12)) << QString() << red
        << QVariant(blue) << 0;
    // Past the stored block's header, ten bytes of the first row's twenty-five.
    QTest::newRow("PNG cut in its first row: damaged")
        << writeFile("cut-first-row.png", whole.left(firstPixels(whole) + 5 + 10))
        << "the file is damaged" << red << QVariant() << 0;

    const QByteArray interlaced = png(8, redOverBlue(8), 8, 2, QByteArray(), true);
    QTest::newRow("interlaced PNG cut in its data: the passes that came")
        << writeFile("cut-interlaced.png", interlaced.left(interlaced.size() * 3 / 4))
        << QString() << red << QVariant() << 0;

    const QByteArray absentKey = pngChunk("tRNS", samples(16, {0x1111, 0x2222, 0x3333}));
    const QByteArray keyed = png(8, redOverBlue(16), 16, 2, absentKey);
    QTest::newRow("16-bit RGB PNG with a colour key, cut in its data")
        << writeFile("cut-keyed.png", keyed.left(keyed.size() / 2)) << QString() << red
        << QVariant(clear) << 0;

    // A gamma of 1: the same colours as the whole file, converted alike.
    const QByteArray brownRow = samples(8, {0x80, 0x40, 0x20}).repeated(8);
    const QList<QByteArray> brown = QVector<QByteArray>(8, brownRow).toList();
    const QByteArray linear = png(8, brown, 8, 2, pngChunk("gAMA", bigEndian(100000)));
    QImage wholeLinear = QImage::fromData(linear, "PNG");
    wholeLinear.convertToColorSpace(QColorSpace::SRgb);
    QTest::newRow("PNG with gamma, cut in its data: its colours converted")
        << writeFile("cut-gamma.png", linear.left(linear.size() / 2)) << QString()
        << wholeLinear.pixel(0, 0) << QVariant(clear) << 1;

    const QImage photo = redOverPattern();
    const QRgb photoBottomLeft = photo.pixel(0, 63);
    // Its rows from the bottom up: the top half is missing.
    const QByteArray bmp = encoded(photo, "BMP");
    QTest::newRow("BMP cut in half: the rows that came")
        << writeFile("cut.bmp", bmp.left(bmp.size() / 2)) << QString() << clear
        << QVariant(photoBottomLeft) << 0;
    const QByteArray gif = redOverBlueGif();
    QTest::newRow("GIF cut in half: the rows that came")
        << writeFile("cut.gif", gif.left(gif.size() / 2)) << QString() << red << QVariant()
        << 0;
    const QByteArray tga = encoded(photo, "TGA");
    if (!tga.isEmpty())
        QTest::newRow("TGA cut in half: the rows that came")
            << writeFile("cut.tga", tga.left(tga.size() / 2)) << QString() << red << QVariant()
            << 0;
    // Cut before its fourth scan of ten or so, past the coarse colours of every block.
    const QByteArray progressive = encoded(photo, "JPEG", true);
    QVERIFY(progressive.contains("\xff\xc2")); // a progressive frame, really
    int scan = 0;
    for (int found = 0; found < 4; ++found)
        scan = progressive.indexOf("\xff\xda", scan + 1);
    QVERIFY(scan > 0);
    QTest::newRow("progressive JPEG cut between its scans: the scans that came")
        << writeFile("cut-progressive.jpg", progressive.left(scan)) << QString() << red
        << QVariant() << 32;
}

void TestPictureReader::cutFilesShowWhatCame()
{
    QFETCH(QString, path);
    QFETCH(QString, failure);
    QFETCH(QRgb, topLeft);
    QFETCH(QVariant, bottomLeft);
    QFETCH(int, tolerance);

    const PictureFile picture = readPictureFile(path, largestSide);
    QCOMPARE(picture.failure, failure);
    if (!failure.isEmpty())
        return;
    QVERIFY(picture.incomplete);
    const QImage &image = picture.image;
    QVERIFY2(sameColour(image.pixel(0, 0), topLeft, tolerance),
             qPrintable(QString("top-left %1, expected %2").arg(named(image.pixel(0, 0)),
                                                                named(topLeft))));
    const QRgb bottom = image.pixel(0, image.height() - 1);
    if (bottomLeft.isValid())
        QVERIFY2(sameColour(bottom, bottomLeft.value<QRgb>(), tolerance),
                 qPrintable(QString("bottom-left %1, expected %2")
                                .arg(named(bottom), named(bottomLeft.value<QRgb>()))));
}

// What the checks for a cut file must take as whole.
void TestPictureReader::wholeFilesAreWhole_data()
{
    QTest::addColumn<QString>("path");

    const QImage photo = redOverPattern();
    const QByteArray jpeg = encoded(photo, "JPEG");
    QTest::newRow("progressive JPEG")
        << writeFile("whole-progressive.jpg", encoded(photo, "JPEG", true));
    QTest::newRow("JPEG with bytes after its end")
        << writeFile("trailing.jpg", jpeg + QByteArray(100, '\xff') + "more");
    // An end-of-image marker inside a segment, as an Exif thumbnail has, ends nothing.
    const QByteArray comment = QByteArray("\xff\xd9 in a comment");
    const QByteArray segment = QByteArray::fromHex("fffe") + bigEndian(2 + comment.size()).mid(2)
                             + comment;
    QTest::newRow("JPEG with an end marker in a comment")
        << writeFile("comment.jpg", jpeg.left(2) + segment + jpeg.mid(2));
    QTest::newRow("BMP") << writeFile("whole.bmp", encoded(photo, "BMP"));
    const QByteArray gif = redOverBlueGif();
    QTest::newRow("GIF") << writeFile("whole.gif", gif);
    // Its first frame, the one shown, came whole.
    const QByteArray frames = gif.chopped(1) + gif.mid(gif.indexOf(','));
    QTest::newRow("GIF cut in its second frame")
        << writeFile("second-frame-cut.gif", frames.left(frames.size() - 40));
    const QByteArray tga = encoded(photo, "TGA");
    if (!tga.isEmpty())
        QTest::newRow("TGA") << writeFile("whole.tga", tga);
    QTest::newRow("16-bit RGB PNG with a colour key")
        << writeFile("whole-keyed.png",
                     png(8, redOverBlue(16), 16, 2, pngChunk("tRNS", samples(16, {1, 2, 3}))));
}

void TestPictureReader::wholeFilesAreWhole()
{
    QFETCH(QString, path);

    const PictureFile picture = readPictureFile(path, largestSide);
    QCOMPARE(picture.failure, QString());
    QVERIFY(!picture.incomplete);
}

void TestPictureReader::unwrittenPixelsAreTransparentAtEverySize_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");

    // The C library's per-thread cache keeps blocks of up to 1032 bytes: 258 pixels.
    for (const QSize &size : {QSize(1, 1), QSize(8, 8), QSize(16, 16), QSize(258, 1),
                              QSize(259, 1), QSize(17, 16), QSize(64, 64)}) {
        const QString kind = QString("unwritten %1x%2").arg(size.width()).arg(size.height());
        QTest::newRow(qPrintable(kind))
            << writeFile(QString(kind).replace(' ', '-') + ".faulty",
                         "FAULTY " + kind.toLatin1() + "\n")
            << size;
    }
}

void TestPictureReader::unwrittenPixelsAreTransparentAtEverySize()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    // The decoder's memory held other bytes at each load.
    for (int load = 1; load <= 2; ++load) {
        const PictureFile picture = readPictureFile(path, largestSide);
        QCOMPARE(picture.image.size(), size);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                QVERIFY2(picture.image.pixel(x, y) == qRgba(0, 0, 0, 0),
                         qPrintable(QString("load %1, at %2, %3: %4")
                                        .arg(load)
                                        .arg(x)
                                        .arg(y)
                                        .arg(named(picture.image.pixel(x, y)))));
    }
}

// The reader holds the file open, and the viewer could open it: a decoder that loses the
// file on the way (as one that reads a zip of its own may close it) met no permission
// problem, and no decoder read the file.
void TestPictureReader::lostFileIsNoPermissionProblem()
{
    const QString path = writeFile("closes.faulty", "FAULTY closes\n");
    QCOMPARE(readPictureFile(path, largestSide).failure, QString("unsupported file format"));
}

// A format that the reader refuses whatever the file (EPS needs Ghostscript) is not in the
// dialog's "All Images".
void TestPictureReader::refusedFormatsAreNotOffered()
{
    if (!QImageReader::supportedImageFormats().contains("eps"))
        QSKIP("the toolkit here reads no EPS");
    const QString filter = allImages();
    const QStringList patterns = filter.mid(filter.indexOf('(') + 1).chopped(1).split(' ');
    QVERIFY(patterns.contains("*.png"));
    for (const char *suffix : {"*.eps", "*.epsf", "*.epsi"})
        QVERIFY2(!patterns.contains(suffix), suffix);
    // The desktop entry leaves it out too: desktopEntryOffersWhatTheReaderReads().
}

QTEST_MAIN(TestPictureReader)
#include "tst_picturereader.moc"
