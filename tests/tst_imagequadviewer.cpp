#include "dialoganswer.h"
#include "imagequadviewer.h"
#include "loadwait.h"
#include "paddedsize.h"
#include "pictureread.h"
#include "picturefolder.h"
#include "processmemory.h"
#include "readerlimits.h"

#include <QGLViewer/manipulatedCameraFrame.h>

#include <QApplication>
#include <QBuffer>
#include <QColorSpace>
#include <QComboBox>
#include <QDataStream>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGLWidget>
#include <QImageReader>
#include <QImageWriter>
#include <QListView>
#include <QMimeData>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVector3D>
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
#include <sys/wait.h>
#include <unistd.h>

#define ZLIB_CONST // input that zlib only reads
#include <zlib.h>

using qglviewer::Vec;

static bool showsBusyCursor(const QWidget *widget)
{
    return widget->testAttribute(Qt::WA_SetCursor) && widget->cursor().shape() == Qt::BusyCursor;
}

// The processes in a /proc children file: a thread's children, running or ended and not
// yet reaped.
static QSet<pid_t> listedIn(const QString &childrenFile)
{
    QSet<pid_t> found;
    QFile list(childrenFile);
    if (list.open(QIODevice::ReadOnly)) {
        for (const QByteArray &child : list.readAll().simplified().split(' ')) {
            if (!child.isEmpty())
                found.insert(pid_t(child.toInt()));
        }
    }
    return found;
}

// This process's children: the viewers' picture readers, the ones reading and the ones
// waiting for a picture.
static QSet<pid_t> childProcesses()
{
    QSet<pid_t> found;
    const QDir threads("/proc/self/task");
    for (const QString &thread : threads.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        found += listedIn(threads.filePath(thread + "/children"));
    return found;
}

// Whether there were readers, and every one of them is gone: killed, or ended, and reaped.
static bool allReaped(const QSet<pid_t> &readers)
{
    return !readers.isEmpty() && !childProcesses().intersects(readers);
}

// The viewer as the program builds it, with a window onto what it keeps to itself.
class ViewerProbe : public ImageQuadViewer
{
public:
    using ImageQuadViewer::helpString;
    using ImageQuadViewer::helpWidget;
    using ImageQuadViewer::keyboardString;
    using ImageQuadViewer::mouseString;
    using ImageQuadViewer::textures;

    // The viewer's own, but each returns once the load it began has ended, so that the
    // tests can look at what it did; loadFile() tells whether the picture changed.
    void loadImage()
    {
        loadAndWait(*this, [this] { ImageQuadViewer::loadImage(); });
    }
    bool loadFile(const QString &path)
    {
        return loadAndWait(*this, [&] { startLoad(path); });
    }
    // Starts a load as a drop does, without waiting for its end.
    void startLoad(const QString &path)
    {
        ImageQuadViewer::loadFile(path);
        readersSeen = childProcesses();
    }
    // The child processes as the last load began: its reader among them.
    QSet<pid_t> readersSeen;

    bool busy() const { return showsBusyCursor(this); }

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

// Whether a viewer shows the busy cursor.
static bool busyCursorShows()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget *window) {
        return qobject_cast<const QGLViewer *>(window) && showsBusyCursor(window);
    });
}

// Collects what the program writes on standard output and standard error, and whether
// the busy cursor showed over the viewer as each line of standard output was flushed.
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
            busyAtEveryLine = busyAtEveryLine && busyCursorShows();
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
Q_DECLARE_METATYPE(Vec)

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
    void loadsGiveTheirMemoryBack();
    void bandedTextureIsTheWholeUpload_data();
    void bandedTextureIsTheWholeUpload();
    void loadsEveryKindOfPicture_data();
    void loadsEveryKindOfPicture();
    void photosShowUpright_data();
    void photosShowUpright();
    void decoderFailuresAreContained_data();
    void decoderFailuresAreContained();
    void clockIsForHangsNotForSize_data();
    void clockIsForHangsNotForSize();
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
    void unwrittenPixelsShowTheSameEveryTime_data();
    void unwrittenPixelsShowTheSameEveryTime();
    void readerAnswersAtEveryLargestSide_data();
    void readerAnswersAtEveryLargestSide();
    void scaledPictureBlendsItsPixels();
    void smallVectorPicturesAreDrawnLarge_data();
    void smallVectorPicturesAreDrawnLarge();
    void vectorPictureSaysTheSizeItIsDrawnAt();

    void drawsTheImageOnTheQuad_data();
    void drawsTheImageOnTheQuad();
    void drawsThePlainSquareBeforeAnyLoad();
    void opensAsItWasClosed();
    void edgesShowOnlyThePicture_data();
    void edgesShowOnlyThePicture();
    void transparentPartsShowTheBackground();
    void logoEdgesBlendOnlyItsColours_data();
    void logoEdgesBlendOnlyItsColours();
    void filteringBlendsNeighbouringTexels_data();
    void filteringBlendsNeighbouringTexels();
    void experimentKeysShowTheLessonsOtherChoices_data();
    void experimentKeysShowTheLessonsOtherChoices();
    void experimentKeysAreListedAndFree();
    void turnedQuadKeepsBothEnds_data();
    void turnedQuadKeepsBothEnds();
    void failureShowsInTheWindowForAWhile_data();
    void newPictureShowsWhole_data();
    void newPictureShowsWhole();
    void resizedWindowKeepsThePictureFramed_data();
    void resizedWindowKeepsThePictureFramed();
    void homeKeyBringsThePictureBackFaceOn_data();
    void homeKeyBringsThePictureBackFaceOn();
    void failureShowsInTheWindowForAWhile();
    void longFailureKeepsItsReasonInView();
    void startHintShowsUntilAPictureLoads();
    void startHintStaysAwayOnceAPictureLoads_data();
    void startHintStaysAwayOnceAPictureLoads();

    void lKeyOpensTheDialog_data();
    void lKeyOpensTheDialog();
    void dialogListsEveryPicture();
    void dialogEntriesFilterTheList_data();
    void dialogEntriesFilterTheList();
    void neighboursInTheDialogsOrder_data();
    void neighboursInTheDialogsOrder();
    void neighboursAreTheDialogsList();
    void pageKeysStepThroughTheFolder();
    void dialogOpensWhereTheLastFileCameFrom();
    void droppedFileLoadsAsIfChosen_data();
    void droppedFileLoadsAsIfChosen();
    void windowStaysAliveWhileAPictureLoads();
    void newChoiceDuringALoad_data();
    void newChoiceDuringALoad();
    void closedWindowEndsTheLoad();
    void readerThatEndedWhileWaitingIsReplaced();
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
    QString slowPicture(const QString &how, int seconds, const QString &then);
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

