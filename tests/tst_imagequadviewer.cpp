#include "dialoganswer.h"
#include "imagequadviewer.h"
#include "picturefile.h"
#include "processmemory.h"
#include "readerlimits.h"

#include <QApplication>
#include <QBuffer>
#include <QColorSpace>
#include <QDataStream>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <fcntl.h>
#include <functional>
#include <iostream>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define ZLIB_CONST // input that zlib only reads
#include <zlib.h>

using qglviewer::Vec;

// The viewer as the program builds it, with a window onto what it keeps to itself.
class ViewerProbe : public ImageQuadViewer
{
public:
    using ImageQuadViewer::helpString;
    using ImageQuadViewer::helpWidget;

    float ratioValue() const { return ratio; }
    float uMaxValue() const { return uMax; }
    float vMaxValue() const { return vMax; }

    // The size of the image that the context's current 2D texture holds.
    QSize textureSize()
    {
        makeCurrent();
        GLint width = 0;
        GLint height = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        doneCurrent();
        return QSize(width, height);
    }

    // The uploaded texture, the right way up: its top-left pixel is the picture's.
    QImage texture()
    {
        QImage texels(textureSize(), QImage::Format_RGBA8888);
        makeCurrent();
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.bits());
        doneCurrent();
        return texels.mirrored();
    }

    // The uploaded texels that show the picture's pixels at these points, counted from its
    // top-left: the texture's rows are bottom-up. Read at once, for textures of a GiB.
    QVector<QRgb> texelsAt(const QVector<QPoint> &points)
    {
        const QSize size = textureSize();
        QVector<uchar> texels(qsizetype(size.width()) * size.height() * 4);
        makeCurrent();
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        doneCurrent();
        QVector<QRgb> found;
        for (const QPoint &point : points) {
            const uchar *texel = texels.constData()
                + (qsizetype(size.height() - 1 - point.y()) * size.width() + point.x()) * 4;
            found << qRgba(texel[0], texel[1], texel[2], texel[3]);
        }
        return found;
    }

    QRgb texelAt(int x, int y) { return texelsAt({QPoint(x, y)}).value(0); }

    int largestTexture()
    {
        makeCurrent();
        GLint largest = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
        doneCurrent();
        return largest;
    }

    // A failed load's message stays for seconds; the tests that do not look at it take
    // it away at once.
    void clearMessage() { QMetaObject::invokeMethod(this, "hideMessage"); }

    int frames = 0;

protected:
    void draw() override
    {
        ++frames;
        ImageQuadViewer::draw();
    }
};

// Collects what the program writes on standard output and standard error, and whether
// the busy cursor showed as each line of standard output was flushed.
class ConsoleCapture
{
public:
    ConsoleCapture() : oldOut(std::cout.rdbuf(&out)), oldErr(std::cerr.rdbuf(err.rdbuf())) {}
    ~ConsoleCapture()
    {
        std::cout.rdbuf(oldOut);
        std::cerr.rdbuf(oldErr);
    }

    QString output() const { return QString::fromStdString(out.str()); }
    QString errors() const { return QString::fromStdString(err.str()); }
    bool busyAtEveryLine() const { return out.busyAtEveryLine; }

private:
    struct Lines : std::stringbuf
    {
        bool busyAtEveryLine = true;
        int sync() override
        {
            busyAtEveryLine = busyAtEveryLine && QApplication::overrideCursor();
            return std::stringbuf::sync();
        }
    };

    Lines out;
    std::ostringstream err;
    std::streambuf *oldOut;
    std::streambuf *oldErr;
};

// What goes wrong in a load besides the file itself.
enum class Trouble {
    None,
    CancelledAfterTyping, // the user types a name into the dialog, then cancels
    LittleMemory,         // the process's address space has little room left
    UploadRefused,        // OpenGL refuses the upload itself, after its size passed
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

// A pixel buffer bound for unpacking in the viewer's context, for as long as the object
// lives: an upload then reads from that buffer, not from the pointer it is given, and
// OpenGL refuses it as out of bounds. Its proxy check reads no pixels and passes.
class UnpackBufferBound
{
public:
    explicit UnpackBufferBound(QGLViewer *viewer) : viewer(viewer)
    {
        if (!viewer)
            return;
        viewer->makeCurrent();
        QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
        gl->glGenBuffers(1, &buffer);
        gl->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
        gl->glBufferData(GL_PIXEL_UNPACK_BUFFER, 16, nullptr, GL_STREAM_DRAW);
        viewer->doneCurrent();
    }
    ~UnpackBufferBound()
    {
        if (!viewer)
            return;
        viewer->makeCurrent();
        QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
        gl->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        gl->glDeleteBuffers(1, &buffer);
        viewer->doneCurrent();
    }
    UnpackBufferBound(const UnpackBufferBound &) = delete;
    UnpackBufferBound &operator=(const UnpackBufferBound &) = delete;

private:
    QGLViewer *viewer;
    GLuint buffer = 0;
};

class TestImageQuadViewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void loadsAndPads_data();
    void loadsAndPads();
    void failedLoadChangesNothing_data();
    void failedLoadChangesNothing();
    void tooLargeIsRefusedBeforeDecoding_data();
    void tooLargeIsRefusedBeforeDecoding();
    void picturesPastTheLimitShowWhole_data();
    void picturesPastTheLimitShowWhole();
    void hugeJpegCostsLittleMemory_data();
    void hugeJpegCostsLittleMemory();
    void loadsEveryKindOfPicture_data();
    void loadsEveryKindOfPicture();
    void photosShowUpright_data();
    void photosShowUpright();
    void decoderFailuresAreContained_data();
    void decoderFailuresAreContained();
    void unwrittenPixelsAreNeverTheViewersMemory_data();
    void unwrittenPixelsAreNeverTheViewersMemory();
    void decoderThatRunsAProgramSaysSo();
    void limitsAreWhatTheKernelOffers_data();
    void limitsAreWhatTheKernelOffers();
    void otherFilesStayUnread_data();
    void otherFilesStayUnread();
    void taggedColoursShowAsTagged_data();
    void taggedColoursShowAsTagged();

    void drawsTheImageOnTheQuad_data();
    void drawsTheImageOnTheQuad();
    void drawsThePlainSquareBeforeAnyLoad();
    void opensAsItWasClosed();
    void edgesShowOnlyThePicture_data();
    void edgesShowOnlyThePicture();
    void transparentPartsShowTheBackground();
    void filteringBlendsNeighbouringTexels_data();
    void filteringBlendsNeighbouringTexels();
    void turnedQuadKeepsBothEnds_data();
    void turnedQuadKeepsBothEnds();
    void failureShowsInTheWindowForAWhile_data();
    void newPictureShowsWhole_data();
    void newPictureShowsWhole();
    void quadShowsHowMuchOfItsTextureThePictureFills();
    void failureShowsInTheWindowForAWhile();
    void longFailureKeepsItsReasonInView();
    void startHintShowsUntilAPictureLoads();

    void lKeyOpensTheDialog_data();
    void lKeyOpensTheDialog();
    void dialogListsEveryPicture();
    void dialogOpensWhereTheLastFileCameFrom();
    void droppedFileLoadsAsIfChosen_data();
    void droppedFileLoadsAsIfChosen();
    void otherKeysReachTheViewer();
    void helpWindowShowsTheProgramsText();

private:
    std::unique_ptr<ViewerProbe> startViewer(const QString &firstImage,
                                             DialogSeen *seen = nullptr);
    QString card(const QSize &size);
    QString writeFile(const QString &name, const QByteArray &contents);
    QString writeImage(const QString &name, const QImage &image, const char *format = nullptr,
                       int quality = -1);
    void load(const QString &path);
    QString cornersJpeg(const QSize &size);
    static void placeCamera(ViewerProbe &viewer, double distance = 5.0, double turn = 0.0,
                            const Vec &axis = Vec(0.0, 1.0, 0.0));

    QTemporaryDir folder;
    std::unique_ptr<ViewerProbe> viewer;
    QOpenGLContext otherContext;
    QOffscreenSurface otherSurface;
};

// A picture whose orientation shows: green, with a red block at its top-left corner.
QString TestImageQuadViewer::card(const QSize &size)
{
    const QString path =
        folder.filePath(QString("card-%1x%2.png").arg(size.width()).arg(size.height()));
    if (!QFile::exists(path)) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::green);
        const QSize block((size.width() + 7) / 8, (size.height() + 7) / 8);
        for (int y = 0; y < block.height(); ++y)
            for (int x = 0; x < block.width(); ++x)
                image.setPixel(x, y, qRgb(255, 0, 0));
        image.save(path);
    }
    return path;
}

