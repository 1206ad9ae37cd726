// The viewer as a desktop program: its window on the screen at any scale, its state in the
// user's configuration folder, where it is in a folder, and the keys that show what each
// experiment changes. Run at a scale of 3, where the test display's 1280x1024 pixels are
// 426x341 of the toolkit's, smaller than the viewer library's own window sizes.

#include "dialoganswer.h"
#include "imagequadviewer.h"
#include "loadwait.h"
#include "testpictures.h"
#include "viewerprobe.h"

#include <QDomDocument>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <qopengl.h>

#include <memory>

// Qt Test calls initTestCase first and then the other slots in the order declared here, each _data
// slot just before the test it feeds. That order counts: the rows built from the screen's size
// need initTestCase to have read it, and the check for a clean working folder needs the tests that
// save pictures there to come later. Tests share no viewer, but they do share the folder, the
// screen's size and the state file that one viewer leaves for the next.
class TestDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstWindowTakesTwoThirdsOfTheScreen();
    void savedPlaceComesBackWhereItFits_data();
    void savedPlaceComesBackWhereItFits();
    void helpWindowFitsTheScreen();
    void stateGoesToTheConfigurationFolder();
    void lastFolderSurvivesARestart_data();
    void lastFolderSurvivesARestart();
    void titleSaysWhichOfTheFoldersPictures_data();
    void titleSaysWhichOfTheFoldersPictures();
    void oneKeyShowsEachTexelOnOnePixel_data();
    void oneKeyShowsEachTexelOnOnePixel();
    void experimentNotesSayHowToSeeTheChange_data();
    void experimentNotesSayHowToSeeTheChange();
    void uOutlinesThePicturesPartAndTheTexture();
    void wKeyWrapsFourWays_data();
    void wKeyWrapsFourWays();
    void nKeyGoesThroughEveryMinFilter();
    void pKeyColoursEachMipmapLevel_data();
    void pKeyColoursEachMipmapLevel();
    void oKeyFiltersAlongTheSlant();

private:
    std::unique_ptr<ViewerProbe> startViewer(const QString &firstImage,
                                             DialogSeen *seen = nullptr);
    QString picture(const QDir &where, const QString &name, const QSize &size);
    QString card64();
    std::unique_ptr<ViewerProbe> viewerShowing(const QImage &image, const QString &name);

    // Made the working folder by initTestCase, and deleted with its contents when the test object
    // goes. Pictures saved here outlast a single row, so a fixed name must keep standing for the
    // same pixels wherever a test reuses a file it finds.
    QTemporaryDir folder;
    // The primary screen's available area in the toolkit's pixels, not the display's. Sizes read
    // from a grabbed frame are in the display's pixels and need the device pixel ratio before the
    // two can be compared.
    QRect screen;
};

// Shown, with its first dialog answered, as the other rooms start theirs.
std::unique_ptr<ViewerProbe> TestDesktop::startViewer(const QString &firstImage,
                                                      DialogSeen *seen)
{
    return startedViewer<ViewerProbe>(firstImage, QSize(300, 200), seen);
}

// Green, with a red block at its top-left corner, so that its orientation shows.
QString TestDesktop::picture(const QDir &where, const QString &name, const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::green);
    // The sides are divided by eight and rounded up, so even a tiny picture gets a red pixel:
    // 64x64 has a block of 8x8, 40x30 one of 5x4 and 8x8 a single pixel.
    for (int y = 0; y < (size.height() + 7) / 8; ++y)
        for (int x = 0; x < (size.width() + 7) / 8; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    const QString path = where.filePath(name);
    image.save(path);
    return path;
}

void TestDesktop::initTestCase()
{
    // A failure in this function keeps the tests below from running at all, so they can take the
    // folder and the scale for granted.
    QVERIFY(folder.isValid());
    // The working folder becomes one that starts empty, so a file written to it by mistake can be
    // noticed, and the folder expected when the last one is gone is known.
    QVERIFY(QDir::setCurrent(folder.path()));
    screen = QGuiApplication::primaryScreen()->availableGeometry();
    // 1024 pixels at a scale of 3 are 341 of the toolkit's. At a scale of 1 or 2 the height would
    // be 1024 or 512, and the windows meant to be too large for the screen would prove less.
    QVERIFY2(screen.height() < 400, "the test display is not at a scale of 3");
}