// A file of the tests' own format whose decoder takes its time ("slow": reads the file on,
// "busy": computes) and then goes on as the kind given. Sized for a read of 16 KiB, the
// toolkit's buffer, at each tenth of a second, so that each moves the file's offset on.
QString TestImageQuadViewer::slowPicture(const QString &how, int seconds, const QString &then)
{
    const QString name = QString("%1-%2-%3.faulty").arg(how).arg(seconds).arg(then);
    const QByteArray line = QString("FAULTY %1 %2 %3\n").arg(how).arg(seconds).arg(then).toLatin1();
    return writeFile(name, line + QByteArray(10 * seconds * (16 << 10), ' '));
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
    QVERIFY(!busyCursorShows());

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

    // The texture holds each colour multiplied by its alpha.
    const QRgb texel = viewer->texelAt(0, 0);
    const QRgb expected = qPremultiply(topLeft);
    QVERIFY2(sameColour(texel, expected, 2),
             qPrintable(QString("top-left texel %1, expected %2")
                            .arg(QColor::fromRgba(texel).name(QColor::HexArgb),
                                 QColor::fromRgba(expected).name(QColor::HexArgb))));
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

void TestImageQuadViewer::everyFormatShowsItsTrueColourTwinsColour_data()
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

void TestImageQuadViewer::everyFormatShowsItsTrueColourTwinsColour()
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
        << black << "OpenGL ran out of memory for its 8192x8192 texture" << Trouble::LittleMemory
        << QString("Loading %1, 8192x8192 pixels\n").arg(black);
    const QString padded = writeFile("black-8000.png", blackPng(8000, 8000));
    QTest::newRow("picture whose padded texture memory cannot hold")
        << padded << "OpenGL ran out of memory for its 8192x8192 texture" << Trouble::LittleMemory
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
    QVERIFY(!busyCursorShows());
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
    const QString tookTooLong = QString("its decoder took longer than %1 seconds");
    QTest::newRow("decoder hangs")
        << faulty("hang") << tookTooLong.arg(readerTimeLimit) << false;
    // Nothing more can come, and the viewer does not wait for it for long.
    QTest::newRow("decoder closes the reader's answer and stays")
        << faulty("mute") << tookTooLong.arg(readerTimeLimit) << false;
    // A spinning decoder makes progress of a kind, processor time: its limit on that time or
    // the viewer's ceiling, whichever comes first on a busy machine, ends it, with the same
    // reason.
    QTest::newRow("decoder spins on sixteen threads")
        << faulty("spin") << tookTooLong.arg(readerCeiling) << false;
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

void TestImageQuadViewer::clockIsForHangsNotForSize_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason"); // none: the picture loads

    // Each stops for longer than the clock allows a decoder that makes no progress.
    QTest::newRow("reads on for eleven seconds: loads")
        << slowPicture("slow", 11, "blue") << QString();
    QTest::newRow("computes for five seconds, reading nothing: loads")
        << slowPicture("busy", 5, "blue") << QString();
    QTest::newRow("reads on for five seconds, then hangs: stopped")
        << slowPicture("slow", 5, "hang")
        << QString("its decoder took longer than %1 seconds").arg(readerTimeLimit);
}

void TestImageQuadViewer::clockIsForHangsNotForSize()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    load(card(QSize(640, 480)));

    ConsoleCapture console;
    const bool shown = viewer->loadFile(path);

    QCOMPARE(shown, reason.isEmpty());
    if (shown) {
        QCOMPARE(console.output(), QString("Loading %1, 2x2 pixels\n").arg(path));
        QCOMPARE(console.errors(), QString());
        QCOMPARE(viewer->texelAt(1, 1), qRgb(0, 0, 255));
    } else {
        QCOMPARE(console.output(), QString());
        QCOMPARE(console.errors(), QString("Unable to load %1, %2\n").arg(path, reason));
        QCOMPARE(viewer->textureSize(), QSize(1024, 512));
    }
    QVERIFY(allReaped(viewer->readersSeen));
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

void TestImageQuadViewer::unwrittenPixelsShowTheSameEveryTime_data()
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

void TestImageQuadViewer::unwrittenPixelsShowTheSameEveryTime()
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
    // What this kernel offers, asked here and outside any sandbox; without the sanitized
    // tests' preloaded runtime, which is not bubblewrap's to carry.
    QProcessEnvironment plain = QProcessEnvironment::systemEnvironment();
    plain.remove("LD_PRELOAD");
    QProcess probe;
    probe.setProcessEnvironment(plain);
    probe.start("bwrap", {"--unshare-all", "--ro-bind", "/", "/", "true"});
    const bool bwrapRuns = !bwrapRefused && probe.waitForFinished()
                        && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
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
    QCOMPARE(reported(report, "no capabilities"), yes(bwrapRuns));
    QCOMPARE(reported(report, "capabilities dropped"), "yes");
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
    QCOMPARE(viewer->textureSize(), QSize(4096, 4096)); // drawn large, as a vector picture is
    QCOMPARE(viewer->texelAt(0, 0), qRgb(0, 0, 255));
    QCOMPARE(viewer->texelAt(2048, 2048), qRgb(0, 0, 255));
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

// Photo-like pixels: smooth colours with fine noise, which JPEG cannot squeeze away, and
// with see-through ones every alpha when asked; the same every time.
static QImage photoLike(const QSize &size, bool withAlpha = false)
{
    QImage image(size, QImage::Format_ARGB32);
    quint32 noise = 12345;
    for (int y = 0; y < size.height(); ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = int(noise >> 28);
            row[x] = qRgba((x * 255 / size.width() + grain) & 0xFF,
                           (y * 255 / size.height() + grain) & 0xFF, ((x + y) / 4 + grain) & 0xFF,
                           withAlpha ? int(noise >> 24) : 255);
        }
    }
    return image;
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

// Twenty loads of a big photo: each load's peak stays near two textures' bytes (the padded
// canvas with its converted copy, then that copy with OpenGL's), and what a load took is
// given back after it.
void TestImageQuadViewer::loadsGiveTheirMemoryBack()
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

void TestImageQuadViewer::bandedTextureIsTheWholeUpload_data()
{
    QTest::addColumn<QSize>("size");

    QTest::newRow("3000x1500, padded in both") << QSize(3000, 1500);
    QTest::newRow("1 row, padded in width") << QSize(1500, 1);
    QTest::newRow("a tall column, padded in height") << QSize(1, 3000);
    QTest::newRow("2048x1024, not padded") << QSize(2048, 1024);
    // 128 MiB of texture: converted in bands on a machine of two cores or more.
    QTest::newRow("4100x2100, padded to 8192x4096") << QSize(4100, 2100);
}

// The texture, texel by texel, is the padded canvas with its edge copies, converted and
// uploaded whole.
void TestImageQuadViewer::bandedTextureIsTheWholeUpload()
{
    QFETCH(QSize, size);
    const QImage picture = photoLike(size, true);
    const QString path = writeImage(QString("bands-%1x%2.png").arg(size.width())
                                        .arg(size.height()), picture);
    const QSize padded = paddedSize(size);

    QImage expected = picture.copy(0, 0, padded.width(), padded.height());
    for (int y = 0; y < size.height() && size.width() < padded.width(); ++y)
        expected.setPixel(size.width(), y, picture.pixel(size.width() - 1, y));
    if (size.height() < padded.height()) {
        for (int x = 0; x <= size.width() && x < padded.width(); ++x)
            expected.setPixel(x, size.height(), expected.pixel(x, size.height() - 1));
    }

    load(path);
    QCOMPARE(viewer->textureSize(), padded);
    // Its colours multiplied by their alpha, in RGBA bytes as the texture holds them.
    QImage texels = expected.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    texels.reinterpretAsFormat(QImage::Format_RGBA8888);
    QCOMPARE(viewer->texture(), texels);
}

void TestImageQuadViewer::readerAnswersAtEveryLargestSide_data()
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

void TestImageQuadViewer::readerAnswersAtEveryLargestSide()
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

void TestImageQuadViewer::scaledPictureBlendsItsPixels()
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

void TestImageQuadViewer::smallVectorPicturesAreDrawnLarge_data()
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

void TestImageQuadViewer::smallVectorPicturesAreDrawnLarge()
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

void TestImageQuadViewer::vectorPictureSaysTheSizeItIsDrawnAt()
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

    const QRectF square = projectedQuad(*plain, 1.0, 1.0);
    QVERIFY(closeTo(drawnArea(frame, background), square));
    // A checkerboard of eight squares a side, black and white by turns, on the square.
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 8; ++column) {
            const QRgb shown = shownAt(frame, square, (column + 0.5) / 8, (row + 0.5) / 8);
            const int expected = (row + column) % 2 ? 0 : 255;
            QVERIFY2(qAbs(qGray(shown) - expected) < 40,
                     qPrintable(QString("square %1, %2: %3").arg(column).arg(row)
                                    .arg(QColor(shown).name())));
        }
    }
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

    // Closed with colours and a field of view of its user's own, the camera turned.
    const QColor background(20, 110, 160);
    const double fieldOfView = 0.6;
    QImage faceOn;
    {
        std::unique_ptr<ViewerProbe> closed = startViewer(QString());
        QVERIFY(closed);
        closed->clearMessage();
        faceOn = closed->grabFramebuffer();
        closed->setBackgroundColor(background);
        closed->camera()->setFieldOfView(fieldOfView);
        placeCamera(*closed, 4.0, 0.7);
        closed->camera()->setFieldOfView(fieldOfView);
        closed->close();
    }

    // The colours and the field of view come back; the view starts face-on and framed, as
    // each picture does, not turned as it was left.
    std::unique_ptr<ViewerProbe> reopened = startViewer(QString());
    QVERIFY(reopened);
    QCOMPARE(reopened->backgroundColor(), background);
    QCOMPARE(reopened->camera()->fieldOfView(), fieldOfView);
    const Vec direction = reopened->camera()->viewDirection();
    QVERIFY2((direction - Vec(0.0, 0.0, -1.0)).norm() < 1e-9,
             qPrintable(QString("the camera looks along %1, %2, %3")
                            .arg(direction.x).arg(direction.y).arg(direction.z)));
    reopened->clearMessage();
    QCOMPARE(drawnArea(reopened->grabFramebuffer(), background.rgb()),
             drawnArea(faceOn, faceOn.pixel(0, 0)));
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
    // Each colour comes multiplied by its alpha: the magenta is nowhere in the texture.
    QCOMPARE(viewer->texelAt(0, 0), qRgba(0, 0, 0, 0));
    QCOMPARE(viewer->texelAt(2, 0), qRgba(128, 128, 128, 128));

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

