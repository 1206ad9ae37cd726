// The lesson: a picture loaded, padded, copied at its edges, premultiplied and uploaded;
// the quad drawn with it, filtered; the keys that try the lesson's other choices; its help
// text and its L key.

#include "consolecapture.h"
#include "dialoganswer.h"
#include "framepixels.h"
#include "paddedsize.h"
#include "refusedformats.h"
#include "sharedviewer.h"
#include "testpictures.h"

#include <QGLWidget>
#include <QImageReader>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QTabWidget>
#include <QVector3D>
#include <QWindow>
#include <QtTest>

#include <algorithm>
#include <functional>

using qglviewer::Vec;

class TestLesson : public QObject, public SharedViewer
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void loadsAndPads_data();
    void loadsAndPads();
    void bandedTextureIsTheWholeUpload_data();
    void bandedTextureIsTheWholeUpload();
    void drawsTheImageOnTheQuad_data();
    void drawsTheImageOnTheQuad();
    void drawsThePlainSquareBeforeAnyLoad();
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
    void editedLessonIsWhatTheKeysStartFrom_data();
    void editedLessonIsWhatTheKeysStartFrom();
    void mipmapsFollowTheTexels_data();
    void mipmapsFollowTheTexels();
    void lKeyOpensTheDialog_data();
    void lKeyOpensTheDialog();
    void helpWindowShowsTheProgramsText();

private:
    QOpenGLContext otherContext;
    QOffscreenSurface otherSurface;
};

void TestLesson::initTestCase()
{
    QVERIFY(startSharedViewer());

    // Between its own paints the viewer's context need not be current: the window's
    // composition, or any other GL user, may have made another one current.
    otherSurface.create();
    QVERIFY(otherContext.create());
}

void TestLesson::cleanup()
{
    viewer->clearMessage();
}

void TestLesson::loadsAndPads_data()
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

void TestLesson::loadsAndPads()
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
    // Named, and then where it stands in its folder: "card-1x1.png (1 of 1)".
    QCOMPARE(viewer->windowHandle()->title().section(" (", 0, 0), QFileInfo(path).fileName());

    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!busyCursorShows());

    // The new picture shows without the user having to move the mouse.
    QTRY_VERIFY(viewer->frames > framesBefore);
}


void TestLesson::bandedTextureIsTheWholeUpload_data()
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
void TestLesson::bandedTextureIsTheWholeUpload()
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

void TestLesson::drawsTheImageOnTheQuad_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSizeF>("halfSize");

    QTest::newRow("640x480, padded") << QSize(640, 480) << QSizeF(1.25, 0.9375);
    QTest::newRow("256x256, whole texture") << QSize(256, 256) << QSizeF(1.0, 1.0);
    QTest::newRow("512x256, wide") << QSize(512, 256) << QSizeF(2.0, 1.0);
}

void TestLesson::drawsTheImageOnTheQuad()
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

void TestLesson::drawsThePlainSquareBeforeAnyLoad()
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

void TestLesson::edgesShowOnlyThePicture_data()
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

void TestLesson::edgesShowOnlyThePicture()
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

void TestLesson::transparentPartsShowTheBackground()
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

void TestLesson::logoEdgesBlendOnlyItsColours_data()
{
    QTest::addColumn<QRgb>("logo");   // its pixels' colour and alpha, as stored
    QTest::addColumn<QRgb>("around"); // the colour the transparent pixels hold, never shown

    QTest::newRow("red beside transparent black") << qRgba(255, 0, 0, 255) << qRgba(0, 0, 0, 0);
    QTest::newRow("red beside transparent white")
        << qRgba(255, 0, 0, 255) << qRgba(255, 255, 255, 0);
    QTest::newRow("half-transparent blue beside transparent black")
        << qRgba(0, 0, 255, 128) << qRgba(0, 0, 0, 0);
}

void TestLesson::logoEdgesBlendOnlyItsColours()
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