void TestDesktop::firstWindowTakesTwoThirdsOfTheScreen()
{
    ViewerProbe viewer;
    // Without a state file there is no saved place to restore, which makes this a first start
    // whatever an earlier run left behind.
    QFile::remove(viewer.stateFileName());
    viewer.restoreWindow();
    // For a screen of 426x341 this is 284x227: QSize multiplies first and then rounds the
    // division.
    QCOMPARE(viewer.size(), screen.size() * 2 / 3);
    // One pixel of leeway, since the centre of a rectangle with an even side is rounded to a whole
    // pixel.
    QVERIFY(qAbs(viewer.geometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(viewer.geometry().center().y() - screen.center().y()) <= 1);
}

void TestDesktop::savedPlaceComesBackWhereItFits_data()
{
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<bool>("restored");
    // A third of the screen is small enough to fit wherever a row puts it, so those rows are
    // decided by the position alone.
    const QSize third = screen.size() / 3;
    QTest::newRow("on the screen") << QRect(screen.topLeft() + QPoint(20, 10), third) << true;
    // The limiting case: a window exactly as large as the screen still counts as fitting.
    QTest::newRow("filling the screen") << screen << true;
    QTest::newRow("larger than the screen at this scale")
        << QRect(screen.topLeft(), screen.size() * 3 / 2) << false;
    // The size alone would fit, but from the screen's centre it reaches 1/2 + 2/3 = 7/6 of the way
    // across, so the whole rectangle has to be tested and not just its corner or its size.
    QTest::newRow("partly past the right and bottom edges")
        << QRect(screen.center(), screen.size() * 2 / 3) << false;
    QTest::newRow("on no screen") << QRect(QPoint(-5000, -5000), third) << false;
}

void TestDesktop::savedPlaceComesBackWhereItFits()
{
    QFETCH(QRect, saved);
    QFETCH(bool, restored);
    {
        // The first viewer lives only in this block. It writes its place to the state file and is
        // gone before the second one reads it, so the place can travel only through the file.
        ViewerProbe closed;
        closed.resize(saved.size());
        closed.move(saved.topLeft());
        closed.saveStateToFile();
    }
    ViewerProbe reopened;
    reopened.restoreWindow();
    const QRect placed(reopened.pos(), reopened.size());
    // A refused place falls back to the size of a first start. Where that window lands is left to
    // the last check, which holds for both outcomes: nothing may stick out of the screen.
    if (restored)
        QCOMPARE(placed, saved);
    else
        QCOMPARE(placed.size(), screen.size() * 2 / 3);
    QVERIFY(screen.contains(placed));
}

void TestDesktop::helpWindowFitsTheScreen()
{
    std::unique_ptr<ViewerProbe> viewer = startViewer(QString());
    QVERIFY(viewer);
    QTabWidget *help = viewer->helpWidget();
    QVERIFY(help && help->isVisible());
    // The frame's geometry takes in the title bar and borders, so the window has to fit together
    // with its decorations.
    QVERIFY2(screen.contains(help->frameGeometry()),
             qPrintable(QString("the help window is %1x%2").arg(help->width()).arg(help->height())));
    help->close();
}

void TestDesktop::stateGoesToTheConfigurationFolder()
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The next statement deletes a whole folder below this path. With the variable unset the path
    // would begin at the root of the file system, so the test stops here first.
    QVERIFY2(!config.isEmpty(), "the test runs with a configuration folder of its own");
    QDir(config + "/pictaquad").removeRecursively();
    {
        // The viewer is closed and destroyed before the file is opened, so what is read is what a
        // finished session left.
        std::unique_ptr<ViewerProbe> viewer = startViewer(QString());
        QVERIFY(viewer);
        viewer->close();
    }
    QFile state(config + "/pictaquad/qglviewer.xml");
    QVERIFY2(state.open(QIODevice::ReadOnly), qPrintable(state.fileName()));
    QDomDocument document;
    QVERIFY(document.setContent(&state));
    QCOMPARE(document.documentElement().tagName(), QString("QGLViewer"));
    // Hidden files count too. This holds only while no earlier test has saved anything in the
    // working folder: a test that writes pictures there must be declared after this one.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestDesktop::lastFolderSurvivesARestart_data()
{
    QTest::addColumn<bool>("removed");
    QTest::newRow("a folder still there") << false;
    QTest::newRow("a folder removed since, for the working folder") << true;
}

void TestDesktop::lastFolderSurvivesARestart()
{
    QFETCH(bool, removed);
    QTemporaryDir pictures;
    // The picture lies in a temporary folder of its own, apart from the working folder, so the two
    // possible answers differ.
    const QString path = picture(QDir(pictures.path()), "photo.png", QSize(40, 30));
    {
        std::unique_ptr<ViewerProbe> viewer = startViewer(QString());
        QVERIFY(viewer);
        QVERIFY(viewer->loadFile(path));
        viewer->close();
    }
    // The folder goes after the first viewer has closed and before the second starts, so the
    // remembered path is valid when saved and stale when read.
    if (removed)
        QVERIFY(pictures.remove());
    DialogSeen seen;
    std::unique_ptr<ViewerProbe> restarted = startViewer(QString(), &seen);
    QVERIFY(restarted);
    // The folder in which the start-up dialog opened, as recorded while it was answered. A stale
    // path must give way to the working folder.
    QCOMPARE(seen.directory, removed ? QDir::currentPath() : pictures.path());
    restarted->close();
}

void TestDesktop::titleSaysWhichOfTheFoldersPictures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("title");
    QTest::newRow("the first") << "a.png" << QList<int>() << "a.png (1 of 3)";
    // Ordered by character code, the capital B would come before a and be the first of three.
    // Second place shows that case is ignored.
    QTest::newRow("the dialog's order, case aside") << "B.png" << QList<int>() << "B.png (2 of 3)";
    QTest::newRow("Page Down") << "a.png" << QList<int>{Qt::Key_PageDown} << "B.png (2 of 3)";
    // The first press moves from B.png to c.png and the second has nowhere to go: the title must
    // stay at the last picture and not wrap round to the first.
    QTest::newRow("Page Down past the last") << "B.png"
                                             << QList<int>{Qt::Key_PageDown, Qt::Key_PageDown}
                                             << "c.png (3 of 3)";
    QTest::newRow("Page Up") << "c.png" << QList<int>{Qt::Key_PageUp} << "B.png (2 of 3)";
    // A title built by filling in placeholders one after another would take the %2 in the file's
    // name for one of its own.
    QTest::newRow("alone, with a name that holds %2") << "other/%2.png" << QList<int>()
                                                      << "%2.png (1 of 1)";
}