void TestImageQuadViewer::logoEdgesBlendOnlyItsColours_data()
{
    QTest::addColumn<QRgb>("logo");   // its pixels' colour and alpha, as stored
    QTest::addColumn<QRgb>("around"); // the colour the transparent pixels hold, never shown

    QTest::newRow("red beside transparent black") << qRgba(255, 0, 0, 255) << qRgba(0, 0, 0, 0);
    QTest::newRow("red beside transparent white")
        << qRgba(255, 0, 0, 255) << qRgba(255, 255, 255, 0);
    QTest::newRow("half-transparent blue beside transparent black")
        << qRgba(0, 0, 255, 128) << qRgba(0, 0, 0, 0);
}

void TestImageQuadViewer::logoEdgesBlendOnlyItsColours()
{
    QFETCH(QRgb, logo);
    QFETCH(QRgb, around);

    // The logo's left half, transparent right half.
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(around);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 2; ++x)
            picture.setPixel(x, y, logo);
    load(writeImage(QString("logo-%1-%2.png").arg(logo, 8, 16).arg(around, 8, 16), picture));
    // Close enough for one texel to cover some sixty pixels on screen.
    placeCamera(*viewer, 3.0);
    const QImage frame = viewer->grabFramebuffer();
    const QRectF quad = projectedQuad(*viewer, 1.0, 1.0);
    const QRgb background = viewer->backgroundColor().rgb();

    // From the middle of the logo's last texel to the middle of the first transparent one,
    // every pixel mixes what the logo shows there with the background, and no third colour.
    const QRgb inside = shownAt(frame, quad, 1.5 / 4, 0.5);
    const QVector3D from(qRed(background), qGreen(background), qBlue(background));
    const QVector3D towards = QVector3D(qRed(inside), qGreen(inside), qBlue(inside)) - from;
    for (double u = 1.5 / 4; u <= 2.5 / 4; u += 1.0 / 128) {
        const QRgb shown = shownAt(frame, quad, u, 0.5);
        const QVector3D seen = QVector3D(qRed(shown), qGreen(shown), qBlue(shown)) - from;
        const float share = qBound(0.0f, QVector3D::dotProduct(seen, towards)
                                             / towards.lengthSquared(), 1.0f);
        const QVector3D mixed = from + share * towards;
        const QRgb expected = qRgb(qRound(mixed.x()), qRound(mixed.y()), qRound(mixed.z()));
        QVERIFY2(sameColour(shown | 0xFF000000, expected, 6),
                 qPrintable(QString("at %1: %2 between %3 and %4")
                                .arg(u)
                                .arg(QColor(shown).name(), QColor(inside).name(),
                                     QColor(background).name())));
    }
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

// What trying another choice of the lesson must show, in the frames after its key.
enum class Shows {
    SharpTexels,   // each texel one colour across: nearest magnification
    EvenGrey,      // thin lines far off an even grey: mipmaps
    PictureTwice,  // the picture in each quarter of the quad: repeat over 0 to 2
    WholeTexture,  // the picture in its part of the quad, the padding beside: coordinates to 1
    BorderFades,   // the right and bottom edges blend in the background: no edge copies
    Keeps255,      // white at 255 on a turned quad: GL_REPLACE
    OneBrightness, // as bright turned as facing the camera: no lighting
    DarkFringe,    // straight alpha darkens an opaque texel's edge, premultiplied does not
};
Q_DECLARE_METATYPE(Shows)

// The rectangle on the screen round the quad from (-x, -y) to (x, y), however turned.
static QRectF quadBounds(ViewerProbe &viewer, double x, double y)
{
    QRectF bounds;
    for (const Vec &corner : {Vec(-x, -y, 0.0), Vec(-x, y, 0.0), Vec(x, y, 0.0), Vec(x, -y, 0.0)}) {
        const Vec shown = viewer.camera()->projectedCoordinatesOf(corner);
        bounds |= QRectF(shown.x, shown.y, 0.0, 0.0).adjusted(-0.5, -0.5, 0.5, 0.5);
    }
    return bounds;
}

static bool sameRgb(QRgb shown, QRgb expected, int tolerance)
{
    return sameColour(shown | 0xFF000000, expected | 0xFF000000, tolerance);
}

static QString named(QRgb colour)
{
    return QColor(colour).name();
}