QString TestImageQuadViewer::writeFile(const QString &name, const QByteArray &contents)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(contents);
    return path;
}

QString TestImageQuadViewer::writeImage(const QString &name, const QImage &image,
                                        const char *format, int quality)
{
    const QString path = folder.filePath(name);
    image.save(path, format, quality);
    return path;
}

static QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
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

// A black RGB PNG that truly is width x height pixels: its rows of zeros compress to next
// to nothing, so that a small file holds a picture of gigabytes.
static QByteArray blackPng(int width, int height)
{
    const QByteArray row(1 + 3 * width, '\0'); // the row's filter type, then its pixels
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
    const QByteArray header = bigEndian(width) + bigEndian(height)
                            + QByteArray::fromHex("0802000000"); // 8-bit RGB
    return QByteArray("\x89PNG\r\n\x1a\n") + pngChunk("IHDR", header)
         + pngChunk("IDAT", pixels) + pngChunk("IEND", QByteArray());
}

static QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A 256x256 photo with a red corner at its top-left.
static QByteArray photoJpeg()
{
    QImage photo(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            photo.setPixel(x, y, x < 32 && y < 32 ? qRgb(255, 0, 0) : qRgb(x, x ^ y, y));
    return encoded(photo, "JPEG");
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

// Each channel, alpha too, within the tolerance.
static bool sameColour(QRgb shown, QRgb expected, int tolerance)
{
    return qAbs(qRed(shown) - qRed(expected)) <= tolerance
        && qAbs(qGreen(shown) - qGreen(expected)) <= tolerance
        && qAbs(qBlue(shown) - qBlue(expected)) <= tolerance
        && qAbs(qAlpha(shown) - qAlpha(expected)) <= tolerance;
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

// The picture reader's own peak memory for a picture, in bytes: the reader, started as the
// viewer starts it, is asked once it has begun its answer, with the picture in memory and
// its pixels still to send. (Its rusage would count this process's memory, which it shared
// until it started.)
QString TestImageQuadViewer::cornersJpeg(const QSize &size)
{
    const QString name = QString("corners-%1x%2.jpg").arg(size.width()).arg(size.height());
    if (QFile::exists(folder.filePath(name)))
        return folder.filePath(name);
    return writeFile(name, flatJpeg(size, corners(size)));
}

std::unique_ptr<ViewerProbe> TestImageQuadViewer::startViewer(const QString &firstImage,
                                                              DialogSeen *seen)
{
    DialogAnswer answer(firstImage);
    auto started = std::make_unique<ViewerProbe>();
    started->resize(400, 300);
    started->show();
    if (!QTest::qWaitForWindowExposed(started.get())
        || !QTest::qWaitFor([&answer] { return answer.seen.opened; }))
        return nullptr;
    if (seen)
        *seen = answer.seen;
    return started;
}

// Loads a picture into the shared viewer, through its dialog.
void TestImageQuadViewer::load(const QString &path)
{
    DialogAnswer answer(path);
    viewer->loadImage();
}

// Straight down the z axis: the quad faces the camera squarely; or turned about an axis
// through the quad's middle, the vertical one unless another is given.
void TestImageQuadViewer::placeCamera(ViewerProbe &viewer, double distance, double turn,
                                      const Vec &axis)
{
    qglviewer::Camera *camera = viewer.camera();
    camera->setType(qglviewer::Camera::PERSPECTIVE);
    const qglviewer::Quaternion turned(axis, turn);
    const Vec position = turned.rotate(Vec(0.0, 0.0, distance));
    camera->setPosition(position);
    camera->setUpVector(turned.rotate(Vec(0.0, 1.0, 0.0)));
    camera->setViewDirection(-position);
    camera->setFieldOfView(M_PI / 4.0);
}

void TestImageQuadViewer::initTestCase()
{
    // The viewer saves its state in the working folder, and the dialog opens there.
    QVERIFY(folder.isValid());
    QVERIFY(QDir::setCurrent(folder.path()));
    viewer = startViewer(QString());
    QVERIFY(viewer);

    // Between its own paints the viewer's context need not be current: the window's
    // composition, or any other GL user, may have made another one current.
    otherSurface.create();
    QVERIFY(otherContext.create());
}

void TestImageQuadViewer::cleanup()
{
    viewer->clearMessage();
}

void TestImageQuadViewer::loadsAndPads_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("padded");

    QTest::newRow("side 1") << QSize(1, 1) << QSize(1, 1);
    QTest::newRow("side 2") << QSize(2, 2) << QSize(2, 2);
    QTest::newRow("side 3") << QSize(3, 3) << QSize(4, 4);
    QTest::newRow("side 4") << QSize(4, 4) << QSize(4, 4);
    QTest::newRow("side 5") << QSize(5, 5) << QSize(8, 8);
    QTest::newRow("side 256") << QSize(256, 256) << QSize(256, 256);
    QTest::newRow("side 257") << QSize(257, 257) << QSize(512, 512);
    QTest::newRow("640x480") << QSize(640, 480) << QSize(1024, 512);
    QTest::newRow("300x256, width only") << QSize(300, 256) << QSize(512, 256);
    QTest::newRow("256x300, height only") << QSize(256, 300) << QSize(256, 512);
    QTest::newRow("512x256") << QSize(512, 256) << QSize(512, 256);
}

void TestImageQuadViewer::loadsAndPads()
{
    QFETCH(QSize, image);
    QFETCH(QSize, padded);
    const QString path = card(image);

    const int framesBefore = viewer->frames;
    // An earlier call in the viewer's context may have left an error behind, which is not
    // this load's.
    viewer->makeCurrent();
    glEnable(GL_NONE);
    QVERIFY(otherContext.makeCurrent(&otherSurface));
    ConsoleCapture console;
    DialogAnswer answer(path);
    viewer->loadImage();

    QVERIFY(answer.seen.opened);
    QString expected = QString("Loading %1, %2x%3 pixels\n")
                           .arg(path)
                           .arg(image.width())
                           .arg(image.height());
    if (image != padded)
        expected += QString("Image size set to %1x%2 pixels\n")
                        .arg(padded.width())
                        .arg(padded.height());
    QCOMPARE(console.output(), expected);
    QCOMPARE(console.errors(), QString());
    // A large picture takes seconds to load.
    QVERIFY2(console.busyAtEveryLine(), "no busy cursor while the picture loaded");

    QCOMPARE(viewer->uMaxValue(), float(image.width()) / float(padded.width()));
    QCOMPARE(viewer->vMaxValue(), float(image.height()) / float(padded.height()));
    QCOMPARE(viewer->ratioValue(), float(padded.width()) / float(padded.height()));
    QCOMPARE(viewer->textureSize(), padded);
    QCOMPARE(viewer->windowHandle()->title(), QFileInfo(path).fileName());

    QVERIFY(!QApplication::overrideCursor());

    // The new picture shows without the user having to move the mouse.
    QTRY_VERIFY(viewer->frames > framesBefore);
}

// A GIF of two 1x1 frames, red then blue, in a two-colour palette.
static QByteArray twoFrameGif()
{
    const QByteArray frame = QByteArray::fromHex("2c000000000100010000"); // at 0,0, 1x1
    return QByteArray("GIF89a") + QByteArray::fromHex("0100" "0100" "800000" "ff0000" "0000ff")
         + frame + QByteArray::fromHex("0202440100") // index 0
         + frame + QByteArray::fromHex("02024c0100") // index 1
         + ";";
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

void TestImageQuadViewer::loadsEveryKindOfPicture_data()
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

    // Today's formats, through the toolkit's image plugins; made at the best quality, so
    // that the lossy ones keep the corner's colour.
    const QImage picture = QImage(card(QSize(64, 48)));
    for (const char *format : {"webp", "tiff", "heic", "avif", "jxl"})
        QTest::newRow(format) << writeImage(QString("picture.") + format, picture, format, 100)
                              << QSize(64, 48) << qRgb(255, 0, 0) << false;
}

void TestImageQuadViewer::loadsEveryKindOfPicture()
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

    const QRgb texel = viewer->texelAt(0, 0);
    QVERIFY2(sameColour(texel, topLeft, 2),
             qPrintable(QString("top-left texel %1, expected %2")
                            .arg(QColor::fromRgba(texel).name(QColor::HexArgb),
                                 QColor::fromRgba(topLeft).name(QColor::HexArgb))));
}

void TestImageQuadViewer::photosShowUpright_data()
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
    } photos[] = {{"orientation 1, upright", 1, 0},
                  {"orientation 3, upside down", 3, 180},
                  {"orientation 6, held upright, turned left", 6, -90},
                  {"orientation 8, held upright, turned right", 8, 90}};
    for (const auto &photo : photos) {
        const QImage stored = upright.transformed(QTransform().rotate(photo.stored));
        QTest::newRow(photo.name) << writeFile(
            QString("photo-%1.jpg").arg(photo.orientation),
            withOrientation(encoded(stored, "JPEG"), photo.orientation));
    }
}

