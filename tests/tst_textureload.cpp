#include "dialoganswer.h"
#include "imagequadviewer.h"
#include "loadwait.h"
#include "paddedsize.h"
#include "testpictures.h"
#include "viewerprobe.h"

#include <QApplication>
#include <QGLWidget>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// The viewer as the program builds it, with a window onto its texture and its thread.
class TextureProbe : public ImageQuadViewer
{
public:
    using ImageQuadViewer::bandRows;
    using ImageQuadViewer::textures;

    bool loadFile(const QString &path)
    {
        return loadAndWait(*this, [&] { ImageQuadViewer::loadFile(path); });
    }

    // The texture object bound in the viewer's context, and its level's texels as OpenGL
    // holds them: RGBA bytes, rows from the bottom up.
    GLuint boundTexture()
    {
        makeCurrent();
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        return GLuint(bound);
    }
    QSize levelSize(int level)
    {
        makeCurrent();
        GLint width = 0;
        GLint height = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
        return QSize(width, height);
    }
    QByteArray texels()
    {
        const QSize size = levelSize(0);
        QByteArray bytes(4 * size.width() * size.height(), '\0');
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        return bytes;
    }
    GLint parameter(GLenum name)
    {
        makeCurrent();
        GLint value = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
        return value;
    }
    // Whether that texture object is still there with that size at that level. Its name
    // alone does not tell: once deleted, OpenGL may give it to the next texture made, the
    // toolkit's cache of drawn letters say.
    bool holds(GLuint texture, int level, const QSize &size)
    {
        makeCurrent();
        if (!glIsTexture(texture))
            return false;
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, texture);
        const QSize held = levelSize(level);
        glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        return held == size;
    }

    // What the load has reached: the pixels handed to the texture's thread, the storage
    // made ahead for this size.
    bool pixelsHandedOver = false;
    QVector<QSize> prepared;
    // The window as the pixels were handed over, when asked for.
    bool framesBeforeTexture = false;
    QImage frameBeforeTexture;

protected:
    bool showPicture(const QString &path, PictureFile picture) override
    {
        pixelsHandedOver = true;
        if (framesBeforeTexture)
            frameBeforeTexture = grabFramebuffer();
        return ImageQuadViewer::showPicture(path, std::move(picture));
    }
    void prepareTexture(const QSize &padded) override
    {
        prepared << padded;
        ImageQuadViewer::prepareTexture(padded);
    }
};

// Holds the viewer's texture thread, from another thread, until it is opened: a load then
// stays in its texture's step for as long as a test needs.
class ThreadGate
{
public:
    explicit ThreadGate(TextureThread &textures)
    {
        holder = std::thread([this, &textures] {
            textures.runAndWait([this] {
                entered.release();
                std::unique_lock<std::mutex> lock(mutex);
                opened.wait(lock, [this] { return isOpen; });
            });
        });
        entered.acquire();
    }
    ~ThreadGate()
    {
        open();
        holder.join();
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        isOpen = true;
        opened.notify_all();
    }

private:
    QSemaphore entered;
    std::mutex mutex;
    std::condition_variable opened;
    bool isOpen = false;
    std::thread holder;
};

// The texture as the lesson made it before its bands: the whole padded canvas, its edge
// copies, convertToGLFormat and the premultiplication after it.
static QByteArray wholeCanvasTexture(const QImage &picture)
{
    const QSize size = picture.size();
    const QSize padded = paddedSize(size);
    QImage canvas = picture.copy(0, 0, padded.width(), padded.height());
    if (size.width() < padded.width()) {
        for (int y = 0; y < size.height(); ++y)
            canvas.setPixel(size.width(), y, canvas.pixel(size.width() - 1, y));
    }
    if (size.height() < padded.height()) {
        const int columns = std::min(size.width() + 1, padded.width());
        std::copy_n(canvas.constScanLine(size.height() - 1), columns * sizeof(QRgb),
                    canvas.scanLine(size.height()));
    }
    QImage texture = QGLWidget::convertToGLFormat(canvas);
    QByteArray bytes;
    for (int y = 0; y < texture.height(); ++y) {
        uchar *texel = texture.scanLine(y);
        for (int x = 0; x < texture.width(); ++x, texel += 4) {
            const QRgb premultiplied = qPremultiply(qRgba(texel[0], texel[1], texel[2], texel[3]));
            texel[0] = uchar(qRed(premultiplied));
            texel[1] = uchar(qGreen(premultiplied));
            texel[2] = uchar(qBlue(premultiplied));
        }
        bytes.append(reinterpret_cast<const char *>(texture.constScanLine(y)),
                     4 * texture.width());
    }
    return bytes;
}

