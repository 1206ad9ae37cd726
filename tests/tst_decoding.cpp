#include "pictureread.h"
#include "picturefolder.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDataStream>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>

#define ZLIB_CONST // input that zlib only reads
#include <zlib.h>

// What the picture reader makes of a file, as the viewer receives it: the pixels, whether
// they are all the file's, or why there are none.
class TestDecoding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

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
    QString writeFile(const QString &name, const QByteArray &contents);

    QTemporaryDir folder;
};

// Far larger than any picture here: none is scaled.
const int largestSide = 4096;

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

static QByteArray encoded(const QImage &image, const char *format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// Each channel, alpha too, within the tolerance.
static bool sameColour(QRgb shown, QRgb expected, int tolerance)
{
    return qAbs(qRed(shown) - qRed(expected)) <= tolerance
        && qAbs(qGreen(shown) - qGreen(expected)) <= tolerance
        && qAbs(qBlue(shown) - qBlue(expected)) <= tolerance
        && qAbs(qAlpha(shown) - qAlpha(expected)) <= tolerance;
}

static QString named(QRgb colour) { return QColor::fromRgba(colour).name(QColor::HexArgb); }

QString TestDecoding::writeFile(const QString &name, const QByteArray &contents)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(contents);
    return path;
}

void TestDecoding::initTestCase()
{
    QVERIFY(folder.isValid());
}

void TestDecoding::colourKeysAreTransparent_data()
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

void TestDecoding::colourKeysAreTransparent()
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

void TestDecoding::cutFilesShowWhatCame_data()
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

void TestDecoding::cutFilesShowWhatCame()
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
void TestDecoding::wholeFilesAreWhole_data()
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

void TestDecoding::wholeFilesAreWhole()
{
    QFETCH(QString, path);

    const PictureFile picture = readPictureFile(path, largestSide);
    QCOMPARE(picture.failure, QString());
    QVERIFY(!picture.incomplete);
}

void TestDecoding::unwrittenPixelsAreTransparentAtEverySize_data()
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

void TestDecoding::unwrittenPixelsAreTransparentAtEverySize()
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
void TestDecoding::lostFileIsNoPermissionProblem()
{
    const QString path = writeFile("closes.faulty", "FAULTY closes\n");
    QCOMPARE(readPictureFile(path, largestSide).failure, QString("unsupported file format"));
}

// A format that the reader refuses whatever the file: EPS needs Ghostscript.
void TestDecoding::refusedFormatsAreNotOffered()
{
    if (!QImageReader::supportedImageFormats().contains("eps"))
        QSKIP("the toolkit here reads no EPS");
    const QString filter = allImages();
    const QStringList patterns = filter.mid(filter.indexOf('(') + 1).chopped(1).split(' ');
    QVERIFY(patterns.contains("*.png"));
    for (const char *suffix : {"*.eps", "*.epsf", "*.epsi"})
        QVERIFY2(!patterns.contains(suffix), suffix);

    QFile entry(DESKTOP_ENTRY);
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QByteArrayList types;
    for (const QByteArray &line : entry.readAll().split('\n'))
        if (line.startsWith("MimeType="))
            types = line.mid(9).split(';');
    QVERIFY(types.contains("image/png"));
    QVERIFY(!types.contains("image/x-eps"));
}

QTEST_MAIN(TestDecoding)
#include "tst_decoding.moc"