// The folder: a.png, B.png, c.png and a text file that the dialog does not list; and
// another folder with a picture of its own.
void TestDesktop::titleSaysWhichOfTheFoldersPictures()
{
    QFETCH(QString, name);
    QFETCH(QList<int>, keys);
    QFETCH(QString, title);
    QTemporaryDir pictures;
    const QDir where(pictures.path());
    // The loop's variable hides the method of the same name, hence the class name in front of the
    // call.
    for (const char *picture : {"a.png", "B.png", "c.png"})
        TestDesktop::picture(where, picture, QSize(16, 12));
    // By name this file falls between the pictures, so counting it would make the total 4 and
    // shift c.png to fourth place.
    QFile notes(where.filePath("b-notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("Not a picture.\n");
    notes.close();
    QDir().mkpath(where.filePath("other"));
    TestDesktop::picture(QDir(where.filePath("other")), "%2.png", QSize(8, 8));

    std::unique_ptr<ViewerProbe> viewer = startViewer(QString());
    QVERIFY(viewer);
    QVERIFY(viewer->loadFile(where.filePath(name)));
    // Each key goes through loadAndWait before the next is pressed, so that a second Page Down
    // starts from the picture the first one brought.
    for (int key : keys)
        loadAndWait(*viewer, [&] { QTest::keyClick(viewer.get(), Qt::Key(key)); });
    QCOMPARE(viewer->windowTitle(), title);
    viewer->close();
}

// Each experiment back to the lesson's choice, and the viewer closed, as a test ends.
static auto lessonAgainAtEnd(ViewerProbe &viewer)
{
    // The guard also acts when a failed check returns from the test early. It holds a reference to
    // the viewer, so it must be declared after the viewer's owner and be destroyed before it, and
    // the caller must keep it in a variable: a discarded guard would press D at once.
    return qScopeGuard([&viewer] {
        QTest::keyClick(&viewer, Qt::Key_D);
        viewer.close();
    });
}

static bool nearColour(QRgb shown, QRgb expected, int tolerance)
{
    // The tolerance is inclusive and applies to each channel by itself. Alpha is not compared.
    return qAbs(qRed(shown) - qRed(expected)) <= tolerance
        && qAbs(qGreen(shown) - qGreen(expected)) <= tolerance
        && qAbs(qBlue(shown) - qBlue(expected)) <= tolerance;
}

// Where the picture's top-left pixel shows in the frame, and how many of its pixels show
// there exactly (within a step of rounding), each on one pixel of the screen.
static int pixelsShownAsThey(const QImage &frame, const QImage &picture)
{
    const auto same = [](QRgb a, QRgb b) { return nearColour(a, b, 2); };
    // The frame is searched row by row, and the first pixel with the colour of the picture's
    // top-left one is taken as its place; no later match is tried. Something else of that colour
    // higher up in the frame would therefore give a low count, and no match at all gives 0.
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            if (!same(frame.pixel(x, y), picture.pixel(0, 0)))
                continue;
            int shown = 0;
            // Pixels that would fall outside the frame count as not shown; valid() has to come
            // first, because reading them is an error. A picture of 37x23 shown exactly gives 851,
            // while one shifted by half a pixel blends neighbouring texels and gives far fewer.
            for (int v = 0; v < picture.height(); ++v)
                for (int u = 0; u < picture.width(); ++u)
                    shown += frame.valid(x + u, y + v)
                          && same(frame.pixel(x + u, y + v), picture.pixel(u, v));
            return shown;
        }
    }
    return 0;
}