void TestImageQuadViewer::photosShowUpright()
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

void TestImageQuadViewer::taggedColoursShowAsTagged_data()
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

void TestImageQuadViewer::taggedColoursShowAsTagged()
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

void TestImageQuadViewer::failedLoadChangesNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<Trouble>("trouble");
    QTest::addColumn<QString>("output"); // a failure after the reading comes after its lines

    const QString unsupported = "unsupported file format";
    const QByteArray png = contentsOf(card(QSize(64, 48)));

    QTest::newRow("cancel") << QString() << QString() << Trouble::None << QString();
    QTest::newRow("a good picture's name typed, then cancel")
        << card(QSize(64, 48)) << QString() << Trouble::CancelledAfterTyping << QString();
    QTest::newRow("empty file")
        << writeFile("empty.png", QByteArray()) << "the file is empty" << Trouble::None
        << QString();
    QTest::newRow("text file named .png")
        << writeFile("notes.png", "These are notes, not a picture.\n") << unsupported
        << Trouble::None << QString();
    QTest::newRow("PNG cut after its header")
        << writeFile("cut.png", png.left(8 + 25)) << "the file is damaged" << Trouble::None
        << QString();
    QTest::newRow("PNG cut in its pixels")
        << writeFile("cut-pixels.png", png.left(png.size() - 20)) << "the file is damaged"
        << Trouble::None << QString();
    QTest::newRow("no such file")
        << folder.filePath("gone.png") << "no such file" << Trouble::None << QString();
    const QString pipe = folder.filePath("pipe.png");
    QVERIFY(mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    QTest::newRow("named pipe, with no writer")
        << pipe << "it is not a file" << Trouble::None << QString();
    QTest::newRow("folder") << folder.path() << "it is not a file" << Trouble::None << QString();
    const QString locked = writeFile("locked.png", png);
    QFile::setPermissions(locked, QFile::Permissions());
    QTest::newRow("file without read permission")
        << locked << "the file cannot be read (no permission)" << Trouble::None << QString();

    // A good picture that fails after it has been read: the steps after the reading must
    // leave the old picture and proportions too.
    const QString black = writeFile("black-8192.png", blackPng(8192, 8192));
    QTest::newRow("picture that memory cannot hold twice, after its reading")
        << black << "not enough memory for its 8192x8192 texture" << Trouble::LittleMemory
        << QString("Loading %1, 8192x8192 pixels\n").arg(black);
    const QString padded = writeFile("black-8000.png", blackPng(8000, 8000));
    QTest::newRow("picture whose padded canvas memory cannot hold")
        << padded << "not enough memory for its 8192x8192 texture" << Trouble::LittleMemory
        << QString("Loading %1, 8000x8000 pixels\nImage size set to 8192x8192 pixels\n")
               .arg(padded);
    const QString small = card(QSize(64, 48));
    QTest::newRow("upload that OpenGL refuses")
        << small << "OpenGL refused its 64x64 texture" << Trouble::UploadRefused
        << QString("Loading %1, 64x48 pixels\nImage size set to 64x64 pixels\n").arg(small);

    // Refused on what the header claims, before any decoding.
    QTest::newRow("PNG claiming 60000x60000")
        << writeFile("huge.png", withClaimedSize(png, 60000, 60000))
        << "its 60000x60000 pixels need more memory than the picture reader may use, even to "
           "show them smaller"
        << Trouble::None << QString();
}

void TestImageQuadViewer::failedLoadChangesNothing()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QFETCH(Trouble, trouble);
    QFETCH(QString, output);
#if defined(__SANITIZE_ADDRESS__)
    if (trouble == Trouble::LittleMemory)
        QSKIP("the sanitizers reserve more address space than any limit");
#endif

    if (QFileInfo::exists(path) && !(QFile::permissions(path) & QFile::ReadOwner)
        && QFile(path).open(QIODevice::ReadOnly))
        QSKIP("permission bits do not stop this user (root) from reading");

    load(card(QSize(640, 480)));
    placeCamera(*viewer);
    const QImage before = viewer->grabFramebuffer();

    ConsoleCapture console;
    if (path.isEmpty() || QFileInfo(path).isFile()) {
        // Room to read the picture's pixels, not for their conversion's copy beside them.
        AddressSpaceLimit limit(trouble == Trouble::LittleMemory ? 384 << 20 : 0);
        UnpackBufferBound refusal(trouble == Trouble::UploadRefused ? viewer.get() : nullptr);
        DialogAnswer answer(path);
        answer.cancelAfterTyping = trouble == Trouble::CancelledAfterTyping;
        viewer->loadImage();
        QVERIFY(answer.seen.opened);
    } else {
        // The dialog picks only files that are there; a drop may bring anything.
        QVERIFY(!viewer->loadFile(path));
    }
    QCOMPARE(console.output(), output);
    QCOMPARE(console.errors(),
             reason.isEmpty() ? QString() : QString("Unable to load %1, %2\n").arg(path, reason));
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(viewer->uMaxValue(), 0.625f);
    QCOMPARE(viewer->vMaxValue(), 0.9375f);
    QCOMPARE(viewer->ratioValue(), 2.0f);
    QCOMPARE(viewer->textureSize(), QSize(1024, 512));
    QCOMPARE(viewer->windowFilePath(), card(QSize(640, 480)));
    viewer->clearMessage();
    QCOMPARE(viewer->grabFramebuffer(), before);
}

void TestImageQuadViewer::decoderFailuresAreContained_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("needsMemoryLimit");

    // The tests' own image format, whose decoder fails as its file says.
    auto faulty = [this](const char *kind) {
        return writeFile(QString("%1.faulty").arg(kind), QByteArray("FAULTY ") + kind + "\n");
    };
    const QString crashed = "its decoder crashed";
    QTest::newRow("decoder crashes") << faulty("crash") << crashed << false;
    QTest::newRow("decoder writes past its buffer") << faulty("overrun") << crashed << false;
    QTest::newRow("decoder throws") << faulty("throw") << crashed << false;
    const QString tookTooLong = QString("its decoder took longer than %1 seconds").arg(readerTimeLimit);
    QTest::newRow("decoder hangs") << faulty("hang") << tookTooLong << false;
    // Its limit on processor time or the viewer's clock, whichever comes first on a busy
    // machine: either is the same reason.
    QTest::newRow("decoder spins on sixteen threads") << faulty("spin") << tookTooLong << false;
    QTest::newRow("decoder allocates without end")
        << faulty("hog") << "its decoder needed more memory than it may use" << true;

}

void TestImageQuadViewer::decoderFailuresAreContained()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QFETCH(bool, needsMemoryLimit);
    // With the sanitizers, or where the reader cannot measure what it maps, the reader
    // runs without one.
    if (needsMemoryLimit && !inForce(readerLimits().value("memory limit")))
        QSKIP("the picture reader runs without a memory limit here");

    load(card(QSize(640, 480)));
    {
        ConsoleCapture console;
        load(path);
        QCOMPARE(console.output(), QString());
        QCOMPARE(console.errors(), QString("Unable to load %1, %2\n").arg(path, reason));
    }
    QCOMPARE(viewer->uMaxValue(), 0.625f);
    QCOMPARE(viewer->ratioValue(), 2.0f);
    QCOMPARE(viewer->textureSize(), QSize(1024, 512));

    // The viewer goes on, and the next picture shows.
    ConsoleCapture console;
    const QString next = writeFile("next.faulty", "FAULTY blue\n");
    load(next);
    QCOMPARE(console.output(), QString("Loading %1, 2x2 pixels\n").arg(next));
    QCOMPARE(viewer->textureSize(), QSize(2, 2));
    QCOMPARE(viewer->texelAt(1, 1), qRgb(0, 0, 255));
}