// Why the frames after the key do not show what the lesson says, or nothing when they do:
// before and after hold a frame for each turn of the camera, the quad is the first's.
static QString lessonShown(Shows shows, const QList<QImage> &before, const QList<QImage> &after,
                           const QRectF &quad, QSizeF used, bool straightFirst)
{
    auto at = [&quad](const QImage &frame, double u, double v) {
        return shownAt(frame, quad, u, v);
    };
    const QImage &was = before.first();
    const QImage &is = after.first();
    switch (shows) {
    case Shows::SharpTexels: {
        // 16 x 16 texels: around each texel's centre, the centre's colour, and that as before.
        int blurred = 0;
        for (int j = 0; j < 16; ++j) {
            for (int i = 0; i < 16; ++i) {
                const double u = (i + 0.5) / 16, v = (j + 0.5) / 16, off = 0.3 / 16;
                const QRgb centre = at(is, u, v);
                if (!sameRgb(centre, at(was, u, v), 16))
                    return QString("texel %1, %2 changed its colour").arg(i).arg(j);
                bool blurredHere = false;
                for (const QPointF &d : {QPointF(-off, -off), QPointF(off, -off),
                                         QPointF(-off, off), QPointF(off, off)}) {
                    if (at(is, u + d.x(), v + d.y()) != centre)
                        return QString("texel %1, %2 not one colour across").arg(i).arg(j);
                    blurredHere |= !sameRgb(at(was, u + d.x(), v + d.y()), centre, 8);
                }
                blurred += blurredHere;
            }
        }
        return blurred >= 128 ? QString() : QString("only %1 texels blurred before").arg(blurred);
    }
    case Shows::EvenGrey: {
        auto spread = [&quad](const QImage &frame) {
            int darkest = 255, brightest = 0;
            const QRect inside = quad.toAlignedRect().adjusted(3, 3, -3, -3);
            for (int y = inside.top(); y <= inside.bottom(); ++y) {
                for (int x = inside.left(); x <= inside.right(); ++x) {
                    darkest = std::min(darkest, qGray(frame.pixel(x, y)));
                    brightest = std::max(brightest, qGray(frame.pixel(x, y)));
                }
            }
            return QPair<int, int>(darkest, brightest);
        };
        const auto [wasDark, wasBright] = spread(was);
        const auto [dark, bright] = spread(is);
        if (bright - dark > 12)
            return QString("greys from %1 to %2 after").arg(dark).arg(bright);
        if (wasBright - wasDark < 60)
            return QString("greys from %1 to %2 before").arg(wasDark).arg(wasBright);
        return QString();
    }
    case Shows::PictureTwice:
        // The red block at each quarter's top-left; before, clamped, at the first's only.
        for (const QPointF &quarter : {QPointF(0, 0), QPointF(0.5, 0), QPointF(0, 0.5),
                                       QPointF(0.5, 0.5)}) {
            const QPointF block = quarter + QPointF(1.0 / 32, 1.0 / 32);
            const QPointF middle = quarter + QPointF(0.25, 0.25);
            const QRgb background = was.pixel(0, 0);
            if (classify(at(is, block.x(), block.y()), background) != Seen::Red
                || classify(at(is, middle.x(), middle.y()), background) != Seen::Green)
                return QString("no picture in the quarter at %1, %2").arg(quarter.x()).arg(quarter.y());
            if (!quarter.isNull()
                && classify(at(was, block.x(), block.y()), background) == Seen::Red)
                return QString("a picture before in the quarter at %1, %2")
                    .arg(quarter.x()).arg(quarter.y());
        }
        return QString();
    case Shows::WholeTexture: {
        const QRgb background = was.pixel(0, 0);
        const struct
        {
            double u, v;
            Seen before, after;
        } points[] = {
            {used.width() / 16, used.height() / 16, Seen::Red, Seen::Red},
            {0.1, 0.1, Seen::Red, Seen::Green},
            {used.width() / 2, used.height() / 2, Seen::Green, Seen::Green},
            {(1 + used.width()) / 2, 0.5, Seen::Green, Seen::Background}, // the padding
            {0.5, (1 + used.height()) / 2, Seen::Green, Seen::Background},
        };
        for (const auto &point : points) {
            if (classify(at(was, point.u, point.v), background) != point.before
                || classify(at(is, point.u, point.v), background) != point.after)
                return QString("at %1, %2: %3 before, %4 after").arg(point.u).arg(point.v)
                    .arg(named(at(was, point.u, point.v)), named(at(is, point.u, point.v)));
        }
        return QString();
    }
    case Shows::BorderFades: {
        const int red = qRed(at(is, 0.5, 0.5));
        for (const QPointF &edge : {QPointF(0.0, 0.5), QPointF(0.5, 0.0), QPointF(1.0, 0.5),
                                    QPointF(0.5, 1.0)}) {
            const bool fades = edge.x() == 1.0 || edge.y() == 1.0; // into the padding
            const QRgb then = at(was, edge.x(), edge.y()), now = at(is, edge.x(), edge.y());
            if (!sameRgb(then, at(was, 0.5, 0.5), 8))
                return QString("the edge at %1, %2 faded before").arg(edge.x()).arg(edge.y());
            if (fades ? qRed(now) > red - 60 : !sameRgb(now, then, 2))
                return QString("the edge at %1, %2: %3 after, %4 before")
                    .arg(edge.x()).arg(edge.y()).arg(named(now), named(then));
        }
        return QString();
    }
    case Shows::Keeps255:
        if (at(is, 0.5, 0.5) != qRgb(255, 255, 255) || qRed(at(was, 0.5, 0.5)) > 245)
            return QString("white shows %1 after, %2 before")
                .arg(named(at(is, 0.5, 0.5)), named(at(was, 0.5, 0.5)));
        return QString();
    case Shows::OneBrightness: {
        auto grey = [&](const QImage &frame) { return qGray(at(frame, 0.5, 0.5)); };
        if (qAbs(grey(after.first()) - grey(after.last())) > 1
            || qAbs(grey(before.first()) - grey(before.last())) < 20)
            return QString("facing and turned, white shows %1 and %2 after, %3 and %4 before")
                .arg(grey(after.first())).arg(grey(after.last()))
                .arg(grey(before.first())).arg(grey(before.last()));
        return QString();
    }
    case Shows::DarkFringe: {
        // Between an opaque texel and a transparent one, straight alpha shows less than
        // half of the texel's colour over the background; a texel's middle shows the same.
        const QImage &straight = straightFirst ? was : is;
        const QImage &premultiplied = straightFirst ? is : was;
        const QRgb background = was.pixel(0, 0);
        const int opaque = qRed(at(premultiplied, 0.125, 0.125));
        const int half = (opaque + qRed(background)) / 2;
        const int fringe = qRed(at(straight, 0.5, 0.25));
        const int clean = qRed(at(premultiplied, 0.5, 0.25));
        if (qAbs(clean - half) > 8 || fringe > half - 30)
            return QString("between opaque red %1 and the background %2: %3 straight, %4 "
                           "premultiplied")
                .arg(opaque).arg(qRed(background)).arg(fringe).arg(clean);
        for (const QPointF &middle : {QPointF(0.125, 0.125), QPointF(0.375, 0.875)}) {
            if (!sameRgb(at(is, middle.x(), middle.y()), at(was, middle.x(), middle.y()), 3))
                return QString("the texel at %1, %2: %3 after, %4 before")
                    .arg(middle.x()).arg(middle.y())
                    .arg(named(at(is, middle.x(), middle.y())), named(at(was, middle.x(), middle.y())));
        }
        return QString();
    }
    }
    return "no such lesson";
}