void TestDesktop::oneKeyShowsEachTexelOnOnePixel_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<bool>("nearest");
    // At a scale of 3 this window is 900 pixels wide. Centring 37 texels leaves (900 - 37) / 2 =
    // 431.5 on each side, half a pixel off the grid, which would blur a linear filter. With 301,
    // or 903 pixels, the margin is a whole 433. The even picture in the odd window is off by half
    // again: (903 - 40) / 2 = 431.5.
    QTest::newRow("odd picture, even window") << QSize(37, 23) << QSize(300, 200) << false;
    QTest::newRow("odd picture, odd window") << QSize(37, 23) << QSize(301, 201) << false;
    QTest::newRow("even picture, odd window") << QSize(40, 24) << QSize(301, 201) << false;
    QTest::newRow("even picture, even window, nearest")
        << QSize(40, 24) << QSize(300, 200) << true;
}

// At its own size the picture shows as it is, pixel for pixel, whatever the filter: there
// magnification and minification meet. From a turned view too; Home fits it again.
void TestDesktop::oneKeyShowsEachTexelOnOnePixel()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, window);
    QFETCH(bool, nearest);
    const QImage pixels = patchwork(picture);
    const QString path = QDir(folder.path()).filePath("patchwork.png");
    QVERIFY(pixels.save(path));
    std::unique_ptr<ViewerProbe> viewer = startViewer(QString());
    QVERIFY(viewer);
    if (viewer->helpWidget())
        viewer->helpWidget()->close();
    viewer->resize(window);
    QVERIFY(viewer->loadFile(path));
    if (nearest)
        QTest::keyClick(viewer.get(), Qt::Key_M);
    // A message still on display would be drawn into the frame and spoil the comparison by pixels,
    // so it is cleared before the grab, here and in the tests below.
    viewer->clearMessage();
    const QImage fitted = viewer->grabFramebuffer();
    // Only the direction changes, by half a radian about the vertical axis, while the camera stays
    // where it is. Key 1 has to undo the turn as well as set the distance.
    viewer->camera()->setOrientation(qglviewer::Quaternion(qglviewer::Vec(0.0, 1.0, 0.0), 0.5));

    QTest::keyClick(viewer.get(), Qt::Key_1);
    viewer->clearMessage();
    const QImage frame = viewer->grabFramebuffer();
    // The frame is in the display's pixels: 300x200 becomes 900x600 at a scale of 3. One texel
    // must cover one of these, not one of the toolkit's larger ones.
    QCOMPARE(frame.size(), window * viewer->devicePixelRatio());
    QCOMPARE(pixelsShownAsThey(frame, pixels), picture.width() * picture.height());

    QTest::keyClick(viewer.get(), Qt::Key_Home);
    // An exact comparison: Home must undo both the turn and the move made by key 1 and give back
    // the first frame.
    QCOMPARE(viewer->grabFramebuffer(), fitted);
    // A second M puts the magnification filter back, so the choice does not outlast the test.
    if (nearest)
        QTest::keyClick(viewer.get(), Qt::Key_M);
    viewer->close();
}

// Where the texture's point s, t shows on the screen, in the frame's pixels, while U takes the
// quad's coordinates from 0 to reach across and from 1 - reach to 1 up.
static QPointF onScreen(ViewerProbe &viewer, double s, double t, double reach)
{
    const QSizeF corner = viewer.quadCorner();
    // The quad lies in the plane z = 0, centred on the origin, so s / reach and (t - 1 + reach) /
    // reach run from 0 to 1 across and up it. With a reach of 2, s = 1 gives x = 0, the middle,
    // and t = 0 gives y = 0, while t = 1 stays at the top edge. The projection counts in the
    // toolkit's pixels, so the ratio turns it into the frame's.
    const qglviewer::Vec at = viewer.camera()->projectedCoordinatesOf(
        qglviewer::Vec(-corner.width() + 2.0 * corner.width() * s / reach,
                       -corner.height() + 2.0 * corner.height() * (t - 1.0 + reach) / reach, 0.0));
    return QPointF(at.x, at.y) * viewer.devicePixelRatioF();
}

// Framed is the view as loaded. The others start from key 1: OwnSize stays there, Closer goes to a
// quarter of the distance, and Turned swings the camera by 0.8 radians.
enum class View { Framed, OwnSize, Closer, Turned };
// Lets a View be stored in a column of test data and fetched again.
Q_DECLARE_METATYPE(View)