void TestImageQuadViewer::unwrittenPixelsAreNeverTheViewersMemory_data()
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

void TestImageQuadViewer::unwrittenPixelsAreNeverTheViewersMemory()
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

void TestImageQuadViewer::decoderThatRunsAProgramSaysSo()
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
    QCOMPARE(console.errors(),
             QString("Unable to load %1, it needs a program that the picture reader may not "
                     "run\n")
                 .arg(path));
}

// The report's value for a name, "yes" say, or a number.
static QString reported(const QString &report, const QString &name)
{
    const QRegularExpression line("^\\s*" + QRegularExpression::escape(name) + ": (\\S+)",
                                  QRegularExpression::MultilineOption);
    return line.match(report).captured(1);
}

void TestImageQuadViewer::limitsAreWhatTheKernelOffers_data()
{
    QTest::addColumn<bool>("bwrapRefused");

    QTest::newRow("as this system offers them") << false;
    // As a chroot or a system that allows user namespaces to no one answers bubblewrap.
    QTest::newRow("bubblewrap refused its namespaces") << true;
}

void TestImageQuadViewer::limitsAreWhatTheKernelOffers()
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
    // What this kernel offers, asked here and outside any sandbox.
    const bool bwrapRuns =
        !bwrapRefused
        && QProcess::execute("bwrap", {"--unshare-all", "--ro-bind", "/", "/", "true"}) == 0;
    const long landlock =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    const bool seccomp = prctl(PR_GET_SECCOMP) == 0;

    QProcess reader;
    reader.setProcessEnvironment(environment);
    reader.start(QCoreApplication::applicationDirPath() + "/pictaquad-reader", {"--limits"});
    QVERIFY2(reader.waitForFinished(), "the reader did not end");
    QCOMPARE(reader.exitStatus(), QProcess::NormalExit);
    QCOMPARE(reader.exitCode(), 0);
    const QString report = QString::fromUtf8(reader.readAllStandardOutput());

    const auto yes = [](bool holds) { return QString(holds ? "yes" : "no"); };
    QCOMPARE(reported(report, "bubblewrap"), yes(bwrapRuns));
    QCOMPARE(reported(report, "own PID namespace"), yes(bwrapRuns));
    QCOMPARE(reported(report, "own file tree (no /tmp, /run, /home)"), yes(bwrapRuns));
    QCOMPARE(reported(report, "no capabilities"), yes(bwrapRuns || geteuid() != 0));
    QCOMPARE(reported(report, "own session"), "yes");
    QCOMPARE(reported(report, "seccomp allowlist"), yes(seccomp));
    QCOMPARE(reported(report, "no new privileges"), "yes");
    QCOMPARE(reported(report, "Landlock ABI"), QString::number(landlock < 0 ? 0 : landlock));
    QCOMPARE(reported(report, "file size limit"), "1024"); // the largest side's, 16384
    QCOMPARE(reported(report, "processor time limit"), "60");
    QVERIFY2(!report.contains("PICTAQUAD_TEST_SECRET") && !report.contains("DISPLAY"),
             qPrintable(report));
    QVERIFY2(reported(report, "environment").contains("LANG"), qPrintable(report));
}

void TestImageQuadViewer::otherFilesStayUnread_data()
{
    QTest::addColumn<QString>("named");
    QTest::addColumn<bool>("needsLandlock");

    // By its full path the red card is kept out by Landlock alone.
    QTest::newRow("another picture, by its full path") << card(QSize(64, 64)) << true;
    // The reader has the file open, and no path of it: a name beside it leads nowhere, and an
    // SVG that would draw itself again and again until its stack overflowed draws once.
    QTest::newRow("the SVG itself, by its name") << QString("names-another.svg") << false;
}

void TestImageQuadViewer::otherFilesStayUnread()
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
    QCOMPARE(viewer->textureSize(), QSize(64, 64));
    QCOMPARE(viewer->texelAt(0, 0), qRgb(0, 0, 255));
    QCOMPARE(viewer->texelAt(32, 32), qRgb(0, 0, 255));
}

void TestImageQuadViewer::tooLargeIsRefusedBeforeDecoding_data()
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

void TestImageQuadViewer::tooLargeIsRefusedBeforeDecoding()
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
             QString("Unable to load %1, its %2x%3 pixels need more memory than the picture "
                     "reader may use, even to show them smaller\n")
                 .arg(path)
                 .arg(size.width())
                 .arg(size.height()));
    QVERIFY2(grown < 64 << 20, qPrintable(QString("the peak grew by %1 MiB").arg(grown >> 20)));
}

void TestImageQuadViewer::picturesPastTheLimitShowWhole_data()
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

    const QSize strip(17000, 100);
    QImage png(strip, QImage::Format_RGB32);
    const auto colourAt = corners(strip);
    for (int y = 0; y < strip.height(); ++y)
        for (int x = 0; x < strip.width(); ++x)
            png.setPixel(x, y, colourAt(x, y));
    QTest::newRow("17000x100 PNG, decoded whole")
        << writeImage("corners-17000x100.png", png) << strip << QSize(16384, 96)
        << QSize(16384, 128);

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

void TestImageQuadViewer::picturesPastTheLimitShowWhole()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(QSize, shown);
    QFETCH(QSize, padded);
    if (viewer->largestTexture() != 16384)
        QSKIP("the sizes shown are those for OpenGL's largest texture side of 16384");

    ConsoleCapture console;
    load(path);

    QCOMPARE(console.output(),
             QString("Loading %1, %2x%3 pixels\n"
                     "Image scaled to %4x%5 pixels, within OpenGL's largest texture of "
                     "16384x16384\n"
                     "Image size set to %6x%7 pixels\n")
                 .arg(path)
                 .arg(size.width()).arg(size.height())
                 .arg(shown.width()).arg(shown.height())
                 .arg(padded.width()).arg(padded.height()));
    QCOMPARE(console.errors(), QString());
    QCOMPARE(viewer->textureSize(), padded);
    QCOMPARE(viewer->uMaxValue(), float(shown.width()) / float(padded.width()));
    QCOMPARE(viewer->vMaxValue(), float(shown.height()) / float(padded.height()));
    QCOMPARE(viewer->ratioValue(), float(padded.width()) / float(padded.height()));

    const QVector<QRgb> found = viewer->texelsAt({QPoint(0, 0), QPoint(shown.width() - 1, 0),
                                                  QPoint(0, shown.height() - 1),
                                                  QPoint(shown.width() - 1, shown.height() - 1)});
    const QVector<QRgb> expected{topLeftColour, topRightColour, bottomLeftColour,
                                 bottomRightColour};
    const char *names[] = {"top-left", "top-right", "bottom-left", "bottom-right"};
    for (int corner = 0; corner < 4; ++corner) {
        const QString shownThere = QColor(found[corner]).name();
        QVERIFY2(sameColour(found[corner], expected[corner], 4),
                 qPrintable(QString("%1: %2 instead of %3")
                                .arg(names[corner], shownThere, QColor(expected[corner]).name())));
    }
}

void TestImageQuadViewer::hugeJpegCostsLittleMemory_data()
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

void TestImageQuadViewer::hugeJpegCostsLittleMemory()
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

// The frame's pixels, sorted by what they show.
enum class Seen { Background, Canvas, Red, Green, Other };

static Seen classify(QRgb pixel, QRgb background)
{
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    if (qAbs(r - qRed(background)) < 8 && qAbs(g - qGreen(background)) < 8
        && qAbs(b - qBlue(background)) < 8)
        return Seen::Background;
    if (r < 24 && g < 24 && b < 24)
        return Seen::Canvas;
    if (r > 160 && g < 60 && b < 60)
        return Seen::Red;
    if (g > 160 && r < 60 && b < 60)
        return Seen::Green;
    return Seen::Other;
}

// The smallest rectangle holding every pixel that is not the background.
static QRect drawnArea(const QImage &frame, QRgb background)
{
    QRect area;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (classify(frame.pixel(x, y), background) != Seen::Background)
                area |= QRect(x, y, 1, 1);
    return area;
}

// Where the camera puts the quad from (-x, -y) to (x, y), in window pixels.
static QRectF projectedQuad(ViewerProbe &viewer, double x, double y)
{
    const Vec topLeft = viewer.camera()->projectedCoordinatesOf(Vec(-x, y, 0.0));
    const Vec bottomRight = viewer.camera()->projectedCoordinatesOf(Vec(x, -y, 0.0));
    return QRectF(QPointF(topLeft.x, topLeft.y), QPointF(bottomRight.x, bottomRight.y));
}

