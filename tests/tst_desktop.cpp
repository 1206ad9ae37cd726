// The viewer as a desktop program: its window on the screen at any scale, its state in the
// user's configuration folder, where it is in a folder, and the keys that show what each
// experiment changes. Run at a scale of 3, where the test display's 1280x1024 pixels are
// 426x341 of the toolkit's, smaller than the viewer library's own window sizes.

#include "dialoganswer.h"
#include "imagequadviewer.h"
#include "loadwait.h"

#include <QDomDocument>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class ViewerProbe : public ImageQuadViewer
{
public:
    using ImageQuadViewer::helpWidget;

    // As in tst_imagequadviewer.cpp: the tests that do not look at a message take it away.
    void clearMessage() { QMetaObject::invokeMethod(this, "hideMessage"); }

    bool loadFile(const QString &path)
    {
        return loadAndWait(*this, [&] { ImageQuadViewer::loadFile(path); });
    }
};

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

private:
    std::unique_ptr<ViewerProbe> startViewer(const QString &firstImage,
                                             DialogSeen *seen = nullptr);
    QString picture(const QDir &where, const QString &name, const QSize &size);

    QTemporaryDir folder;
    QRect screen;
};

// As tst_imagequadviewer.cpp starts its viewer: shown, with its first dialog answered.
std::unique_ptr<ViewerProbe> TestDesktop::startViewer(const QString &firstImage,
                                                      DialogSeen *seen)
{
    DialogAnswer answer(firstImage);
    auto started = std::make_unique<ViewerProbe>();
    started->resize(300, 200);
    started->show();
    if (!QTest::qWaitForWindowExposed(started.get())
        || !QTest::qWaitFor([&answer] { return answer.seen.opened; }))
        return nullptr;
    if (seen)
        *seen = answer.seen;
    return started;
}

// Green, with a red block at its top-left corner, so that its orientation shows.
QString TestDesktop::picture(const QDir &where, const QString &name, const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::green);
    for (int y = 0; y < (size.height() + 7) / 8; ++y)
        for (int x = 0; x < (size.width() + 7) / 8; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    const QString path = where.filePath(name);
    image.save(path);
    return path;
}

void TestDesktop::initTestCase()
{
    QVERIFY(folder.isValid());
    QVERIFY(QDir::setCurrent(folder.path()));
    screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY2(screen.height() < 400, "the test display is not at a scale of 3");
}

void TestDesktop::firstWindowTakesTwoThirdsOfTheScreen()
{
    ViewerProbe viewer;
    QFile::remove(viewer.stateFileName());
    viewer.restoreWindow();
    QCOMPARE(viewer.size(), screen.size() * 2 / 3);
    QVERIFY(qAbs(viewer.geometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(viewer.geometry().center().y() - screen.center().y()) <= 1);
}

void TestDesktop::savedPlaceComesBackWhereItFits_data()
{
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<bool>("restored");
    const QSize third = screen.size() / 3;
    QTest::newRow("on the screen") << QRect(screen.topLeft() + QPoint(20, 10), third) << true;
    QTest::newRow("filling the screen") << screen << true;
    QTest::newRow("larger than the screen at this scale")
        << QRect(screen.topLeft(), screen.size() * 3 / 2) << false;
    QTest::newRow("partly past the right and bottom edges")
        << QRect(screen.center(), screen.size() * 2 / 3) << false;
    QTest::newRow("on no screen") << QRect(QPoint(-5000, -5000), third) << false;
}

void TestDesktop::savedPlaceComesBackWhereItFits()
{
    QFETCH(QRect, saved);
    QFETCH(bool, restored);
    {
        ViewerProbe closed;
        closed.resize(saved.size());
        closed.move(saved.topLeft());
        closed.saveStateToFile();
    }
    ViewerProbe reopened;
    reopened.restoreWindow();
    const QRect placed(reopened.pos(), reopened.size());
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
    QVERIFY2(screen.contains(help->frameGeometry()),
             qPrintable(QString("the help window is %1x%2").arg(help->width()).arg(help->height())));
    help->close();
}

void TestDesktop::stateGoesToTheConfigurationFolder()
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY2(!config.isEmpty(), "the test runs with a configuration folder of its own");
    QDir(config + "/pictaquad").removeRecursively();
    {
        std::unique_ptr<ViewerProbe> viewer = startViewer(QString());
        QVERIFY(viewer);
        viewer->close();
    }
    QFile state(config + "/pictaquad/qglviewer.xml");
    QVERIFY2(state.open(QIODevice::ReadOnly), qPrintable(state.fileName()));
    QDomDocument document;
    QVERIFY(document.setContent(&state));
    QCOMPARE(document.documentElement().tagName(), QString("QGLViewer"));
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
    const QString path = picture(QDir(pictures.path()), "photo.png", QSize(40, 30));
    {
        std::unique_ptr<ViewerProbe> viewer = startViewer(QString());
        QVERIFY(viewer);
        QVERIFY(viewer->loadFile(path));
        viewer->close();
    }
    if (removed)
        QVERIFY(pictures.remove());
    DialogSeen seen;
    std::unique_ptr<ViewerProbe> restarted = startViewer(QString(), &seen);
    QVERIFY(restarted);
    QCOMPARE(seen.directory, removed ? QDir::currentPath() : pictures.path());
    restarted->close();
}