void TestImageQuadViewer::experimentKeysShowTheLessonsOtherChoices_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSizeF>("halfSize");
    QTest::addColumn<double>("distance");
    QTest::addColumn<QList<double>>("turns"); // in degrees about the vertical axis
    QTest::addColumn<QList<int>>("first");    // keys for the view that the key changes
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("shown");       // in the message line
    QTest::addColumn<Shows>("shows");

    const QList<double> facing{0.0};
    QImage white(4, 4, QImage::Format_RGB32);
    white.fill(Qt::white);
    const QString whitePath = writeImage("white-4x4.png", white);
    QImage grid(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            grid.setPixel(x, y, x % 4 == 0 || y % 4 == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    QImage red(3, 3, QImage::Format_RGB32);
    red.fill(Qt::red);
    // A logo: opaque red at the top-left, transparent at the top-right, half-transparent
    // red along the bottom.
    QImage logo(4, 4, QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            logo.setPixel(x, y, y >= 2 ? qRgba(255, 0, 0, 128)
                                       : x < 2 ? qRgb(255, 0, 0) : qRgba(0, 0, 0, 0));

    QTest::newRow("M: nearest magnification, each texel sharp")
        << writeImage("patchwork-16x16.png", patchwork(QSize(16, 16))) << QSizeF(1.0, 1.0)
        << 3.0 << facing << QList<int>() << int(Qt::Key_M)
        << "GL_TEXTURE_MAG_FILTER: GL_NEAREST" << Shows::SharpTexels;
    QTest::newRow("N: mipmaps, a grid of one-texel lines far off an even grey")
        << writeImage("grid-256x256.png", grid) << QSizeF(1.0, 1.0) << 20.0 << facing
        << QList<int>() << int(Qt::Key_N) << "GL_TEXTURE_MIN_FILTER: GL_LINEAR_MIPMAP_LINEAR"
        << Shows::EvenGrey;
    QTest::newRow("W: repeat over coordinates 0 to 2, the picture twice across and up")
        << card(QSize(256, 256)) << QSizeF(1.0, 1.0) << 3.0 << facing
        << QList<int>{Qt::Key_U, Qt::Key_U} << int(Qt::Key_W)
        << "GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T: GL_REPEAT" << Shows::PictureTwice;
    QTest::newRow("U: coordinates 0 to 1, the whole padded texture")
        << card(QSize(640, 480)) << QSizeF(1.25, 0.9375) << 4.0 << facing << QList<int>()
        << int(Qt::Key_U) << "glTexCoord2f: s from 0 to 1, t from 0 to 1" << Shows::WholeTexture;
    QTest::newRow("E: no edge copies, the right and bottom border fades")
        << writeImage("red-3x3.png", red) << QSizeF(0.75, 0.75) << 3.0 << facing
        << QList<int>() << int(Qt::Key_E)
        << "glTexSubImage2D: the padding as the canvas grew, transparent black"
        << Shows::BorderFades;
    QTest::newRow("T: GL_REPLACE, the turned quad keeps 255")
        << whitePath << QSizeF(1.0, 1.0) << 3.0 << QList<double>{60.0} << QList<int>()
        << int(Qt::Key_T) << "GL_TEXTURE_ENV_MODE: GL_REPLACE" << Shows::Keeps255;
    QTest::newRow("I: no lighting, one brightness at every angle")
        << whitePath << QSizeF(1.0, 1.0) << 3.0 << QList<double>{0.0, 60.0} << QList<int>()
        << int(Qt::Key_I) << "GL_LIGHTING: disabled, GL_MODULATE multiplies by the current colour"
        << Shows::OneBrightness;
    QTest::newRow("B: the other alpha, the dark fringe goes or comes")
        << writeImage("logo-4x4.png", logo) << QSizeF(1.0, 1.0) << 3.0 << facing
        << QList<int>() << int(Qt::Key_B)
        << "glBlendFunc: GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, straight texels"
        << Shows::DarkFringe;
}

void TestImageQuadViewer::experimentKeysShowTheLessonsOtherChoices()
{
    QFETCH(QString, path);
    QFETCH(QSizeF, halfSize);
    QFETCH(double, distance);
    QFETCH(QList<double>, turns);
    QFETCH(QList<int>, first);
    QFETCH(int, key);
    QFETCH(QString, shown);
    QFETCH(Shows, shows);

    load(path);
    QRect around; // the quad at every turn
    auto frames = [&] {
        QList<QImage> taken;
        for (double turn : turns) {
            placeCamera(*viewer, distance, turn * M_PI / 180.0);
            taken << viewer->grabFramebuffer();
            around |= quadBounds(*viewer, halfSize.width(), halfSize.height())
                          .toAlignedRect().adjusted(-2, -2, 2, 2);
        }
        placeCamera(*viewer, distance, turns.first() * M_PI / 180.0);
        return taken;
    };
    // Each key's message names what it set: the frame shows the very line it would show.
    auto press = [&](int pressed, const QString &message) {
        QTest::keyClick(viewer.get(), Qt::Key(pressed));
        const QImage withMessage = viewer->grabFramebuffer();
        viewer->displayMessage(message);
        const bool same = viewer->grabFramebuffer() == withMessage;
        viewer->clearMessage();
        return same;
    };
    const auto reset = qScopeGuard([this] {
        QTest::keyClick(viewer.get(), Qt::Key_D);
        viewer->clearMessage();
    });
    const QList<QImage> lesson = frames();
    for (int pressed : first)
        QTest::keyClick(viewer.get(), Qt::Key(pressed));
    viewer->clearMessage();
    const QList<QImage> before = frames();
    const QRectF quad = quadBounds(*viewer, halfSize.width(), halfSize.height());
    const float ratio = viewer->ratioValue(), uMax = viewer->uMaxValue(), vMax = viewer->vMaxValue();
    viewer->makeCurrent();
    GLint source = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &source);
    viewer->doneCurrent();

    ConsoleCapture console;
    QVERIFY2(press(key, shown), "the message line does not say what the key set");
    const QList<QImage> after = frames();
    QCOMPARE(console.output(), QString());
    QCOMPARE(console.errors(), QString());
    QCOMPARE(viewer->ratioValue(), ratio);
    QCOMPARE(viewer->uMaxValue(), uMax);
    QCOMPARE(viewer->vMaxValue(), vMax);

    const QString wrong = lessonShown(shows, before, after, quad, QSizeF(uMax, vMax),
                                      source == GL_SRC_ALPHA);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // Nowhere but on the quad.
    for (int i = 0; i < turns.size(); ++i) {
        for (int y = 0; y < after[i].height(); ++y)
            for (int x = 0; x < after[i].width(); ++x)
                if (!around.contains(x, y) && after[i].pixel(x, y) != before[i].pixel(x, y))
                    QFAIL(qPrintable(QString("the frame changed at %1, %2").arg(x).arg(y)));
    }

    // The choice holds for the next picture loaded: it shows as if chosen for that one.
    QImage negative(path);
    negative.invertPixels();
    load(writeImage("negative-" + QFileInfo(path).fileName(), negative));
    const QList<QImage> next = frames();
    QTest::keyClick(viewer.get(), Qt::Key_D);
    for (int pressed : first + QList<int>{key})
        QTest::keyClick(viewer.get(), Qt::Key(pressed));
    viewer->clearMessage();
    QVERIFY2(frames() == next, "the next picture does not show the choice as it should");
    load(path);
    QVERIFY(frames() == after);

    QVERIFY2(press(Qt::Key_D, "Every experiment back to the lesson's choice"),
             "the message line does not say that every choice is the lesson's again");
    QVERIFY2(frames() == lesson, "the reset key does not give back the lesson's frame");
}

void TestImageQuadViewer::experimentKeysAreListedAndFree()
{
    const QString listed = viewer->keyboardString();
    QList<int> keys{resetKey};
    for (const Experiment &experiment : experimentTable())
        keys << experiment.key;
    for (int key : keys) {
        const QString name = QKeySequence(key).toString();
        QVERIFY2(listed.contains("<td><b>" + name + "</b></td><td>"), qPrintable(name));
        // None of the viewer's own, with any modifier, nor one held with a mouse button.
        for (int action = QGLViewer::DRAW_AXIS; action <= QGLViewer::SNAPSHOT_TO_CLIPBOARD;
             ++action) {
            const int bound = viewer->shortcut(QGLViewer::KeyboardAction(action));
            QVERIFY2(int(bound & ~Qt::KeyboardModifierMask) != key, qPrintable(name));
        }
        QVERIFY2(!viewer->mouseString().contains(">" + name + "+"), qPrintable(name));
    }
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

    // Framed, then turned by 80 degrees about the axis across its length, from as far as
    // the framing put it: one end comes close to the camera, the other goes far away.
    load(card(image));
    qglviewer::Camera *camera = viewer->camera();
    placeCamera(*viewer, camera->position().norm(), 80.0 * M_PI / 180.0,
                tall ? Vec(1.0, 0.0, 0.0) : Vec(0.0, 1.0, 0.0));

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

// Where a load puts the quad: face-on, centred, and as large as the window takes it, its
// height filling the window's or its width the window's width.
static QRectF framedQuad(const QSize &window, const QSizeF &halfSize)
{
    const double pixels = std::min(window.width() / (2.0 * halfSize.width()),
                                   window.height() / (2.0 * halfSize.height()));
    const QPointF centre(window.width() / 2.0, window.height() / 2.0);
    const QPointF half(halfSize.width() * pixels, halfSize.height() * pixels);
    return QRectF(centre - half, centre + half);
}

void TestImageQuadViewer::newPictureShowsWhole_data()
{
    QTest::addColumn<QSize>("before");
    QTest::addColumn<double>("leftAt"); // the camera's distance, as the user left it
    QTest::addColumn<double>("turn");   // and its turn about the vertical axis
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSizeF>("halfSize");

    // The panorama pads to 2048x512.
    const QSize panorama(2000, 500);
    const QSizeF panoramaHalf(2000.0 / 2048 * 4, 500.0 / 512);
    QTest::newRow("panorama after a small picture, seen from close by")
        << QSize(64, 48) << 3.0 << 0.0 << panorama << panoramaHalf;
    QTest::newRow("small picture after a panorama, seen from afar")
        << panorama << 25.0 << 0.0 << QSize(64, 48) << QSizeF(1.0, 0.75);
    QTest::newRow("test card after a panorama, turned")
        << panorama << 12.0 << 1.0 << QSize(640, 480) << QSizeF(1.25, 0.9375);
    QTest::newRow("tall picture after the test card, turned")
        << QSize(640, 480) << 5.0 << -0.7 << QSize(300, 900)
        << QSizeF(300.0 / 1024, 900.0 / 1024);
    // Padded to 512, 257x257 fills a quarter of its texture and shows as large as 256x256.
    QTest::newRow("257x257 after 256x256")
        << QSize(256, 256) << 5.0 << 0.0 << QSize(257, 257) << QSizeF(257.0 / 512, 257.0 / 512);
    QTest::newRow("256x256 after 257x257")
        << QSize(257, 257) << 5.0 << 0.0 << QSize(256, 256) << QSizeF(1.0, 1.0);
}

void TestImageQuadViewer::newPictureShowsWhole()
{
    QFETCH(QSize, before);
    QFETCH(double, leftAt);
    QFETCH(double, turn);
    QFETCH(QSize, image);
    QFETCH(QSizeF, halfSize);

    load(card(before));
    placeCamera(*viewer, leftAt, turn);
    load(card(image));

    // Face-on: straight down the z axis, upright.
    qglviewer::Camera *camera = viewer->camera();
    QVERIFY((camera->viewDirection() - Vec(0.0, 0.0, -1.0)).norm() < 1e-9);
    QVERIFY((camera->upVector() - Vec(0.0, 1.0, 0.0)).norm() < 1e-9);
    const QImage frame = viewer->grabFramebuffer();
    const QRect area = drawnArea(frame, viewer->backgroundColor().rgb());
    const QRectF framed = framedQuad(frame.size(), halfSize);
    QVERIFY2(closeTo(area, framed),
             qPrintable(QString("drawn %1,%2 %3x%4, expected %5,%6 %7x%8")
                            .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())
                            .arg(framed.x()).arg(framed.y())
                            .arg(framed.width()).arg(framed.height())));
    // Two opposite sides of the window reached, and the picture whole between them.
    const bool across = area.left() <= 1 && area.right() >= frame.width() - 2;
    const bool down = area.top() <= 1 && area.bottom() >= frame.height() - 2;
    QVERIFY2(across || down, "the picture reaches no two sides of the window");
}

void TestImageQuadViewer::resizedWindowKeepsThePictureFramed_data()
{
    QTest::addColumn<QSize>("loadedIn");
    QTest::addColumn<QSize>("resized");
    QTest::addColumn<bool>("turned"); // by the user, before the window changes size

    // The test card fills a narrow window's width, a wide window's height.
    QTest::newRow("narrow, then wider") << QSize(300, 500) << QSize(700, 500) << false;
    QTest::newRow("wide, then narrower") << QSize(700, 300) << QSize(300, 500) << false;
    QTest::newRow("turned, then narrower: left as it is")
        << QSize(700, 300) << QSize(300, 500) << true;
}

void TestImageQuadViewer::resizedWindowKeepsThePictureFramed()
{
    QFETCH(QSize, loadedIn);
    QFETCH(QSize, resized);
    QFETCH(bool, turned);
    const QSize size = viewer->size();
    const auto putBack = qScopeGuard([&] { viewer->resize(size); });
    viewer->resize(loadedIn);
    QTRY_COMPARE(viewer->grabFramebuffer().size(), loadedIn);
    load(card(QSize(640, 480)));
    if (turned)
        placeCamera(*viewer, viewer->camera()->position().norm(), 0.5);
    const Vec position = viewer->camera()->position();

    viewer->resize(resized);
    QTRY_COMPARE(viewer->grabFramebuffer().size(), resized);

    if (turned) {
        QVERIFY((viewer->camera()->position() - position).norm() < 1e-9);
        return;
    }
    const QImage frame = viewer->grabFramebuffer();
    const QRect area = drawnArea(frame, viewer->backgroundColor().rgb());
    const QRectF framed = framedQuad(frame.size(), QSizeF(1.25, 0.9375));
    QVERIFY2(closeTo(area, framed),
             qPrintable(QString("drawn %1,%2 %3x%4, expected %5,%6 %7x%8")
                            .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())
                            .arg(framed.x()).arg(framed.y())
                            .arg(framed.width()).arg(framed.height())));
}