// The message strip at the window's bottom.
static QImage messageStrip(TextureProbe &viewer)
{
    const QImage frame = viewer.grabFramebuffer();
    return frame.copy(0, frame.height() - 30, frame.width(), 30);
}

class TestTextureLoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void textureIsTheWholeCanvasOne_data();
    void textureIsTheWholeCanvasOne();
    void parametersGoOnToTheNextTexture();
    void mipmapsGoWithTheirTexture();
    void storageOnlyForWhatTheFileBacks_data();
    void storageOnlyForWhatTheFileBacks();
    void textureStepEndsAsAskedAndNeverQuits_data();
    void textureStepEndsAsAskedAndNeverQuits();
    void closedWindowEndsTheTextureStep();

private:
    QString writeImage(const QString &name, const QImage &image, const char *format = nullptr);
    std::unique_ptr<TextureProbe> startViewer();

    QTemporaryDir folder;
    std::unique_ptr<TextureProbe> viewer;
};

QString TestTextureLoad::writeImage(const QString &name, const QImage &image, const char *format)
{
    const QString path = folder.filePath(name);
    if (!QFile::exists(path))
        image.save(path, format);
    return path;
}

// A viewer shown, its first dialog cancelled.
std::unique_ptr<TextureProbe> TestTextureLoad::startViewer()
{
    DialogAnswer answer{QString()};
    auto started = std::make_unique<TextureProbe>();
    started->resize(400, 300);
    started->show();
    if (!QTest::qWaitForWindowExposed(started.get())
        || !QTest::qWaitFor([&answer] { return answer.seen.opened; }))
        return nullptr;
    return started;
}

void TestTextureLoad::initTestCase()
{
    QVERIFY(folder.isValid());
    QVERIFY(QDir::setCurrent(folder.path()));
    viewer = startViewer();
    QVERIFY(viewer);
}

void TestTextureLoad::cleanup()
{
    // A failure's message stays for seconds.
    QMetaObject::invokeMethod(viewer.get(), "hideMessage");
    viewer->bandRows = 0;
    viewer->prepared.clear();
    viewer->pixelsHandedOver = false;
}

void TestTextureLoad::textureIsTheWholeCanvasOne_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<int>("bandRows"); // 0: the program's own bands

    QTest::newRow("1x1") << QSize(1, 1) << true << 0;
    QTest::newRow("alpha, padded in both") << QSize(37, 21) << true << 0;
    QTest::newRow("opaque, padded in both") << QSize(37, 21) << false << 0;
    QTest::newRow("no padding") << QSize(64, 32) << true << 0;
    QTest::newRow("padding only below") << QSize(64, 40) << true << 0;
    QTest::newRow("padding only to the right") << QSize(40, 64) << true << 0;
    QTest::newRow("one row, padding to the right") << QSize(300, 1) << true << 0;
    QTest::newRow("one column, padding below") << QSize(1, 300) << true << 0;
    QTest::newRow("bands of 3 rows in 8, the edge copy in the last") << QSize(50, 7) << true << 3;
    QTest::newRow("bands of 3 rows in 8, the edge copy first in its band")
        << QSize(50, 6) << true << 3;
    QTest::newRow("bands of 5 rows in 256, rounds of bands, zeros below")
        << QSize(300, 200) << true << 5;
    QTest::newRow("bands of 7 rows, no padding") << QSize(128, 64) << true << 7;
    QTest::newRow("one band taller than the texture") << QSize(5, 3) << true << 100;
    // 64 MiB of texture: the program's bands, 16 rows of 4096 texels, on eight cores.
    QTest::newRow("3000x2500, padded to 4096x4096") << QSize(3000, 2500) << true << 0;
}