void TestLesson::filteringBlendsNeighbouringTexels_data()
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

void TestLesson::filteringBlendsNeighbouringTexels()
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

void TestLesson::experimentKeysShowTheLessonsOtherChoices_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSizeF>("halfSize");
    QTest::addColumn<double>("distance");
    QTest::addColumn<QList<double>>("turns"); // in degrees about the vertical axis
    QTest::addColumn<QList<int>>("first");    // keys for the view that the key changes
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("chosen");          // the value that the key sets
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
        << 3.0 << facing << QList<int>() << int(Qt::Key_M) << GL_NEAREST << Shows::SharpTexels;
    QTest::newRow("N: mipmaps, a grid of one-texel lines far off an even grey")
        << writeImage("grid-256x256.png", grid) << QSizeF(1.0, 1.0) << 20.0 << facing
        << QList<int>() << int(Qt::Key_N) << GL_LINEAR_MIPMAP_LINEAR << Shows::EvenGrey;
    QTest::newRow("W: repeat over coordinates 0 to 2, the picture twice across and up")
        << card(QSize(256, 256)) << QSizeF(1.0, 1.0) << 3.0 << facing
        << QList<int>{Qt::Key_U, Qt::Key_U} << int(Qt::Key_W) << GL_REPEAT
        << Shows::PictureTwice;
    QTest::newRow("U: coordinates 0 to 1, the whole padded texture")
        << card(QSize(640, 480)) << QSizeF(1.25, 0.9375) << 4.0 << facing << QList<int>()
        << int(Qt::Key_U) << 1 << Shows::WholeTexture;
    QTest::newRow("E: no edge copies, the right and bottom border fades")
        << writeImage("red-3x3.png", red) << QSizeF(0.75, 0.75) << 3.0 << facing
        << QList<int>() << int(Qt::Key_E) << 0 << Shows::BorderFades;
    QTest::newRow("T: GL_REPLACE, the turned quad keeps 255")
        << whitePath << QSizeF(1.0, 1.0) << 3.0 << QList<double>{60.0} << QList<int>()
        << int(Qt::Key_T) << GL_REPLACE << Shows::Keeps255;
    QTest::newRow("I: no lighting, one brightness at every angle")
        << whitePath << QSizeF(1.0, 1.0) << 3.0 << QList<double>{0.0, 60.0} << QList<int>()
        << int(Qt::Key_I) << int(GL_FALSE) << Shows::OneBrightness;
    QTest::newRow("B: the other alpha, the dark fringe goes or comes")
        << writeImage("logo-4x4.png", logo) << QSizeF(1.0, 1.0) << 3.0 << facing
        << QList<int>() << int(Qt::Key_B) << GL_SRC_ALPHA << Shows::DarkFringe;
}