void TestImageQuadViewer::homeKeyBringsThePictureBackFaceOn_data()
{
    QTest::addColumn<double>("distance");
    QTest::addColumn<double>("turn");
    QTest::addColumn<Vec>("axis");

    QTest::newRow("turned about the vertical axis") << 5.0 << 0.8 << Vec(0.0, 1.0, 0.0);
    QTest::newRow("from behind, close by") << 2.0 << 3.0 << Vec(1.0, 0.0, 0.0);
    QTest::newRow("zoomed out, rolled") << 30.0 << 0.5 << Vec(0.0, 0.0, 1.0);
}

void TestImageQuadViewer::homeKeyBringsThePictureBackFaceOn()
{
    QFETCH(double, distance);
    QFETCH(double, turn);
    QFETCH(Vec, axis);

    load(card(QSize(640, 480)));
    const QImage framed = viewer->grabFramebuffer();
    placeCamera(*viewer, distance, turn, axis);
    QVERIFY(viewer->grabFramebuffer() != framed);

    DialogAnswer answer{QString()};
    QTest::keyClick(viewer.get(), Qt::Key_Home);

    QVERIFY(!answer.seen.opened);
    QCOMPARE(viewer->grabFramebuffer(), framed);
    QVERIFY(viewer->keyboardString().contains("Shows the picture face-on and whole"));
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

    // The path gives up its middle only: the line starts as the short one does, up to the
    // folder they share, and keeps the file's name before the reason.
    QCOMPARE(farArea.left(), nearArea.left());
    const int headWidth = metrics.horizontalAdvance("Unable to load " + folder.path() + "/") - 2;
    QCOMPARE(far.copy(farArea.left(), top, headWidth, height),
             near.copy(nearArea.left(), top, headWidth, height));
    const int tailWidth = metrics.horizontalAdvance("/notes.txt" + reason) - 2;
    QCOMPARE(far.copy(farArea.right() + 1 - tailWidth, top, tailWidth, height),
             near.copy(nearArea.right() + 1 - tailWidth, top, tailWidth, height));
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
    // So does what an experiment's key set.
    QTest::keyClick(fresh.get(), Qt::Key_T);
    QVERIFY(fresh->grabFramebuffer() != hint);
    QTest::keyClick(fresh.get(), Qt::Key_T);
    QTRY_COMPARE_WITH_TIMEOUT(fresh->grabFramebuffer(), hint, 10000);

    // The picture reaches the window's bottom, where the hint was: gone, the hint leaves the
    // frame as it is.
    {
        DialogAnswer answer(card(QSize(64, 48)));
        fresh->loadImage();
    }
    const QImage loaded = fresh->grabFramebuffer();
    fresh->clearMessage();
    QCOMPARE(loaded, fresh->grabFramebuffer());
}

void TestImageQuadViewer::startHintStaysAwayOnceAPictureLoads_data()
{
    QTest::addColumn<QString>("path");

    QTest::newRow("a picture") << card(QSize(64, 48));
    const QByteArray jpeg = photoJpeg();
    QTest::newRow("a damaged JPEG, shown incomplete with its message")
        << writeFile("cut-in-half.jpg", jpeg.left(jpeg.size() / 2));
}

void TestImageQuadViewer::startHintStaysAwayOnceAPictureLoads()
{
    QFETCH(QString, path);

    std::unique_ptr<ViewerProbe> fresh = startViewer(QString());
    QVERIFY(fresh);
    // A failure while no picture shows: the hint is to come back once its message goes.
    {
        DialogAnswer answer(writeFile("notes.txt", "Not a picture.\n"));
        fresh->loadImage();
    }
    auto *hintAgain = fresh->findChild<QTimer *>("startHintAgain");
    QVERIFY2(hintAgain && hintAgain->isActive(), "no hint to follow the failure");

    // A picture loads before the failure's message is gone.
    {
        DialogAnswer answer(path);
        fresh->loadImage();
    }
    QVERIFY(!fresh->windowFilePath().isEmpty());
    const QImage loaded = fresh->grabFramebuffer();

    // The failure's time runs out, now rather than in seconds: the picture stays as it
    // shows, message and all, with no hint over it.
    QVERIFY(QMetaObject::invokeMethod(hintAgain, "timeout"));
    QCoreApplication::processEvents();
    QVERIFY2(fresh->grabFramebuffer() == loaded, "the start hint came back over the picture");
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
    auto *view = dialog->findChild<QListView *>("listView");
    auto *files = dialog->findChild<QFileSystemModel *>();
    if (!view || !files)
        return {"no list of files in the dialog"};
    // What the list shows: the rows under its root, through whatever model it reads.
    auto listed = [view, files] {
        QAbstractItemModel *model = view->model();
        const QModelIndex root = view->rootIndex();
        QStringList names;
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QModelIndex index = model->index(row, 0, root);
            const QString path = index.data(QFileSystemModel::FilePathRole).toString();
            if (!QFileInfo(path).isDir() && (model->flags(index) & Qt::ItemIsEnabled))
                names << index.data().toString();
        }
        (void)files;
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

void TestImageQuadViewer::dialogEntriesFilterTheList_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<QStringList>("listed");

    QVERIFY(QDir(folder.path()).mkpath("entries"));
    for (const char *name : {"a.png", "B.JPG", "c.gif", "d.xpm"})
        QFile::copy(card(QSize(16, 16)), folder.filePath(QString("entries/") + name));
    writeFile("entries/notes.txt", "Not a picture.\n");
    writeFile("entries/README", "Not a picture either.\n");

    QTest::newRow("Images") << 0 << QStringList{"a.png", "B.JPG", "d.xpm"};
    QTest::newRow("All Images") << 1 << QStringList{"a.png", "B.JPG", "c.gif", "d.xpm"};
    QTest::newRow("All Files")
        << 2 << QStringList{"a.png", "B.JPG", "c.gif", "d.xpm", "notes.txt", "README"};
}