// However the texture is cut in bands, it is byte for byte the one that the whole padded
// canvas made.
void TestTextureLoad::textureIsTheWholeCanvasOne()
{
    QFETCH(QSize, size);
    QFETCH(bool, alpha);
    QFETCH(int, bandRows);
    const QImage picture = photoLike(size, alpha);
    const QString path = writeImage(QString("photo-%1x%2-%3.png")
                                        .arg(size.width())
                                        .arg(size.height())
                                        .arg(alpha ? "alpha" : "opaque"),
                                    picture);
    viewer->bandRows = bandRows;

    QVERIFY(viewer->loadFile(path));
    QCOMPARE(viewer->levelSize(0), paddedSize(size));
    const QByteArray texels = viewer->texels();
    const QByteArray expected = wholeCanvasTexture(picture);
    QCOMPARE(texels.size(), expected.size());
    if (texels != expected) {
        int at = 0;
        while (texels[at] == expected[at])
            ++at;
        const int row = at / (4 * paddedSize(size).width());
        QFAIL(qPrintable(QString("texture row %1 (from the bottom) differs, byte %2")
                             .arg(row)
                             .arg(at % (4 * paddedSize(size).width()))));
    }
}

// A picture comes on a texture object of its own, which takes the settings that the lesson
// and the experiment keys gave the one before; the experiments read them back there.
void TestTextureLoad::parametersGoOnToTheNextTexture()
{
    QVERIFY(viewer->loadFile(writeImage("first.png", photoLike(QSize(40, 30), false))));
    const GLuint first = viewer->boundTexture();
    QCOMPARE(viewer->parameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    QCOMPARE(viewer->parameter(GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    QTest::keyClick(viewer.get(), Qt::Key_M);
    QTest::keyClick(viewer.get(), Qt::Key_W);
    QCOMPARE(viewer->parameter(GL_TEXTURE_MAG_FILTER), GL_NEAREST);

    QVERIFY(viewer->loadFile(writeImage("second.png", photoLike(QSize(20, 50), false))));
    const GLuint second = viewer->boundTexture();
    QVERIFY(second != 0 && second != first);
    QVERIFY2(!viewer->holds(first, 0, QSize(64, 32)), "the first picture's texture is still there");
    QCOMPARE(viewer->parameter(GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    QCOMPARE(viewer->parameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    QCOMPARE(viewer->parameter(GL_TEXTURE_WRAP_S), GL_REPEAT);
    QCOMPARE(viewer->parameter(GL_TEXTURE_WRAP_T), GL_REPEAT);

    // The keys go on from the values read back on the new texture.
    QTest::keyClick(viewer.get(), Qt::Key_M);
    QCOMPARE(viewer->parameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    QTest::keyClick(viewer.get(), Qt::Key_D);
    QCOMPARE(viewer->parameter(GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    QCOMPARE(viewer->parameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
}

// Mipmaps made for a big picture go with its texture, and the next picture gets its own.
void TestTextureLoad::mipmapsGoWithTheirTexture()
{
    QVERIFY(viewer->loadFile(writeImage("big.png", photoLike(QSize(1000, 1000), false))));
    QTest::keyClick(viewer.get(), Qt::Key_N);
    const GLuint big = viewer->boundTexture();
    QCOMPARE(viewer->levelSize(10), QSize(1, 1));

    QVERIFY(viewer->loadFile(writeImage("small.png", photoLike(QSize(30, 30), false))));
    QVERIFY2(!viewer->holds(big, 10, QSize(1, 1)), "the big picture's texture, mipmaps and all, is kept");
    QCOMPARE(viewer->levelSize(0), QSize(32, 32));
    QCOMPARE(viewer->levelSize(5), QSize(1, 1));
    QCOMPARE(viewer->levelSize(6), QSize(0, 0));
    QTest::keyClick(viewer.get(), Qt::Key_D);
    QCOMPARE(viewer->parameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR);
}

void TestTextureLoad::storageOnlyForWhatTheFileBacks_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("shows");
    QTest::addColumn<QSize>("prepared"); // the storage made while the reader decoded, if any

    QTest::newRow("a photo: its storage made while it decodes")
        << writeImage("photo-900x700.jpg", photoLike(QSize(900, 700), false), "JPEG") << true
        << QSize(1024, 1024);
    // A few hundred bytes hold millions of black pixels: the storage waits for them.
    QImage black(QSize(3000, 3000), QImage::Format_RGB32);
    black.fill(Qt::black);
    QTest::newRow("a black PNG, its storage made once its pixels are there")
        << writeImage("black-3000.png", black) << true << QSize();
    // A header that claims 8000x8000 pixels, and little after it.
    const QString lie = folder.filePath("lie.pgm");
    QFile file(lie);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("P5\n8000 8000\n255\n" + QByteArray(60, '\x80'));
    file.close();
    QTest::newRow("a small file that claims a huge size") << lie << false << QSize();
}

void TestTextureLoad::storageOnlyForWhatTheFileBacks()
{
    QFETCH(QString, path);
    QFETCH(bool, shows);
    QFETCH(QSize, prepared);

    QCOMPARE(viewer->loadFile(path), shows);
    QCOMPARE(viewer->prepared, prepared.isValid() ? QVector<QSize>{prepared} : QVector<QSize>());
}

void TestTextureLoad::textureStepEndsAsAskedAndNeverQuits_data()
{
    QTest::addColumn<QString>("how"); // what the user does while the texture is made

    QTest::newRow("Esc cancels") << "Esc";
    QTest::newRow("a drop replaces the load") << "drop";
    QTest::newRow("Page Down replaces the load") << "PageDown";
    QTest::newRow("L and another picture replace the load") << "L";
}

// While the thread makes the texture the load goes on: the window says so, Esc cancels it,
// and a new choice replaces it.
void TestTextureLoad::textureStepEndsAsAskedAndNeverQuits()
{
    QFETCH(QString, how);
    QDir().mkpath(folder.filePath("steps"));
    const QString before = writeImage("steps/a.png", photoLike(QSize(48, 40), false));
    const QString held = writeImage("steps/b.png", photoLike(QSize(60, 20), true));
    const QString next = writeImage("steps/c.png", photoLike(QSize(16, 16), false));
    QVERIFY(viewer->loadFile(before));
    const QByteArray shownBefore = viewer->texels();
    const QImage noMessage = messageStrip(*viewer);

    QSignalSpy ended(viewer.get(), &ImageQuadViewer::loadEnded);
    viewer->framesBeforeTexture = true;
    const auto noMoreFrames = qScopeGuard([this] { viewer->framesBeforeTexture = false; });
    {
        ThreadGate gate(viewer->textures);
        viewer->pixelsHandedOver = false;
        static_cast<ImageQuadViewer &>(*viewer).loadFile(held);
        QTRY_VERIFY(viewer->pixelsHandedOver);
        QVERIFY(viewer->loading());
        // A word for the texture's step, in place of the share of the file read.
        const QImage frame = viewer->frameBeforeTexture;
        const QImage reading = frame.copy(0, frame.height() - 30, frame.width(), 30);
        QVERIFY(reading != noMessage);
        QVERIFY(messageStrip(*viewer) != reading);
        QVERIFY(messageStrip(*viewer) != noMessage);

        if (how == "Esc") {
            QTest::keyClick(viewer.get(), Qt::Key_Escape);
        } else if (how == "drop") {
            dropFile(*viewer, next);
        } else if (how == "PageDown") {
            QTest::keyClick(viewer.get(), Qt::Key_PageDown);
        } else {
            DialogAnswer answer(next);
            QTest::keyClick(viewer.get(), Qt::Key_L);
            QVERIFY(answer.seen.opened);
        }
        QVERIFY(viewer->isVisible());
    }
    if (how == "Esc") {
        QVERIFY(!viewer->loading());
        // The thread's texture, made for no one, changes nothing once it comes back.
        viewer->textures.runAndWait([] {});
        QCoreApplication::processEvents();
        QVERIFY(ended.isEmpty());
        QCOMPARE(viewer->texels(), shownBefore);
        QCOMPARE(viewer->windowFilePath(), before);
    } else {
        QVERIFY(loadAndWait(*viewer, [] {}));
        QCOMPARE(ended.count(), 1);
        QCOMPARE(viewer->windowFilePath(), next);
        QCOMPARE(viewer->levelSize(0), QSize(16, 16));
    }
    QVERIFY(viewer->isVisible());
}

// Closed while its thread makes the texture, a viewer ends with the thread, and nothing of
// it is left (the sanitized build checks the leaks).
void TestTextureLoad::closedWindowEndsTheTextureStep()
{
    std::unique_ptr<TextureProbe> closed = startViewer();
    QVERIFY(closed);
    {
        ThreadGate gate(closed->textures);
        static_cast<ImageQuadViewer &>(*closed).loadFile(
            writeImage("closed.png", photoLike(QSize(1500, 1200), true)));
        QTRY_VERIFY(closed->pixelsHandedOver);
        QVERIFY(closed->loading());
    }
    closed->close();
    closed.reset();
    QVERIFY(viewer->loadFile(writeImage("after.png", photoLike(QSize(8, 8), false))));
}

QTEST_MAIN(TestTextureLoad)
#include "tst_textureload.moc"