void TestLesson::experimentKeysShowTheLessonsOtherChoices()
{
    QFETCH(QString, path);
    QFETCH(QSizeF, halfSize);
    QFETCH(double, distance);
    QFETCH(QList<double>, turns);
    QFETCH(QList<int>, first);
    QFETCH(int, key);
    QFETCH(int, chosen);
    QFETCH(Shows, shows);
    // The message line names the setting and its value as the experiments' table does.
    const auto &table = experimentTable();
    const auto row = std::find_if(table.begin(), table.end(), [key](const Experiment &each) {
        return each.key == key;
    });
    QVERIFY(row != table.end());
    const auto value = std::find_if(row->values.begin(), row->values.end(),
                                    [chosen](const ExperimentValue &v) { return v.value == chosen; });
    QVERIFY(value != row->values.end());
    const QString shown = QString(row->setting) + ": " + value->name;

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
    const ViewerProbe::Shown picture = viewer->shown();
    viewer->makeCurrent();
    GLint source = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &source);
    viewer->doneCurrent();

    ConsoleCapture console;
    QVERIFY2(press(key, shown), "the message line does not say what the key set");
    const QList<QImage> after = frames();
    QCOMPARE(console.output(), QString());
    QCOMPARE(console.errors(), QString());
    QCOMPARE(viewer->shown(), picture);

    const QString wrong = lessonShown(shows, before, after, quad, QSizeF(picture.uMax, picture.vMax),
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

void TestLesson::experimentKeysAreListedAndFree()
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

// The lesson with a learner's edit of init(), which runs after the lesson's own lines.
class EditedLesson : public ViewerProbe
{
public:
    inline static std::function<void()> edit;

protected:
    void init() override
    {
        ViewerProbe::init();
        edit();
    }
};

void TestLesson::editedLessonIsWhatTheKeysStartFrom_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("edited"); // the value that the edit sets

    QTest::newRow("M, magnification made nearest") << int(Qt::Key_M) << GL_NEAREST;
    QTest::newRow("N, minification made nearest") << int(Qt::Key_N) << GL_NEAREST;
    QTest::newRow("W, wrapping made repeat") << int(Qt::Key_W) << GL_REPEAT;
    QTest::newRow("T, the texture environment made replace") << int(Qt::Key_T) << GL_REPLACE;
    QTest::newRow("I, lighting made off") << int(Qt::Key_I) << int(GL_FALSE);
}

// A learner who edits a line of init() gets that choice from then on: it holds for every
// picture, its key goes on from it to the others, and D puts it back.
void TestLesson::editedLessonIsWhatTheKeysStartFrom()
{
    QFETCH(int, key);
    QFETCH(int, edited);
    EditedLesson::edit = [key, edited] {
        if (key == Qt::Key_M)
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, edited);
        else if (key == Qt::Key_N)
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, edited);
        else if (key == Qt::Key_W)
            for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T})
                glTexParameteri(GL_TEXTURE_2D, wrap, edited);
        else if (key == Qt::Key_T)
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, edited);
        else if (key == Qt::Key_I)
            glDisable(GL_LIGHTING);
    };
    const auto &table = experimentTable();
    const auto experiment = std::find_if(table.begin(), table.end(), [key](const Experiment &row) {
        return row.key == key;
    });
    QVERIFY(experiment != table.end() && experiment->read);
    const auto other = std::find_if(experiment->values.begin(), experiment->values.end(),
                                    [edited](const ExperimentValue &value) {
                                        return value.value != edited;
                                    });
    QVERIFY(other != experiment->values.end());

    std::unique_ptr<EditedLesson> learners = startViewer<EditedLesson>(QString());
    QVERIFY(learners);
    QVERIFY(learners->loadFile(card(QSize(48, 32))));
    const auto setting = [&] {
        learners->makeCurrent();
        const GLint value = experiment->read();
        learners->doneCurrent();
        return value;
    };
    QCOMPARE(setting(), edited);
    QTest::keyClick(learners.get(), Qt::Key(key));
    QCOMPARE(setting(), other->value);
    QTest::keyClick(learners.get(), Qt::Key_D);
    QCOMPARE(setting(), edited);
}

void TestLesson::mipmapsFollowTheTexels_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("key"); // which uploads the texels again, changed

    QImage red(3, 3, QImage::Format_RGB32);
    red.fill(Qt::red);
    QTest::newRow("E: the edge copies cleared") << writeImage("red-3x3.png", red)
                                                << int(Qt::Key_E);
    QImage translucent(4, 4, QImage::Format_ARGB32);
    translucent.fill(qRgba(255, 0, 0, 64));
    QTest::newRow("B: the texels divided by their alpha")
        << writeImage("translucent-4x4.png", translucent) << int(Qt::Key_B);
}