void TestDesktop::experimentNotesSayHowToSeeTheChange_data()
{
    QTest::addColumn<QString>("picture"); // "photo", large and opaque, or "logo"
    QTest::addColumn<View>("view");
    QTest::addColumn<QList<int>>("first");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("lookFor");
    QTest::addColumn<QString>("howToSee"); // none when the view shows the change

    const QString m = "Look at sharp edges";
    // The magnification filter works only where a texel covers more than a pixel. This photo is
    // drawn smaller than its own size, so M changes nothing in view and the notes have to say how
    // to get there.
    QTest::newRow("M, a framed photo: minified") << "photo" << View::Framed << QList<int>()
                                                 << int(Qt::Key_M) << m << "press 1, then zoom in";
    QTest::newRow("M, zoomed in past its own size")
        << "photo" << View::Closer << QList<int>() << int(Qt::Key_M) << m << QString();
    const QString n = "Look at fine detail drawn small";
    QTest::newRow("N, a framed photo") << "photo" << View::Framed << QList<int>()
                                       << int(Qt::Key_N) << n << QString();
    QTest::newRow("N, at its own size") << "photo" << View::OwnSize << QList<int>()
                                        << int(Qt::Key_N) << n << "zoom out";
    const QString w = "Look past the texture's edges";
    QTest::newRow("W, the lesson's coordinates") << "photo" << View::Framed << QList<int>()
                                                 << int(Qt::Key_W) << w << "press U";
    // The first U takes the coordinates to 1 and the second to 2. Only past 1 does the wrapping
    // mode have anything to draw.
    QTest::newRow("W, s from 0 to 2") << "photo" << View::Framed
                                      << QList<int>{Qt::Key_U, Qt::Key_U} << int(Qt::Key_W) << w
                                      << QString();
    const QString e = "Look at the picture's right and bottom edges";
    QTest::newRow("E, a framed photo") << "photo" << View::Framed << QList<int>()
                                       << int(Qt::Key_E) << e << "press 1 and zoom in";
    QTest::newRow("E, the padding shown") << "photo" << View::Framed << QList<int>{Qt::Key_U}
                                          << int(Qt::Key_E) << e << QString();
    const QString t = "Look at the quad turned from the light";
    QTest::newRow("T, face-on") << "photo" << View::Framed << QList<int>() << int(Qt::Key_T) << t
                                << "turn the quad";
    QTest::newRow("T, unlit") << "photo" << View::Turned << QList<int>{Qt::Key_I}
                              << int(Qt::Key_T) << t << "press I";
    QTest::newRow("T, turned") << "photo" << View::Turned << QList<int>() << int(Qt::Key_T) << t
                               << QString();
    const QString i = "Turn the quad";
    QTest::newRow("I, face-on") << "photo" << View::Framed << QList<int>() << int(Qt::Key_I) << i
                                << "turn the quad";
    QTest::newRow("I, turned") << "photo" << View::Turned << QList<int>() << int(Qt::Key_I) << i
                               << QString();
    const QString b = "Look at the edges of the picture's transparent parts";
    // Close enough to see any edge, so the missing transparency is the only reason left for
    // advice.
    QTest::newRow("B, an opaque photo") << "photo" << View::Closer << QList<int>()
                                        << int(Qt::Key_B) << b << "opaque";
    QTest::newRow("B, a logo, framed small") << "logo" << View::OwnSize << QList<int>()
                                             << int(Qt::Key_B) << b << "zoom in";
    QTest::newRow("B, a logo, close") << "logo" << View::Closer << QList<int>()
                                      << int(Qt::Key_B) << b << QString();
}

// Each key's notes say what to look for and where, and, where the view cannot show the
// change, how to see it.
void TestDesktop::experimentNotesSayHowToSeeTheChange()
{
    QFETCH(QString, picture);
    QFETCH(View, view);
    QFETCH(QList<int>, first);
    QFETCH(int, key);
    QFETCH(QString, lookFor);
    QFETCH(QString, howToSee);
    const QString path = QDir(folder.path()).filePath(picture + ".png");
    // A picture is made by the first row that needs it and reused by the later ones.
    if (!QFile::exists(path)) {
        // 2048 x 1024 texels in a window 600 pixels high at this scale: minified 1.7 times.
        QImage image(picture == "photo" ? QSize(2048, 1024) : QSize(40, 20),
                     QImage::Format_ARGB32);
        image.fill(picture == "photo" ? qRgb(40, 90, 200) : qRgba(0, 0, 0, 0));
        if (picture == "logo")
            for (int y = 5; y < 15; ++y)
                for (int x = 5; x < 35; ++x)
                    image.setPixel(x, y, qRgb(220, 30, 30));
        QVERIFY(image.save(path));
    }
    std::unique_ptr<ViewerProbe> viewer = startViewer(QString());
    QVERIFY(viewer);
    QVERIFY(viewer->loadFile(path));
    // Declared after the viewer, so that it acts while the viewer still exists.
    const auto reset = lessonAgainAtEnd(*viewer);
    qglviewer::Camera &camera = *viewer->camera();
    // Key 1 fixes the distance at one texel to a pixel, so the steps below start from a known size
    // whatever the picture's.
    if (view != View::Framed)
        QTest::keyClick(viewer.get(), Qt::Key_1);
    // The quad is centred on the origin, so dividing the position by four moves the camera
    // straight towards it and makes each texel about four pixels wide.
    if (view == View::Closer)
        camera.setPosition(camera.position() / 4.0);
    if (view == View::Turned)
        camera.setOrientation(qglviewer::Quaternion(qglviewer::Vec(0.0, 1.0, 0.0), 0.8));
    for (int pressed : first)
        QTest::keyClick(viewer.get(), Qt::Key(pressed));

    QTest::keyClick(viewer.get(), Qt::Key(key));
    const auto *notes = viewer->findChild<QLabel *>("experimentNotes");
    QVERIFY(notes && notes->isVisible());
    QVERIFY2(notes->text().startsWith(lookFor), qPrintable(notes->text()));
    // One sentence holds no full stop followed by a space and counts as 1; advice after it makes 2
    // or more. The count shows that no advice is given where the view already shows the change.
    const int sentences = notes->text().count(". ") + 1;
    if (howToSee.isEmpty())
        QVERIFY2(sentences == 1, qPrintable(notes->text()));
    else
        QVERIFY2(notes->text().contains(howToSee, Qt::CaseInsensitive), qPrintable(notes->text()));
}