// The frame's pixel that shows the quad's point (u, v), 0 to 1 from its top-left corner;
// the quad's edges are taken one pixel inside.
static QRgb shownAt(const QImage &frame, const QRectF &quad, double u, double v)
{
    const double x = qBound(quad.left() + 1.0, quad.left() + u * quad.width(), quad.right() - 1.0);
    const double y = qBound(quad.top() + 1.0, quad.top() + v * quad.height(), quad.bottom() - 1.0);
    return frame.pixel(int(x), int(y));
}

static bool closeTo(const QRect &found, const QRectF &expected)
{
    const double slack = 1.5;
    return qAbs(found.left() - expected.left()) <= slack
        && qAbs(found.right() + 1 - expected.right()) <= slack
        && qAbs(found.top() - expected.top()) <= slack
        && qAbs(found.bottom() + 1 - expected.bottom()) <= slack;
}

void TestImageQuadViewer::drawsTheImageOnTheQuad_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSizeF>("halfSize");

    QTest::newRow("640x480, padded") << QSize(640, 480) << QSizeF(1.25, 0.9375);
    QTest::newRow("256x256, whole texture") << QSize(256, 256) << QSizeF(1.0, 1.0);
    QTest::newRow("512x256, wide") << QSize(512, 256) << QSizeF(2.0, 1.0);
}

void TestImageQuadViewer::drawsTheImageOnTheQuad()
{
    QFETCH(QSize, image);
    QFETCH(QSizeF, halfSize);

    load(card(image));
    placeCamera(*viewer);
    const QImage frame = viewer->grabFramebuffer();
    const QRgb background = viewer->backgroundColor().rgb();

    const QRectF quad = projectedQuad(*viewer, halfSize.width(), halfSize.height());
    const QRect area = drawnArea(frame, background);
    QVERIFY2(closeTo(area, quad),
             qPrintable(QString("drawn %1,%2 %3x%4, expected %5,%6 %7x%8")
                            .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())
                            .arg(quad.x()).arg(quad.y()).arg(quad.width()).arg(quad.height())));

    // The picture's own pixel at (u, v), 0 to 1 from its top-left, is where the quad shows
    // it: the red block at the top-left only, green elsewhere, and no added canvas at all.
    auto at = [&](double u, double v) {
        return classify(shownAt(frame, quad, u, v), background);
    };
    QCOMPARE(at(1.0 / 16, 1.0 / 16), Seen::Red);
    const double inside = 0.02;
    for (int i = 0; i <= 10; ++i) {
        const double v = inside + i * (1.0 - 2 * inside) / 10;
        for (int j = 0; j <= 10; ++j) {
            const double u = inside + j * (1.0 - 2 * inside) / 10;
            if (u < 1.0 / 8 + inside && v < 1.0 / 8 + inside)
                continue;
            QVERIFY2(at(u, v) == Seen::Green, qPrintable(QString("at %1, %2").arg(u).arg(v)));
        }
    }
}

void TestImageQuadViewer::drawsThePlainSquareBeforeAnyLoad()
{
    std::unique_ptr<ViewerProbe> plain = startViewer(QString());
    QVERIFY(plain);
    plain->clearMessage(); // the start hint, below the square
    placeCamera(*plain);
    const QImage frame = plain->grabFramebuffer();
    const QRgb background = plain->backgroundColor().rgb();

    QVERIFY(closeTo(drawnArea(frame, background), projectedQuad(*plain, 1.0, 1.0)));
    QCOMPARE(plain->uMaxValue(), 1.0f);
    QCOMPARE(plain->vMaxValue(), 1.0f);
    QCOMPARE(plain->ratioValue(), 1.0f);
    QVERIFY(plain->helpWidget() && plain->helpWidget()->isVisible());
}

// Every pixel its own colour, hues far apart: a texel copied from the wrong place shows.
static QImage patchwork(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    const int count = size.width() * size.height();
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, QColor::fromHsv(360 * (y * size.width() + x) / count, 255, 255)
                                     .rgb());
    return image;
}

void TestImageQuadViewer::opensAsItWasClosed()
{
    // The viewer keeps its state in its working folder; this test puts back what was there.
    const QString stateFile = QDir::current().filePath(".qglviewer.xml");
    const bool hadState = QFile::exists(stateFile);
    const QByteArray state = contentsOf(stateFile);
    const auto putBack = qScopeGuard([&] {
        QFile::remove(stateFile);
        if (hadState)
            writeFile(stateFile, state);
    });

    // Closed with colours and a camera of its user's own.
    const QColor background(20, 110, 160);
    const Vec position(1.5, -2.0, 6.0);
    {
        std::unique_ptr<ViewerProbe> closed = startViewer(QString());
        QVERIFY(closed);
        closed->setBackgroundColor(background);
        closed->camera()->setPosition(position);
        closed->close();
    }

    std::unique_ptr<ViewerProbe> reopened = startViewer(QString());
    QVERIFY(reopened);
    QCOMPARE(reopened->backgroundColor(), background);
    const Vec restored = reopened->camera()->position();
    QVERIFY2((restored - position).norm() < 1e-6,
             qPrintable(QString("the camera at %1, %2, %3")
                            .arg(restored.x).arg(restored.y).arg(restored.z)));
}

void TestImageQuadViewer::edgesShowOnlyThePicture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSizeF>("halfSize");

    // Padded on both sides: the filter must not reach into the padding.
    QImage red(3, 3, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString redPath = folder.filePath("red-3x3.png");
    red.save(redPath);
    QTest::newRow("3x3 red, padded") << redPath << QSizeF(0.75, 0.75);
    QImage narrow(3, 4, QImage::Format_RGB32);
    narrow.fill(Qt::red);
    QTest::newRow("3x4 red, padded in width only")
        << writeImage("red-3x4.png", narrow) << QSizeF(0.75, 1.0);
    QTest::newRow("4x3 red, padded in height only")
        << writeImage("red-4x3.png", narrow.transformed(QTransform().rotate(90)))
        << QSizeF(1.0, 0.75);

    // The padding next to each edge texel must be that texel's own colour, and no other's.
    QTest::newRow("3x3 patchwork, padded")
        << writeImage("patchwork-3x3.png", patchwork(QSize(3, 3))) << QSizeF(0.75, 0.75);
    QTest::newRow("3x4 patchwork, padded in width only")
        << writeImage("patchwork-3x4.png", patchwork(QSize(3, 4))) << QSizeF(0.75, 1.0);
    QTest::newRow("4x3 patchwork, padded in height only")
        << writeImage("patchwork-4x3.png", patchwork(QSize(4, 3))) << QSizeF(1.0, 0.75);

    // Not padded at all: the filter must not wrap round to the opposite side.
    QImage split(4, 4, QImage::Format_RGB32);
    split.fill(Qt::blue);
    for (int y = 0; y < 4; ++y)
        for (int x = 2; x < 4; ++x)
            split.setPixel(x, y, qRgb(255, 0, 0));
    const QString splitPath = folder.filePath("blue-red-4x4.png");
    split.save(splitPath);
    QTest::newRow("4x4 blue and red halves") << splitPath << QSizeF(1.0, 1.0);
    QTest::newRow("4x4 blue and red, top and bottom halves")
        << writeImage("blue-red-top-bottom-4x4.png", split.transformed(QTransform().rotate(90)))
        << QSizeF(1.0, 1.0);
}

void TestImageQuadViewer::edgesShowOnlyThePicture()
{
    QFETCH(QString, path);
    QFETCH(QSizeF, halfSize);
    const QImage picture(path);
    const int width = picture.width();
    const int height = picture.height();

    load(path);
    // Close enough for one texel to cover some sixty pixels on screen.
    placeCamera(*viewer, 3.0);
    const QImage frame = viewer->grabFramebuffer();
    const QRectF quad = projectedQuad(*viewer, halfSize.width(), halfSize.height());

    // Every pixel along the quad's edges, corners included, shows its texel's own colour
    // as it shows half a texel further in, in the middle of that texel: there the filter
    // reaches nothing beyond the picture.
    const QList<QPair<double, double>> edges{{0.0, -1.0}, {1.0, -1.0}, {-1.0, 0.0}, {-1.0, 1.0}};
    for (const auto &edge : edges) {
        const bool row = edge.second >= 0; // the top or bottom edge
        const int count = row ? width : height;
        QList<double> along{0.0, 0.1, 0.2, 0.3, 0.5, 0.7, 0.8, 0.9, 1.0};
        for (int i = 0; i < count; ++i)
            along << (i + 0.5) / count;
        for (double t : along) {
            const double u = row ? t : edge.first;
            const double v = row ? edge.second : t;
            const double x = qMin(int(u * width), width - 1) + 0.5;
            const double y = qMin(int(v * height), height - 1) + 0.5;
            const QRgb expected = row ? shownAt(frame, quad, u, y / height)
                                      : shownAt(frame, quad, x / width, v);
            const QRgb shown = shownAt(frame, quad, u, v);
            QVERIFY2(qAbs(qRed(shown) - qRed(expected)) <= 4
                         && qAbs(qGreen(shown) - qGreen(expected)) <= 4
                         && qAbs(qBlue(shown) - qBlue(expected)) <= 4,
                     qPrintable(QString("at %1, %2: %3 instead of %4")
                                    .arg(u).arg(v)
                                    .arg(QColor(shown).name(), QColor(expected).name())));
        }
    }
}