void TestDesktop::titleSaysWhichOfTheFoldersPictures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("title");
    QTest::newRow("the first") << "a.png" << QList<int>() << "a.png (1 of 3)";
    QTest::newRow("the dialog's order, case aside") << "B.png" << QList<int>() << "B.png (2 of 3)";
    QTest::newRow("Page Down") << "a.png" << QList<int>{Qt::Key_PageDown} << "B.png (2 of 3)";
    QTest::newRow("Page Down past the last") << "B.png"
                                             << QList<int>{Qt::Key_PageDown, Qt::Key_PageDown}
                                             << "c.png (3 of 3)";
    QTest::newRow("Page Up") << "c.png" << QList<int>{Qt::Key_PageUp} << "B.png (2 of 3)";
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
    for (const char *picture : {"a.png", "B.png", "c.png"})
        TestDesktop::picture(where, picture, QSize(16, 12));
    QFile notes(where.filePath("b-notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("Not a picture.\n");
    notes.close();
    QDir().mkpath(where.filePath("other"));
    TestDesktop::picture(QDir(where.filePath("other")), "%2.png", QSize(8, 8));

    std::unique_ptr<ViewerProbe> viewer = startViewer(QString());
    QVERIFY(viewer);
    QVERIFY(viewer->loadFile(where.filePath(name)));
    for (int key : keys)
        loadAndWait(*viewer, [&] { QTest::keyClick(viewer.get(), Qt::Key(key)); });
    QCOMPARE(viewer->windowTitle(), title);
    viewer->close();
}

// As in tst_imagequadviewer.cpp: every pixel its own colour, hues far apart.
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

// Where the picture's top-left pixel shows in the frame, and how many of its pixels show
// there exactly (within a step of rounding), each on one pixel of the screen.
static int pixelsShownAsThey(const QImage &frame, const QImage &picture)
{
    const auto same = [](QRgb a, QRgb b) {
        return qAbs(qRed(a) - qRed(b)) <= 2 && qAbs(qGreen(a) - qGreen(b)) <= 2
            && qAbs(qBlue(a) - qBlue(b)) <= 2;
    };
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            if (!same(frame.pixel(x, y), picture.pixel(0, 0)))
                continue;
            int shown = 0;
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
    viewer->clearMessage();
    const QImage fitted = viewer->grabFramebuffer();
    viewer->camera()->setOrientation(qglviewer::Quaternion(qglviewer::Vec(0.0, 1.0, 0.0), 0.5));

    QTest::keyClick(viewer.get(), Qt::Key_1);
    viewer->clearMessage();
    const QImage frame = viewer->grabFramebuffer();
    QCOMPARE(frame.size(), window * viewer->devicePixelRatio());
    QCOMPARE(pixelsShownAsThey(frame, pixels), picture.width() * picture.height());

    QTest::keyClick(viewer.get(), Qt::Key_Home);
    QCOMPARE(viewer->grabFramebuffer(), fitted);
    if (nearest)
        QTest::keyClick(viewer.get(), Qt::Key_M);
    viewer->close();
}

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