// While U shows more of the texture than the picture, outlines mark the picture's part (its
// right edge at s = uMax) and the texture's (at s = 1); D takes them away with the rest.
void TestDesktop::uOutlinesThePicturesPartAndTheTexture()
{
    // The picture takes 40/64 = 0.625 of the texture's width and 24/32 = 0.75 of its height, and
    // sits at the top: it reaches from s = 0 to 0.625 and from t = 0.25 to 1.
    QImage green(40, 24, QImage::Format_RGB32); // in a texture of 64 x 32
    green.fill(Qt::green);
    std::unique_ptr<ViewerProbe> viewer = viewerShowing(green, "green-40x24.png");
    QVERIFY(viewer);
    viewer->clearMessage();
    const QImage lesson = viewer->grabFramebuffer();
    // The outlines are black and white, dashed or not; the picture green, the window grey.
    const auto outlined = [](const QImage &frame, const QPointF &at) {
        // Two pixels to either side allow for rounding and for the line's width. The search runs
        // along a row, so it suits upright edges like those tested here.
        for (int dx = -2; dx <= 2; ++dx) {
            const QRgb pixel = frame.pixel(int(at.x()) + dx, int(at.y()));
            if (pixel == qRgb(255, 255, 255) || pixel == qRgb(0, 0, 0))
                return true;
        }
        return false;
    };
    const auto at = [&](double s, double t, double reach) {
        return onScreen(*viewer, s, t, reach);
    };
    // Each round presses U once more, so the reach named in the loop has to follow the order in
    // which the key goes through its settings.
    for (double reach : {1.0, 2.0}) {
        QTest::keyClick(viewer.get(), Qt::Key_U);
        viewer->clearMessage();
        const QImage frame = viewer->grabFramebuffer();
        // Halfway down the picture's right edge: s = 0.625 and t = 1 - 0.375 = 0.625.
        QVERIFY2(outlined(frame, at(40.0 / 64.0, 1.0 - 0.5 * 24.0 / 32.0, reach)),
                 qPrintable(QString("no outline at the picture's right edge, U to %1").arg(reach)));
        // At t = 0.1, below the picture, only the texture's own outline can be met. With a reach
        // of 1 that edge is the border of the quad itself, so it is required only with a reach of
        // 2, where it falls in the middle.
        QVERIFY2(outlined(frame, at(1.0, 0.1, reach)) || reach == 1.0,
                 "no outline at the texture's right edge");
        QVERIFY2(!outlined(frame, at(0.3, 0.7, reach)), "an outline inside the picture");
    }
    QTest::keyClick(viewer.get(), Qt::Key_D);
    viewer->clearMessage();
    QCOMPARE(viewer->grabFramebuffer(), lesson);
}

// A viewer started afresh, the image saved under the name and loaded.
std::unique_ptr<ViewerProbe> TestDesktop::viewerShowing(const QImage &image, const QString &name)
{
    const QString path = QDir(folder.path()).filePath(name);
    std::unique_ptr<ViewerProbe> viewer = startViewer(QString());
    // Null stands for a failed save, start or load alike, so callers check the pointer before they
    // use it.
    if (!image.save(path) || !viewer || !viewer->loadFile(path))
        return nullptr;
    return viewer;
}

// A picture whose orientation shows, 64 x 64 texels, unpadded: green, with a red block
// at its top-left corner.
QString TestDesktop::card64()
{
    // Both sides are powers of two, so the picture fills its texture, and whatever shows past s =
    // 1 comes from the wrapping mode and not from padding.
    const QString path = QDir(folder.path()).filePath("card-64x64.png");
    if (!QFile::exists(path))
        picture(QDir(folder.path()), "card-64x64.png", QSize(64, 64));
    return path;
}