void TestImageQuadViewer::dialogEntriesFilterTheList()
{
    QFETCH(int, entry);
    QFETCH(QStringList, listed);
    load(folder.filePath("entries/a.png"));

    // Picked in the dialog's list of entries with the arrow keys, as a user may, and back.
    QStringList shown;
    QStringList shownAgain;
    DialogAnswer answer{QString()};
    answer.whileOpen = [&](QFileDialog *dialog) {
        auto *entries = dialog->findChild<QComboBox *>("fileTypeCombo");
        QVERIFY(entries);
        const auto pick = [entries](int index) {
            while (entries->currentIndex() < index)
                QTest::keyClick(entries, Qt::Key_Down);
            while (entries->currentIndex() > index)
                QTest::keyClick(entries, Qt::Key_Up);
        };
        const int first = entries->currentIndex();
        pick(entry);
        shown = listedFiles(dialog, listed);
        pick(first);
        shownAgain = listedFiles(dialog, {});
    };
    viewer->loadImage();

    QStringList allImages{"a.png", "B.JPG", "c.gif", "d.xpm"};
    listed.sort();
    allImages.sort();
    QCOMPARE(shown, listed);
    QCOMPARE(shownAgain, allImages);
}

void TestImageQuadViewer::neighboursInTheDialogsOrder_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("neighbour"); // empty at the folder's end

    const QString order = folder.filePath("order");
    QVERIFY(QDir(order).mkpath("."));
    QVERIFY(QDir(order).mkpath("folder.png"));
    // Case aside; no note, no hidden file, no folder. Numbers go by their value where the
    // locale's collation can, as in the dialog (the next test).
    for (const char *name : {"a.png", "B.png", "c.JPG", "IMG_9.jpeg", "IMG_10.jpeg",
                             ".hidden.png", "notes.txt", "zz.webp"})
        writeFile(QString("order/") + name, "whatever is in it");

    QTest::newRow("the first, next") << "a.png" << 1 << "B.png";
    QTest::newRow("next, case aside") << "B.png" << 1 << "c.JPG";
    QTest::newRow("next, past the note") << "IMG_9.jpeg" << 1 << "zz.webp";
    QTest::newRow("the last, next: the end") << "zz.webp" << 1 << "";
    QTest::newRow("the first, previous: the end") << "a.png" << -1 << "";
    QTest::newRow("from a note that is no picture") << "notes.txt" << -1 << "IMG_9.jpeg";
    QTest::newRow("from a file gone since") << "b2.png" << 1 << "c.JPG";
    QTest::newRow("from a file gone since, previous") << "b2.png" << -1 << "B.png";
    QTest::newRow("from no file: the first") << "" << 1 << "a.png";
    QTest::newRow("from no file, previous: the last") << "" << -1 << "zz.webp";
}

void TestImageQuadViewer::neighboursInTheDialogsOrder()
{
    QFETCH(QString, file);
    QFETCH(int, step);
    QFETCH(QString, neighbour);
    const QDir order(folder.filePath("order"));

    const QString found = neighbourPicture(order.path(), file.isEmpty() ? QString()
                                                                        : order.filePath(file),
                                           step);

    QCOMPARE(found, neighbour.isEmpty() ? QString() : order.filePath(neighbour));
}

void TestImageQuadViewer::neighboursAreTheDialogsList()
{
    const QDir order(folder.filePath("order"));
    auto walk = [&order] {
        QStringList names;
        for (QString at = neighbourPicture(order.path(), QString(), 1); !at.isEmpty();
             at = neighbourPicture(order.path(), at, 1))
            names << QFileInfo(at).fileName();
        return names;
    };
    const QStringList walked = walk();
    QVERIFY(walked.contains("IMG_10.jpeg"));

    // The dialog's list, top to bottom, once it has listed and sorted the folder.
    QStringList shown;
    load(order.filePath("a.png"));
    DialogAnswer answer{QString()};
    answer.whileOpen = [&](QFileDialog *dialog) {
        auto *view = dialog->findChild<QListView *>("listView");
        auto rows = [view] {
            QStringList names;
            for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
                const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
                if (!QFileInfo(index.data(QFileSystemModel::FilePathRole).toString()).isDir())
                    names << index.data().toString();
            }
            return names;
        };
        (void)QTest::qWaitFor([&] { return rows() == walked; });
        shown = rows();
    };
    viewer->loadImage();

    QCOMPARE(walked, shown);
}