void TestImageQuadViewer::transparentPartsShowTheBackground()
{
    // Top-left: transparent, over a magenta that must not show. Top-right: white at half
    // opacity. The bottom half: opaque white, for what full white looks like here.
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x)
            picture.setPixel(x, y, x < 2 ? qRgba(255, 0, 255, 0) : qRgba(255, 255, 255, 128));
    }
    load(writeImage("transparent.png", picture));
    QCOMPARE(viewer->texelAt(0, 0), qRgba(255, 0, 255, 0));

    placeCamera(*viewer, 3.0);
    const QImage frame = viewer->grabFramebuffer();
    const QRectF quad = projectedQuad(*viewer, 1.0, 1.0);
    const QRgb background = viewer->backgroundColor().rgb();
    const QRgb white = shownAt(frame, quad, 0.75, 0.75);
    const QRgb half = qRgb((qRed(white) + qRed(background)) / 2,
                           (qGreen(white) + qGreen(background)) / 2,
                           (qBlue(white) + qBlue(background)) / 2);
    // The frame's own alpha is not what shows on the screen.
    const QRgb transparent = shownAt(frame, quad, 0.25, 0.25) | 0xFF000000;
    QVERIFY2(sameColour(transparent, background, 4), qPrintable(QColor(transparent).name()));
    const QRgb translucent = shownAt(frame, quad, 0.75, 0.25) | 0xFF000000;
    QVERIFY2(sameColour(translucent, half, 4), qPrintable(QColor(translucent).name()));
}

void TestImageQuadViewer::filteringBlendsNeighbouringTexels_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<double>("distance");

    // Black and white halves, each texel some hundred pixels wide: a smooth ramp between
    // them, not two blocks.
    QImage halves(2, 2, QImage::Format_RGB32);
    halves.fill(Qt::white);
    halves.setPixel(0, 0, qRgb(0, 0, 0));
    halves.setPixel(0, 1, qRgb(0, 0, 0));
    QTest::newRow("magnified: 2x2 black and white halves")
        << writeImage("black-white-2x2.png", halves) << 3.0;

    // Stripes one texel wide, some three texels to a pixel: greys, not a scatter of black
    // and white pixels.
    QImage stripes(256, 256, QImage::Format_RGB32);
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y)
            stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    QTest::newRow("minified: 256x256 of one-texel stripes")
        << writeImage("stripes-256x256.png", stripes) << 9.4;
}

void TestImageQuadViewer::filteringBlendsNeighbouringTexels()
{
    QFETCH(QString, path);
    QFETCH(double, distance);

    load(path);
    placeCamera(*viewer, distance);
    const QImage frame = viewer->grabFramebuffer();
    const QRectF quad = projectedQuad(*viewer, 1.0, 1.0);

    // Across the middle half of the quad's middle row: how many pixels show a grey, well
    // between the darkest and the brightest there.
    QList<int> shown;
    for (int x = int(quad.left() + quad.width() / 4); x < quad.right() - quad.width() / 4; ++x)
        shown << qGray(frame.pixel(x, int(quad.center().y())));
    const int darkest = *std::min_element(shown.begin(), shown.end());
    const int brightest = *std::max_element(shown.begin(), shown.end());
    QVERIFY2(brightest - darkest > 100,
             qPrintable(QString("from %1 to %2 only").arg(darkest).arg(brightest)));
    const int margin = (brightest - darkest) / 5;
    const int greys = std::count_if(shown.begin(), shown.end(), [&](int grey) {
        return grey > darkest + margin && grey < brightest - margin;
    });
    QVERIFY2(greys >= shown.size() / 4,
             qPrintable(QString("%1 greys among %2 pixels").arg(greys).arg(shown.size())));
}

void TestImageQuadViewer::turnedQuadKeepsBothEnds_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSizeF>("halfSize");
    QTest::addColumn<bool>("tall"); // turned about the horizontal axis, ends at top and bottom

    QTest::newRow("512x256") << QSize(512, 256) << QSizeF(2.0, 1.0) << false;
    QTest::newRow("4000x10 strip") << QSize(4000, 10) << QSizeF(250.0, 0.625) << false;
    QTest::newRow("256x512, tall") << QSize(256, 512) << QSizeF(0.5, 1.0) << true;
    QTest::newRow("10x4000 tall strip")
        << QSize(10, 4000) << QSizeF(0.625 / 256, 4000.0 / 4096) << true;
}

void TestImageQuadViewer::turnedQuadKeepsBothEnds()
{
    QFETCH(QSize, image);
    QFETCH(QSizeF, halfSize);
    QFETCH(bool, tall);

    // Turned by 80 degrees about the axis across its length: one end comes close to the
    // camera, the other goes far away. The new picture is framed from where the camera looks.
    placeCamera(*viewer, 5.0, 80.0 * M_PI / 180.0,
                tall ? Vec(1.0, 0.0, 0.0) : Vec(0.0, 1.0, 0.0));
    qglviewer::Camera *camera = viewer->camera();
    const Vec direction = camera->viewDirection();
    const Vec up = camera->upVector();

    load(card(image));
    QVERIFY((camera->viewDirection() - direction).norm() < 1e-9);
    QVERIFY((camera->upVector() - up).norm() < 1e-9);

    // An odd height and width put the quad's middle lines on pixel centres, where even a
    // sliver less than a pixel across is drawn.
    const QSize size = viewer->size();
    viewer->resize(size.width() + 1, size.height() + 1);
    const QImage frame = viewer->grabFramebuffer();
    viewer->resize(size);
    const QRgb background = viewer->backgroundColor().rgb();
    for (double end : {-1.0, 1.0}) {
        const Vec shown = camera->projectedCoordinatesOf(
            tall ? Vec(0.0, 0.98 * end * halfSize.height(), 0.0)
                 : Vec(0.98 * end * halfSize.width(), 0.0, 0.0));
        const QPoint at(int(shown.x), int(shown.y));
        QVERIFY(frame.rect().adjusted(3, 3, -3, -3).contains(at));
        // A few pixels around it: far away, the quad is less than a pixel across.
        const QImage around = frame.copy(QRect(at - QPoint(3, 3), QSize(7, 7)));
        const char *const ends[2][2] = {{"the left end", "the right end"},
                                        {"the bottom end", "the top end"}};
        QVERIFY2(drawnArea(around, background).isValid(),
                 qPrintable(QString("nothing drawn at ") + ends[tall][end > 0]));
    }
}

void TestImageQuadViewer::failureShowsInTheWindowForAWhile_data()
{
    QTest::addColumn<QString>("shownBefore");
    QTest::addColumn<QString>("path");

    QTest::newRow("unsupported file")
        << card(QSize(640, 480)) << writeFile("notes.txt", "Not a picture.\n");
    // Once without its message, then again with it.
    const QByteArray jpeg = photoJpeg();
    const QString cut = writeFile("cut-in-half.jpg", jpeg.left(jpeg.size() / 2));
    QTest::newRow("damaged JPEG, shown incomplete") << cut << cut;
}

// Where the viewer's own fit puts the quad, for a window wider than high: the camera backs
// off until the sphere round the texture, of radius hypot(ratio, 1), touches the view's top
// and bottom, which in the quad's plane lie radius / cos(fov / 2) from its centre.
static QRectF framedQuad(const QSize &window, const QSizeF &halfSize, double ratio)
{
    const double halfFieldOfView = M_PI / 8.0; // placeCamera's
    const double pixels =
        window.height() / 2.0 * std::cos(halfFieldOfView) / std::hypot(ratio, 1.0);
    const QPointF centre(window.width() / 2.0, window.height() / 2.0);
    const QPointF half(halfSize.width() * pixels, halfSize.height() * pixels);
    return QRectF(centre - half, centre + half);
}