void TestDesktop::wKeyWrapsFourWays_data()
{
    QTest::addColumn<int>("presses");
    QTest::addColumn<QRgb>("pastLeft");  // just past s = 1, at the top
    QTest::addColumn<QRgb>("pastRight"); // just short of s = 2
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), magenta = qRgb(255, 0, 255);
    QTest::newRow("clamped to the edge: its last column drawn out") << 0 << green << green;
    // Repeating drops the whole part: s = 1.03 reads the texture at 0.03, in the red block, and s
    // = 1.97 reads it at 0.97, in the green.
    QTest::newRow("repeated: the picture again") << 1 << red << green;
    // Mirroring runs the second copy backwards: s = 1.03 reads 0.97, green, and s = 1.97 reads
    // 0.03, red. The two points together tell it from repeating.
    QTest::newRow("mirrored: the picture flipped") << 2 << green << red;
    QTest::newRow("clamped to the border: its colour") << 3 << magenta << magenta;
    // Four presses come back to the start, so the key has exactly these four settings.
    QTest::newRow("clamped to the edge again") << 4 << green << green;
}

void TestDesktop::wKeyWrapsFourWays()
{
    QFETCH(int, presses);
    QFETCH(QRgb, pastLeft);
    QFETCH(QRgb, pastRight);
    std::unique_ptr<ViewerProbe> viewer = startViewer(QString());
    QVERIFY(viewer);
    QVERIFY(viewer->loadFile(card64()));
    const auto reset = lessonAgainAtEnd(*viewer);
    QTest::keyClick(viewer.get(), Qt::Key_U);
    QTest::keyClick(viewer.get(), Qt::Key_U);
    for (int i = 0; i < presses; ++i)
        QTest::keyClick(viewer.get(), Qt::Key_W);
    viewer->clearMessage();
    const QImage frame = viewer->grabFramebuffer();
    // A wide tolerance does no harm here: red, green and magenta differ from one another by 255 in
    // at least one channel.
    const auto near = [](QRgb shown, QRgb expected) { return nearColour(shown, expected, 40); };
    // 1/32 of the texture is two texels, well inside the red block's eight, so filtering at the
    // block's border cannot change the colour read.
    const QRgb left = frame.pixel(onScreen(*viewer, 1.0 + 1.0 / 32, 1.0 - 1.0 / 32, 2.0).toPoint());
    const QRgb right = frame.pixel(onScreen(*viewer, 2.0 - 1.0 / 32, 1.0 - 1.0 / 32, 2.0).toPoint());
    QVERIFY2(near(left, pastLeft), qPrintable(QColor(left).name()));
    QVERIFY2(near(right, pastRight), qPrintable(QColor(right).name()));
}

static GLint minFilter(ViewerProbe &viewer)
{
    // OpenGL calls go to the current context, and the answer is for the texture bound there. The
    // viewer must therefore have left the picture's texture bound.
    viewer.makeCurrent();
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
    return value;
}

// Every minification filter, with and without mipmaps, each making a texture that draws.
void TestDesktop::nKeyGoesThroughEveryMinFilter()
{
    std::unique_ptr<ViewerProbe> viewer = startViewer(QString());
    QVERIFY(viewer);
    QVERIFY(viewer->loadFile(card64()));
    const auto reset = lessonAgainAtEnd(*viewer);
    // Far off, so that the minification filter is the one used.
    viewer->camera()->setPosition(viewer->camera()->position() * 8.0);
    QCOMPARE(minFilter(*viewer), GLint(GL_LINEAR));
    QSet<GLint> seen;
    for (int press = 0; press < 6; ++press) {
        QTest::keyClick(viewer.get(), Qt::Key_N);
        seen << minFilter(*viewer);
        const QImage frame = viewer->grabFramebuffer();
        const QRgb middle = frame.pixel(frame.width() / 2, frame.height() / 2);
        // The picture's middle is green. A mipmap filter on a texture that lacks its smaller
        // levels would not draw the picture; black fails the test on green and white the one on
        // blue.
        QVERIFY2(qGreen(middle) > 100 && qBlue(middle) < 60,
                 qPrintable(QString("%1 after %2 presses").arg(QColor(middle).name()).arg(press + 1)));
    }
    // Six presses and six different values: the key repeats none before it has gone through them
    // all, and the last press is back at the lesson's filter.
    QCOMPARE(seen, (QSet<GLint>{GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_NEAREST,
                                GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST,
                                GL_LINEAR}));
    QCOMPARE(minFilter(*viewer), GLint(GL_LINEAR));
}