void TestImageQuadViewer::pageKeysStepThroughTheFolder()
{
    // Three pictures and two files that are none: a note, which the keys pass over as the
    // dialog does, and a text file named like a picture, which fails once.
    const QDir walk(folder.filePath("walk"));
    QVERIFY(walk.mkpath("."));
    QFile::copy(card(QSize(16, 16)), walk.filePath("1.png"));
    writeFile("walk/2.png", "Not a picture.\n");
    QFile::copy(card(QSize(32, 32)), walk.filePath("3.png"));
    writeFile("walk/notes.txt", "Not a picture.\n");
    QFile::copy(card(QSize(64, 64)), walk.filePath("4.png"));
    load(walk.filePath("1.png"));

    const struct
    {
        Qt::Key key;
        QString shown;  // the picture on the quad afterwards
        QString output; // and the press's lines
        QString errors;
        bool atEnd;
    } presses[] = {
        {Qt::Key_PageDown, "1.png", "",
         "Unable to load " + walk.filePath("2.png") + ", unsupported file format\n", false},
        {Qt::Key_PageDown, "3.png", "Loading " + walk.filePath("3.png") + ", 32x32 pixels\n", "",
         false},
        {Qt::Key_PageDown, "4.png", "Loading " + walk.filePath("4.png") + ", 64x64 pixels\n", "",
         false},
        {Qt::Key_PageDown, "4.png", "", "", true},
        {Qt::Key_PageUp, "3.png", "Loading " + walk.filePath("3.png") + ", 32x32 pixels\n", "",
         false},
        {Qt::Key_PageUp, "3.png", "",
         "Unable to load " + walk.filePath("2.png") + ", unsupported file format\n", false},
        {Qt::Key_PageUp, "1.png", "Loading " + walk.filePath("1.png") + ", 16x16 pixels\n", "",
         false},
        {Qt::Key_PageUp, "1.png", "", "", true},
    };
    int press = 0;
    for (const auto &expected : presses) {
        ++press;
        viewer->clearMessage();
        const QImage before = viewer->grabFramebuffer();
        ConsoleCapture console;
        DialogAnswer answer{QString()};
        loadAndWait(*viewer, [&] { QTest::keyClick(viewer.get(), expected.key); });
        const QString what = QString("press %1").arg(press);
        QVERIFY2(!answer.seen.opened, qPrintable(what));
        QCOMPARE(viewer->windowFilePath(), walk.filePath(expected.shown));
        QCOMPARE(console.output(), expected.output);
        QCOMPARE(console.errors(), expected.errors);
        // At the end the window says so, and nothing else changes.
        if (expected.atEnd)
            QVERIFY2(viewer->grabFramebuffer() != before, qPrintable(what + ": no message"));
    }
    for (const char *key : {"Loads the next picture of its folder",
                            "Loads the previous picture of its folder"})
        QVERIFY2(viewer->keyboardString().contains(key), key);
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
    loadAndWait(*viewer, [&] { QApplication::sendEvent(viewer.get(), &drop); });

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

// The viewer's message, along the window's bottom, where the quad of a picture framed
// whole leaves only background.
static QImage messageStrip(ViewerProbe &viewer)
{
    const QImage frame = viewer.grabFramebuffer();
    return frame.copy(0, frame.height() - 30, frame.width(), 30);
}

// A drag with the left button, which turns the camera, in the events a mouse sends.
static void drag(QWidget *widget, const QPoint &from, const QPoint &to)
{
    QMouseEvent press(QEvent::MouseButtonPress, from, widget->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    for (int step = 1; step <= 10; ++step) {
        const QPoint at = from + (to - from) * step / 10;
        QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, to, widget->mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void TestImageQuadViewer::windowStaysAliveWhileAPictureLoads()
{
    const QString before = card(QSize(640, 480));
    load(before);
    placeCamera(*viewer);
    const QImage shown = viewer->grabFramebuffer();
    const QImage noMessage = messageStrip(*viewer);
    // A fast drag would leave the camera spinning after it.
    qglviewer::ManipulatedCameraFrame *frame = viewer->camera()->frame();
    const qreal sensitivity = frame->spinningSensitivity();
    frame->setSpinningSensitivity(100.0);
    const auto putBack = qScopeGuard([&] { frame->setSpinningSensitivity(sensitivity); });

    ConsoleCapture console;
    viewer->startLoad(slowPicture("slow", 30, "blue"));
    QVERIFY(viewer->loading());
    QVERIFY(viewer->busy());

    // The window says what loads, and how much of its file has been read.
    QTRY_VERIFY(messageStrip(*viewer) != noMessage);
    const QImage message = messageStrip(*viewer);
    QTRY_VERIFY_WITH_TIMEOUT(messageStrip(*viewer) != message && messageStrip(*viewer) != noMessage,
                             10000);

    // The camera turns, and the window shows it.
    const qglviewer::Quaternion orientation = viewer->camera()->orientation();
    const int frames = viewer->frames;
    drag(viewer.get(), QPoint(150, 150), QPoint(250, 170));
    const qglviewer::Quaternion turned = viewer->camera()->orientation();
    QVERIFY2(std::abs(qglviewer::Quaternion::dot(turned, orientation)) < 0.9999,
             "the drag left the camera as it was");
    QTRY_VERIFY(viewer->frames > frames);
    QVERIFY(viewer->loading());
    QVERIFY(viewer->busy());

    // Esc cancels, with nothing printed and nothing changed, and leaves the viewer open.
    QTest::keyClick(viewer.get(), Qt::Key_Escape);
    QVERIFY(!viewer->loading());
    QVERIFY(allReaped(viewer->readersSeen));
    QVERIFY(!viewer->busy());
    QVERIFY(viewer->isVisible());
    QCOMPARE(console.output(), QString());
    QCOMPARE(console.errors(), QString());
    QCOMPARE(viewer->uMaxValue(), 0.625f);
    QCOMPARE(viewer->vMaxValue(), 0.9375f);
    QCOMPARE(viewer->ratioValue(), 2.0f);
    QCOMPARE(viewer->textureSize(), QSize(1024, 512));
    QCOMPARE(viewer->windowFilePath(), before);
    placeCamera(*viewer);
    QCOMPARE(viewer->grabFramebuffer(), shown);
}

void TestImageQuadViewer::newChoiceDuringALoad_data()
{
    QTest::addColumn<QString>("how");    // "L" and the dialog, or "drop"
    QTest::addColumn<QString>("chosen"); // in the dialog or dropped; none: cancelled

    const QString chosen = card(QSize(32, 32));
    QTest::newRow("L, another picture chosen: it replaces the load") << "L" << chosen;
    // The user only looked: the picture asked for before still comes.
    QTest::newRow("L, the dialog cancelled: the load goes on") << "L" << QString();
    QTest::newRow("a drop: it replaces the load") << "drop" << chosen;
}

void TestImageQuadViewer::newChoiceDuringALoad()
{
    QFETCH(QString, how);
    QFETCH(QString, chosen);
    load(card(QSize(640, 480)));

    ConsoleCapture console;
    const QString slow = slowPicture("slow", 30, "blue");
    viewer->startLoad(slow);
    const QSet<pid_t> slowReader = viewer->readersSeen;
    if (how == "L") {
        DialogAnswer answer(chosen);
        bool loadingWhileOpen = false;
        answer.whileOpen = [&](QFileDialog *) { loadingWhileOpen = viewer->loading(); };
        QTest::keyClick(viewer.get(), Qt::Key_L);
        QVERIFY(answer.seen.opened);
        QVERIFY2(loadingWhileOpen, "the load ended as the dialog opened");
        QVERIFY2(!answer.seen.busy, "the busy cursor over the dialog");
    } else {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(chosen)});
        const QPoint at(viewer->width() / 2, viewer->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewer.get(), &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewer.get(), &drop);
        QVERIFY(drop.isAccepted());
    }

    if (chosen.isEmpty()) {
        QVERIFY2(viewer->loading(), "the cancelled dialog ended the load");
        QVERIFY(viewer->busy());
        QTest::keyClick(viewer.get(), Qt::Key_Escape);
        QCOMPARE(console.output(), QString());
        QCOMPARE(viewer->windowFilePath(), card(QSize(640, 480)));
    } else {
        QVERIFY(loadAndWait(*viewer, [] {}));
        QCOMPARE(console.output(), QString("Loading %1, 32x32 pixels\n").arg(chosen));
        QCOMPARE(viewer->windowFilePath(), chosen);
    }
    QCOMPARE(console.errors(), QString());
    QVERIFY(!viewer->loading());
    QVERIFY(allReaped(slowReader));
    QVERIFY(allReaped(viewer->readersSeen));
}

void TestImageQuadViewer::closedWindowEndsTheLoad()
{
    // The other viewer's next reader started, if it was about to.
    QCoreApplication::processEvents();
    const QSet<pid_t> others = childProcesses();
    std::unique_ptr<ViewerProbe> closed = startViewer(QString());
    QVERIFY(closed);
    closed->startLoad(slowPicture("slow", 30, "blue"));
    QVERIFY(closed->loading());
    const QSet<pid_t> itsReaders = childProcesses() - others;
    QVERIFY(!itsReaders.isEmpty());

    closed->close();
    closed.reset();
    QVERIFY(allReaped(itsReaders));
}

// The processes that a process has started, and theirs: bubblewrap's reader inside it.
static QSet<pid_t> descendantsOf(pid_t process)
{
    QSet<pid_t> found;
    for (const pid_t child : listedIn(QString("/proc/%1/task/%1/children").arg(process)))
        found += QSet<pid_t>{child} + descendantsOf(child);
    return found;
}

// Whether the process has ended, its descriptors closed, but it is not yet reaped.
static bool ended(pid_t process)
{
    QFile stat(QString("/proc/%1/stat").arg(process));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

void TestImageQuadViewer::readerThatEndedWhileWaitingIsReplaced()
{
    load(card(QSize(640, 480)));
    // Once the picture shows, the next reader starts, and waits; here it is killed before a
    // picture comes, as a user or the system might kill it.
    QTRY_VERIFY(!childProcesses().isEmpty());
    const QSet<pid_t> waiting = childProcesses();
    QSet<pid_t> insides;
    for (const pid_t reader : waiting) {
        const QSet<pid_t> inside = descendantsOf(reader);
        insides += inside;
        for (const pid_t each : inside)
            kill(each, SIGKILL);
        kill(reader, SIGKILL);
    }
    QTRY_VERIFY(std::all_of(waiting.begin(), waiting.end(), ended));
    // And the reader inside bubblewrap, which holds the socket the picture goes through
    // until it has ended too.
    QTRY_VERIFY(std::all_of(insides.begin(), insides.end(), [](pid_t inside) {
        return ended(inside) || !QFile::exists(QString("/proc/%1").arg(inside));
    }));

    ConsoleCapture console;
    const QString next = card(QSize(32, 32));
    QVERIFY(viewer->loadFile(next));
    QCOMPARE(console.output(), QString("Loading %1, 32x32 pixels\n").arg(next));
    QCOMPARE(console.errors(), QString());
    QCOMPARE(viewer->textureSize(), QSize(32, 32));
    QVERIFY(allReaped(waiting));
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