void TestImageQuadViewer::newPictureShowsWhole_data()
{
    QTest::addColumn<QSize>("before");
    QTest::addColumn<double>("leftAt"); // the camera's distance, as the user left it
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSizeF>("halfSize");
    QTest::addColumn<double>("ratio");

    // The panorama pads to 2048x512.
    const QSize panorama(2000, 500);
    const QSizeF panoramaHalf(2000.0 / 2048 * 4, 500.0 / 512);
    QTest::newRow("panorama after a small picture, seen from close by")
        << QSize(64, 48) << 3.0 << panorama << panoramaHalf << 4.0;
    QTest::newRow("small picture after a panorama, seen from afar")
        << panorama << 25.0 << QSize(64, 48) << QSizeF(1.0, 0.75) << 1.0;
    QTest::newRow("test card after a panorama")
        << panorama << 12.0 << QSize(640, 480) << QSizeF(1.25, 0.9375) << 2.0;
}

void TestImageQuadViewer::newPictureShowsWhole()
{
    QFETCH(QSize, before);
    QFETCH(double, leftAt);
    QFETCH(QSize, image);
    QFETCH(QSizeF, halfSize);
    QFETCH(double, ratio);

    load(card(before));
    placeCamera(*viewer, leftAt);
    load(card(image));

    const QImage frame = viewer->grabFramebuffer();
    const QRect area = drawnArea(frame, viewer->backgroundColor().rgb());
    const QRectF framed = framedQuad(frame.size(), halfSize, ratio);
    QVERIFY2(frame.rect().adjusted(1, 1, -1, -1).contains(area), "the quad reaches the edge");
    QVERIFY2(closeTo(area, framed),
             qPrintable(QString("drawn %1,%2 %3x%4, expected %5,%6 %7x%8")
                            .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())
                            .arg(framed.x()).arg(framed.y())
                            .arg(framed.width()).arg(framed.height())));
}

void TestImageQuadViewer::quadShowsHowMuchOfItsTextureThePictureFills()
{
    // 256 fills its texture; 257 pads to 512 and fills 257/512 of each side.
    const QRgb background = viewer->backgroundColor().rgb();
    load(card(QSize(256, 256)));
    const QRect whole = drawnArea(viewer->grabFramebuffer(), background);
    load(card(QSize(257, 257)));
    const QRect half = drawnArea(viewer->grabFramebuffer(), background);

    const double expected = 257.0 / 512.0;
    QVERIFY2(qAbs(half.width() - expected * whole.width()) <= 1.5
                 && qAbs(half.height() - expected * whole.height()) <= 1.5,
             qPrintable(QString("256x256 shows %1x%2, 257x257 %3x%4")
                            .arg(whole.width()).arg(whole.height())
                            .arg(half.width()).arg(half.height())));
    QVERIFY(whole.width() > viewer->height() / 2);
}

void TestImageQuadViewer::failureShowsInTheWindowForAWhile()
{
    QFETCH(QString, shownBefore);
    QFETCH(QString, path);

    // As each load frames it: a load of the same picture leaves the same frame.
    load(shownBefore);
    viewer->clearMessage();
    const QImage before = viewer->grabFramebuffer();

    load(path);

    // Long enough to be read, and then out of the way.
    QVERIFY2(viewer->grabFramebuffer() != before, "no message in the window");
    QTest::qWait(3000);
    QVERIFY2(viewer->grabFramebuffer() != before, "the message went within three seconds");
    QTRY_VERIFY_WITH_TIMEOUT(viewer->grabFramebuffer() == before, 10000);
}

// The smallest rectangle holding every pixel that differs between the frames.
static QRect changedArea(const QImage &before, const QImage &after)
{
    QRect area;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y))
                area |= QRect(x, y, 1, 1);
    return area;
}

void TestImageQuadViewer::longFailureKeepsItsReasonInView()
{
    // Hinted in full, text lands on whole pixels: the same words draw the same pixels
    // wherever they start.
    const QFont font = QApplication::font();
    QFont hinted = font;
    hinted.setHintingPreference(QFont::PreferFullHinting);
    QApplication::setFont(hinted);
    const QSize size = viewer->size();
    viewer->resize(800, size.height());
    load(card(QSize(640, 480)));
    placeCamera(*viewer);
    const QImage plain = viewer->grabFramebuffer();

    // Its line fits the window.
    load(writeFile("notes.txt", "Not a picture.\n"));
    const QImage near = viewer->grabFramebuffer();
    viewer->clearMessage();

    QString deep = "pictures";
    for (const char *folderName : {"/the holidays of the summer of the year two thousand",
                                   "/at the seaside with the whole family and the dog",
                                   "/the pictures that the camera took on the second day"})
        deep += folderName;
    QVERIFY(QDir(folder.path()).mkpath(deep));
    const QString reason = ", unsupported file format";
    ConsoleCapture console;
    const QString path = writeFile(deep + "/notes.txt", "Not a picture either.\n");
    load(path);
    const QImage far = viewer->grabFramebuffer();
    viewer->resize(size);
    QApplication::setFont(font);

    const QString line = "Unable to load " + path + reason;
    QCOMPARE(console.errors(), line + "\n");
    const QFontMetrics metrics(hinted);
    QVERIFY(metrics.horizontalAdvance(line) > far.width());

    // The long line ends inside the window, and with the very pixels that end the short one.
    const QRect nearArea = changedArea(plain, near);
    const QRect farArea = changedArea(plain, far);
    QVERIFY2(farArea.right() < far.width() - 5,
             qPrintable(QString("the message ends at x = %1").arg(farArea.right())));
    const int reasonWidth = metrics.horizontalAdvance(reason) - 2; // clear of the path's end
    const int top = std::min(nearArea.top(), farArea.top());
    const int height = std::max(nearArea.bottom(), farArea.bottom()) + 1 - top;
    QCOMPARE(far.copy(farArea.right() + 1 - reasonWidth, top, reasonWidth, height),
             near.copy(nearArea.right() + 1 - reasonWidth, top, reasonWidth, height));
}

void TestImageQuadViewer::startHintShowsUntilAPictureLoads()
{
    std::unique_ptr<ViewerProbe> fresh = startViewer(QString());
    QVERIFY(fresh);
    const QRgb background = fresh->backgroundColor().rgb();
    // The viewer's message, along the window's bottom, clear of the square.
    auto message = [&fresh, background] {
        const QImage frame = fresh->grabFramebuffer();
        return drawnArea(frame.copy(0, frame.height() - 30, frame.width(), 30), background);
    };
    const QImage hint = fresh->grabFramebuffer();
    QVERIFY2(message().isValid(), "no hint in the window");

    // A failure's message shows for a while, then the hint again.
    {
        DialogAnswer answer(writeFile("notes.txt", "Not a picture.\n"));
        fresh->loadImage();
    }
    QVERIFY(fresh->grabFramebuffer() != hint);
    QTRY_COMPARE_WITH_TIMEOUT(fresh->grabFramebuffer(), hint, 10000);

    {
        DialogAnswer answer(card(QSize(64, 48)));
        fresh->loadImage();
    }
    QTRY_VERIFY(!message().isValid());
}

void TestImageQuadViewer::lKeyOpensTheDialog_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");

    QTest::newRow("L") << Qt::KeyboardModifiers(Qt::NoModifier);
    QTest::newRow("Shift+L") << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("Ctrl+L") << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("Alt+L") << Qt::KeyboardModifiers(Qt::AltModifier);
}