void TestDesktop::pKeyColoursEachMipmapLevel_data()
{
    QTest::addColumn<double>("away"); // times the distance of the picture's own size
    QTest::addColumn<bool>("mipmaps");
    QTest::addColumn<QRgb>("tint");
    // Each doubling of the distance halves the size on the screen and moves sampling one level
    // down: 1, 2 and 4 times give levels 0, 1 and 2. Without mipmaps there is only level 0 to
    // sample, however far away.
    QTest::newRow("at its own size, level 0") << 1.0 << true << qRgb(255, 0, 0);
    QTest::newRow("half as large, level 1") << 2.0 << true << qRgb(255, 255, 0);
    QTest::newRow("a quarter, level 2") << 4.0 << true << qRgb(0, 255, 0);
    QTest::newRow("a quarter, without mipmaps: level 0") << 4.0 << false << qRgb(255, 0, 0);
}

// A grey picture, tinted three quarters by the colour of the level sampled.
void TestDesktop::pKeyColoursEachMipmapLevel()
{
    QFETCH(double, away);
    QFETCH(bool, mipmaps);
    QFETCH(QRgb, tint);
    QImage grey(256, 256, QImage::Format_RGB32);
    // An even grey stays the same grey at every level, so a difference in colour can come only
    // from the tint.
    grey.fill(qRgb(128, 128, 128));
    std::unique_ptr<ViewerProbe> viewer = viewerShowing(grey, "grey-256x256.png");
    QVERIFY(viewer);
    const auto reset = lessonAgainAtEnd(*viewer);
    QTest::keyClick(viewer.get(), Qt::Key_1);
    viewer->camera()->setPosition(viewer->camera()->position() * away);
    if (mipmaps)
        QTest::keyClick(viewer.get(), Qt::Key_N); // GL_LINEAR_MIPMAP_LINEAR
    QTest::keyClick(viewer.get(), Qt::Key_P);
    viewer->clearMessage();
    QImage frame = viewer->grabFramebuffer();
    QRgb middle = frame.pixel(frame.width() / 2, frame.height() / 2);
    // A quarter of the grey and three quarters of the tint: a channel at 255 gives (128 + 765) / 4
    // = 223, one at 0 gives 32. Level 0 is thus expected as 223, 32, 32.
    const QRgb expected = qRgb((128 + 3 * qRed(tint)) / 4, (128 + 3 * qGreen(tint)) / 4,
                               (128 + 3 * qBlue(tint)) / 4);
    const auto near = [](QRgb shown, QRgb expected) { return nearColour(shown, expected, 12); };
    QVERIFY2(near(middle, expected), qPrintable(QColor(middle).name()));

    // A second press takes the tint away, and the plain grey must come back.
    QTest::keyClick(viewer.get(), Qt::Key_P);
    frame = viewer->grabFramebuffer();
    middle = frame.pixel(frame.width() / 2, frame.height() / 2);
    QVERIFY2(near(middle, qRgb(128, 128, 128)), qPrintable(QColor(middle).name()));
}

// Far from face-on, 16 samples along the slant draw the far end otherwise than one; D puts
// one back.
void TestDesktop::oKeyFiltersAlongTheSlant()
{
    QImage stripes(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            stripes.setPixel(x, y, (x / 2 + y / 2) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    std::unique_ptr<ViewerProbe> viewer = viewerShowing(stripes, "stripes-256x256.png");
    QVERIFY(viewer);
    const auto reset = lessonAgainAtEnd(*viewer);
    // The first press chooses a filter with mipmaps. A single sample on a slant then takes a
    // coarse, grey level, which is what more samples can improve on.
    QTest::keyClick(viewer.get(), Qt::Key_N);
    qglviewer::Camera &camera = *viewer->camera();
    const qglviewer::Quaternion turned(qglviewer::Vec(1.0, 0.0, 0.0), 1.3);
    // Turning the position and the orientation together carries the camera round the quad's centre
    // and keeps it in view, at 1.3 radians or about 74 degrees from face-on. Turning the
    // orientation alone would look away from it.
    camera.setPosition(turned.rotate(camera.position()));
    camera.setOrientation(turned);
    viewer->clearMessage();
    const QImage one = viewer->grabFramebuffer();

    QTest::keyClick(viewer.get(), Qt::Key_O);
    viewer->makeCurrent();
    GLfloat samples = 0.0f;
    // Read from the bound texture itself, which separates a setting that never took effect from
    // one that made no difference to the frame.
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &samples);
    QVERIFY2(samples > 1.0f, "Mesa's software OpenGL offers anisotropic filtering");
    viewer->clearMessage();
    QVERIFY(viewer->grabFramebuffer() != one);
    // A second O returns to one sample, and the frame must then match the first one exactly.
    QTest::keyClick(viewer.get(), Qt::Key_O);
    viewer->clearMessage();
    QCOMPARE(viewer->grabFramebuffer(), one);
}

// Supplies main() with the application object that windows need. The generated file after it has
// to be included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