// With mipmaps on, each level is made from the one above it: a key that uploads other
// texels makes the mipmaps again, else the far-off quad would show the old ones.
void TestLesson::mipmapsFollowTheTexels()
{
    QFETCH(QString, path);
    QFETCH(int, key);
    load(path);
    const auto reset = qScopeGuard([this] {
        QTest::keyClick(viewer.get(), Qt::Key_D);
        viewer->clearMessage();
    });
    // Level 1's texels, each the mean of four of level 0's.
    const auto halved = [this] {
        const QImage level = viewer->texture();
        QImage half(level.size() / 2, QImage::Format_RGBA8888);
        for (int y = 0; y < half.height(); ++y) {
            for (int x = 0; x < half.width(); ++x) {
                int sum[4] = {0, 0, 0, 0};
                for (const QPoint &at : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
                    const QRgb texel = level.pixel(2 * x + at.x(), 2 * y + at.y());
                    sum[0] += qRed(texel), sum[1] += qGreen(texel), sum[2] += qBlue(texel);
                    sum[3] += qAlpha(texel);
                }
                half.setPixel(x, y, qRgba(sum[0] / 4, sum[1] / 4, sum[2] / 4, sum[3] / 4));
            }
        }
        return half;
    };
    const auto sameTexels = [](const QImage &shown, const QImage &expected) {
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                if (!sameColour(shown.pixel(x, y), expected.pixel(x, y), 2))
                    return QString("at %1, %2: %3 instead of %4").arg(x).arg(y)
                        .arg(QColor::fromRgba(shown.pixel(x, y)).name(QColor::HexArgb),
                             QColor::fromRgba(expected.pixel(x, y)).name(QColor::HexArgb));
        return QString();
    };

    QTest::keyClick(viewer.get(), Qt::Key_N);
    const QImage lessons = viewer->texture();
    QCOMPARE(sameTexels(viewer->texture(1), halved()), QString());
    QTest::keyClick(viewer.get(), Qt::Key(key));
    QVERIFY2(viewer->texture() != lessons, "the key uploaded the same texels");
    QCOMPARE(sameTexels(viewer->texture(1), halved()), QString());
}

void TestLesson::lKeyOpensTheDialog_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");

    QTest::newRow("L") << Qt::KeyboardModifiers(Qt::NoModifier);
    QTest::newRow("Shift+L") << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("Ctrl+L") << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("Alt+L") << Qt::KeyboardModifiers(Qt::AltModifier);
}

void TestLesson::lKeyOpensTheDialog()
{
    QFETCH(Qt::KeyboardModifiers, modifiers);

    DialogAnswer answer{QString()};
    QTest::keyClick(viewer.get(), Qt::Key_L, modifiers);

    QVERIFY(answer.seen.opened);
    QCOMPARE(answer.seen.objectName, QString("Choose"));
    QCOMPARE(answer.seen.title, QString("Select an image"));
    QCOMPARE(answer.seen.nameFilters.value(0), QString("Images (*.png *.xpm *.jpg)"));
    // Then every suffix the toolkit reads, the plugins' too, but those that the reader
    // always refuses, selected; and every file.
    QCOMPARE(answer.seen.nameFilters.size(), 3);
    QCOMPARE(answer.seen.selectedNameFilter, answer.seen.nameFilters.value(1));
    const QString images = answer.seen.nameFilters.value(1);
    QVERIFY2(images.startsWith("All Images (") && images.endsWith(")"), qPrintable(images));
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        QVERIFY2(needsAProgram(format) || images.contains("*." + format + " ")
                     || images.contains("*." + format + ")"),
                 format.constData());
    for (const char *suffix : {"*.jpeg", "*.gif", "*.bmp", "*.svg"})
        QVERIFY2(images.contains(suffix), suffix);
    QCOMPARE(answer.seen.nameFilters.value(2), QString("All Files (*)"));
    QCOMPARE(answer.seen.fileMode, QFileDialog::ExistingFile);
    QVERIFY(answer.seen.modal);
    QVERIFY(!answer.seen.busy);
    QCOMPARE(answer.seen.parent, viewer.get());
}

void TestLesson::helpWindowShowsTheProgramsText()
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

QTEST_MAIN(TestLesson)
#include "tst_lesson.moc"