void TestImageQuadViewer::lKeyOpensTheDialog()
{
    QFETCH(Qt::KeyboardModifiers, modifiers);

    DialogAnswer answer{QString()};
    QTest::keyClick(viewer.get(), Qt::Key_L, modifiers);

    QVERIFY(answer.seen.opened);
    QCOMPARE(answer.seen.objectName, QString("Choose"));
    QCOMPARE(answer.seen.title, QString("Select an image"));
    QCOMPARE(answer.seen.nameFilters.value(0), QString("Images (*.png *.xpm *.jpg)"));
    // Then every suffix the toolkit reads, the plugins' too, selected; and every file.
    QCOMPARE(answer.seen.nameFilters.size(), 3);
    QCOMPARE(answer.seen.selectedNameFilter, answer.seen.nameFilters.value(1));
    const QString images = answer.seen.nameFilters.value(1);
    QVERIFY2(images.startsWith("All Images (") && images.endsWith(")"), qPrintable(images));
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        QVERIFY2(images.contains("*." + format + " ") || images.contains("*." + format + ")"),
                 format.constData());
    for (const char *suffix : {"*.jpeg", "*.gif", "*.bmp", "*.svg"})
        QVERIFY2(images.contains(suffix), suffix);
    QCOMPARE(answer.seen.nameFilters.value(2), QString("All Files (*)"));
    QCOMPARE(answer.seen.fileMode, QFileDialog::ExistingFile);
    QVERIFY(answer.seen.modal);
    QVERIFY(!answer.seen.busy);
    QCOMPARE(answer.seen.parent, viewer.get());
}

// The files that the open dialog lists in its folder, once it lists all of the expected.
static QStringList listedFiles(QFileDialog *dialog, const QStringList &expected)
{
    auto *model = dialog->findChild<QFileSystemModel *>();
    if (!model)
        return {"no file system model in the dialog"};
    const QModelIndex root = model->index(dialog->directory().absolutePath());
    auto listed = [model, root] {
        QStringList names;
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QModelIndex index = model->index(row, 0, root);
            if (!model->isDir(index) && (model->flags(index) & Qt::ItemIsEnabled))
                names << index.data().toString();
        }
        names.sort();
        return names;
    };
    // Whatever is still missing then shows in the test's comparison.
    (void)QTest::qWaitFor([&] {
        const QStringList names = listed();
        return std::all_of(expected.begin(), expected.end(),
                           [&names](const QString &name) { return names.contains(name); });
    });
    return listed();
}

void TestImageQuadViewer::dialogListsEveryPicture()
{
    // A folder as a phone, a camera and the web fill it, with a note among the pictures.
    const QString photos = folder.filePath("photos");
    QVERIFY(QDir(photos).mkpath("."));
    const QImage picture(card(QSize(16, 16)));
    QStringList pictures{"d.gif"}; // the toolkit reads GIF but does not write it
    writeFile("photos/d.gif", twoFrameGif());
    for (const char *name : {"a.png", "b.jpeg", "IMG_0003.JPG", "e.bmp", "f.webp", "g.heic",
                             "h.avif", "i.tiff", "j.jxl", "k.xpm"}) {
        const QString path = photos + "/" + name;
        if (picture.save(path, QFileInfo(path).suffix().toLower().toLatin1(), 100))
            pictures << name;
    }
    writeFile("photos/notes.txt", "Not a picture.\n");
    load(photos + "/a.png");

    QStringList listed;
    DialogAnswer answer{QString()};
    answer.whileOpen = [&](QFileDialog *dialog) { listed = listedFiles(dialog, pictures); };
    viewer->loadImage();

    pictures.sort();
    QCOMPARE(listed, pictures);
}

void TestImageQuadViewer::dialogOpensWhereTheLastFileCameFrom()
{
    DialogSeen first;
    std::unique_ptr<ViewerProbe> fresh = startViewer(QString(), &first);
    QVERIFY(fresh);
    QCOMPARE(first.directory, QDir::currentPath());

    QVERIFY(QDir(folder.path()).mkpath("elsewhere"));
    QVERIFY(QDir(folder.path()).mkpath("other"));
    const QString picture = folder.filePath("elsewhere/picture.png");
    QFile::copy(card(QSize(64, 48)), picture);
    const QString notes = writeFile("other/notes.txt", "Not a picture.\n");
    const struct
    {
        QString answer;
        QString opensIn;
    } dialogs[] = {{QString(), QDir::currentPath()}, // cancelled, as the first one was
                   {picture, QDir::currentPath()},
                   {notes, folder.filePath("elsewhere")},
                   {QString(), folder.filePath("other")}, // chosen, though it did not load
                   {QString(), folder.filePath("other")}};
    for (const auto &dialog : dialogs) {
        DialogAnswer answer(dialog.answer);
        fresh->loadImage();
        QCOMPARE(answer.seen.directory, dialog.opensIn);
    }
    QCOMPARE(fresh->windowFilePath(), picture);
}

void TestImageQuadViewer::droppedFileLoadsAsIfChosen_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("loads"); // the file loaded, or the one that fails
    QTest::addColumn<QString>("reason"); // why it fails, if it does

    QVERIFY(QDir(folder.path()).mkpath("dropped"));
    const QString first = folder.filePath("dropped/first.png");
    const QString second = folder.filePath("dropped/second.png");
    QFile::copy(card(QSize(64, 48)), first);
    QFile::copy(card(QSize(32, 32)), second);
    const QString notes = writeFile("dropped/notes.txt", "Not a picture.\n");
    const QUrl web("https://example.org/picture.png");

    QTest::newRow("a picture") << QList<QUrl>{QUrl::fromLocalFile(first)} << first << QString();
    QTest::newRow("two pictures: the first")
        << QList<QUrl>{QUrl::fromLocalFile(second), QUrl::fromLocalFile(first)} << second
        << QString();
    QTest::newRow("a web address, then a picture: the picture")
        << QList<QUrl>{web, QUrl::fromLocalFile(first)} << first << QString();
    QTest::newRow("a text file: the dialog's failure")
        << QList<QUrl>{QUrl::fromLocalFile(notes)} << notes << "unsupported file format";
    QTest::newRow("a web address: nothing") << QList<QUrl>{web} << QString() << QString();
    QTest::newRow("a folder: nothing")
        << QList<QUrl>{QUrl::fromLocalFile(folder.filePath("dropped"))} << QString()
        << QString();
}

void TestImageQuadViewer::droppedFileLoadsAsIfChosen()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, loads);
    QFETCH(QString, reason);
    const QString before = card(QSize(640, 480));
    load(before);
    QVERIFY(viewer->acceptDrops());

    // Shift proposes a move, which the file manager would follow by taking the file away.
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(viewer->width() / 2, viewer->height() / 2);
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::ShiftModifier);
    QCOMPARE(enter.dropAction(), Qt::MoveAction);
    QApplication::sendEvent(viewer.get(), &enter);
    QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::ShiftModifier);
    ConsoleCapture console;
    QApplication::sendEvent(viewer.get(), &drop);

    QCOMPARE(enter.isAccepted(), !loads.isEmpty());
    QCOMPARE(drop.isAccepted(), !loads.isEmpty());
    if (!loads.isEmpty()) {
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
    }
    const bool loaded = !loads.isEmpty() && reason.isEmpty();
    QCOMPARE(console.output().startsWith("Loading " + loads + ", "), loaded);
    QCOMPARE(console.errors(), reason.isEmpty()
                                   ? QString()
                                   : QString("Unable to load %1, %2\n").arg(loads, reason));
    QCOMPARE(viewer->windowFilePath(), loaded ? loads : before);

    // The next dialog opens where the dropped file came from.
    DialogAnswer answer{QString()};
    viewer->loadImage();
    QCOMPARE(answer.seen.directory, QFileInfo(loads.isEmpty() ? before : loads).absolutePath());
}

void TestImageQuadViewer::otherKeysReachTheViewer()
{
    const bool axisWasDrawn = viewer->axisIsDrawn();
    DialogAnswer answer{QString()};
    QTest::keyClick(viewer.get(), Qt::Key_A);

    // A dialog would have opened, and been answered, before keyClick() returned.
    QVERIFY(!answer.seen.opened);
    QCOMPARE(viewer->axisIsDrawn(), !axisWasDrawn);
    QTest::keyClick(viewer.get(), Qt::Key_A);
    QCOMPARE(viewer->axisIsDrawn(), axisWasDrawn);
}

void TestImageQuadViewer::helpWindowShowsTheProgramsText()
{
    QVERIFY(viewer->helpWidget() && viewer->helpWidget()->isVisible());
    QCOMPARE(viewer->helpString(),
             QString("<h2>P i c t a q u a d</h2>"
                     "This pedagogical example illustrates how to texture map a polygon.<br>"
                     "The Qt <i>QImage</i> class and its <i>convertToGLFormat()</i> function "
                     "are used to load an image in any format. The image is resized so that "
                     "its dimensions are powers of two if needed. Feel free to cut and "
                     "paste.<br>"
                     "Press <b>L</b>(oad) to load a new image."));
}

QTEST_MAIN(TestImageQuadViewer)
#include "tst_imagequadviewer.moc"
