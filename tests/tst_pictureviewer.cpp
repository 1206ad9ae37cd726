// The viewer's habits around the lesson: framing and resizing, Home, its messages and
// start hint, the dialog, the folder's neighbours and the Page keys, drops, loads while the
// window lives and their cancel, a closed window, its saved state, the viewer's own keys.

#include "consolecapture.h"
#include "dialoganswer.h"
#include "framepixels.h"
#include "messages.h"
#include "openedasnobody.h"
#include "picturefolder.h"
#include "sharedviewer.h"
#include "testpictures.h"

#include <QGLViewer/manipulatedCameraFrame.h>

#include <QComboBox>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QListView>
#include <QMimeData>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <optional>

using qglviewer::Vec;
Q_DECLARE_METATYPE(Vec)

class TestPictureViewer : public QObject, public SharedViewer
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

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
    void dialogListsEveryPicture();
    void dialogEntriesFilterTheList_data();
    void dialogEntriesFilterTheList();
    void neighboursInTheDialogsOrder_data();
    void neighboursInTheDialogsOrder();
    void neighboursAreTheDialogsList();
    void pageKeysStepThroughTheFolder();
    void dialogOpensWhereTheLastFileCameFrom();
    void dialogSavesItsFoldersOutsideTheLoad();
    void droppedFileLoadsAsIfChosen_data();
    void droppedFileLoadsAsIfChosen();
    void windowStaysAliveWhileAPictureLoads();
    void newChoiceDuringALoad_data();
    void newChoiceDuringALoad();
    void closedWindowEndsTheLoad();
    void readerThatEndedWhileWaitingIsReplaced();
    void opensAsItWasClosed();
    void otherKeysReachTheViewer();
};

void TestPictureViewer::initTestCase()
{
    QVERIFY(startSharedViewer());
}

void TestPictureViewer::cleanup()
{
    viewer->clearMessage();
}

void TestPictureViewer::opensAsItWasClosed()
{
    // This test puts back the viewer's saved state as it was.
    const QString stateFile = viewer->stateFileName();
    const bool hadState = QFile::exists(stateFile);
    const QByteArray state = hadState ? contentsOf(stateFile) : QByteArray();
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

void TestPictureViewer::turnedQuadKeepsBothEnds_data()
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

void TestPictureViewer::turnedQuadKeepsBothEnds()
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

void TestPictureViewer::failureShowsInTheWindowForAWhile_data()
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

void TestPictureViewer::newPictureShowsWhole_data()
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

void TestPictureViewer::newPictureShowsWhole()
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

void TestPictureViewer::resizedWindowKeepsThePictureFramed_data()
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

void TestPictureViewer::resizedWindowKeepsThePictureFramed()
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

void TestPictureViewer::homeKeyBringsThePictureBackFaceOn_data()
{
    QTest::addColumn<double>("distance");
    QTest::addColumn<double>("turn");
    QTest::addColumn<Vec>("axis");

    QTest::newRow("turned about the vertical axis") << 5.0 << 0.8 << Vec(0.0, 1.0, 0.0);
    QTest::newRow("from behind, close by") << 2.0 << 3.0 << Vec(1.0, 0.0, 0.0);
    QTest::newRow("zoomed out, rolled") << 30.0 << 0.5 << Vec(0.0, 0.0, 1.0);
}

void TestPictureViewer::homeKeyBringsThePictureBackFaceOn()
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

// The window's messages shortened, for a test that waits for them to go, until the guard
// that this returns goes.
static auto shortMessages()
{
    const int failure = failureShownFor;
    const int experiment = experimentShownFor;
    failureShownFor = 500;
    experimentShownFor = 500;
    return qScopeGuard([failure, experiment] {
        failureShownFor = failure;
        experimentShownFor = experiment;
    });
}

void TestPictureViewer::failureShowsInTheWindowForAWhile()
{
    QFETCH(QString, shownBefore);
    QFETCH(QString, path);

    // Long enough to be read, and then out of the way; here it is only waited for.
    QVERIFY2(failureShownFor >= 3000, "the message goes before it can be read");
    const auto putBack = shortMessages();

    // As each load frames it: a load of the same picture leaves the same frame.
    load(shownBefore);
    viewer->clearMessage();
    const QImage before = viewer->grabFramebuffer();

    // From before the message: the time it shows is no less than the time measured.
    QElapsedTimer shown;
    shown.start();
    load(path);
    QVERIFY2(viewer->grabFramebuffer() != before, "no message in the window");
    QTRY_VERIFY_WITH_TIMEOUT(viewer->grabFramebuffer() == before, failureShownFor + 10000);
    // A timer may come a twentieth early.
    QVERIFY2(shown.elapsed() >= failureShownFor * 19 / 20,
             qPrintable(QString("the message went after %1 ms").arg(shown.elapsed())));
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

void TestPictureViewer::longFailureKeepsItsReasonInView()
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
    const QString reason = QString(", ") + Why::unsupported;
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

void TestPictureViewer::startHintShowsUntilAPictureLoads()
{
    const auto putBack = shortMessages();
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
    QTRY_COMPARE_WITH_TIMEOUT(fresh->grabFramebuffer(), hint, failureShownFor + 10000);
    // So does what an experiment's key set.
    QTest::keyClick(fresh.get(), Qt::Key_T);
    QVERIFY(fresh->grabFramebuffer() != hint);
    QTest::keyClick(fresh.get(), Qt::Key_T);
    QTRY_COMPARE_WITH_TIMEOUT(fresh->grabFramebuffer(), hint, experimentShownFor + 10000);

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

void TestPictureViewer::startHintStaysAwayOnceAPictureLoads_data()
{
    QTest::addColumn<QString>("path");

    QTest::newRow("a picture") << card(QSize(64, 48));
    const QByteArray jpeg = photoJpeg();
    QTest::newRow("a damaged JPEG, shown incomplete with its message")
        << writeFile("cut-in-half.jpg", jpeg.left(jpeg.size() / 2));
}

void TestPictureViewer::startHintStaysAwayOnceAPictureLoads()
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

void TestPictureViewer::dialogListsEveryPicture()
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

void TestPictureViewer::dialogEntriesFilterTheList_data()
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

void TestPictureViewer::dialogEntriesFilterTheList()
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

void TestPictureViewer::neighboursInTheDialogsOrder_data()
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

void TestPictureViewer::neighboursInTheDialogsOrder()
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

void TestPictureViewer::neighboursAreTheDialogsList()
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

void TestPictureViewer::pageKeysStepThroughTheFolder()
{
    // Four pictures and four files that are none: a note, which the keys pass over as the
    // dialog does, and three named like pictures that each fail once: a text file, which the
    // reader reads, an empty file and one that may not be read, which it never gets.
    const QDir walk(folder.filePath("walk"));
    QVERIFY(walk.mkpath("."));
    QFile::copy(card(QSize(16, 16)), walk.filePath("1.png"));
    writeFile("walk/2.png", "Not a picture.\n");
    QFile::copy(card(QSize(32, 32)), walk.filePath("3.png"));
    writeFile("walk/notes.txt", "Not a picture.\n");
    QFile::copy(card(QSize(64, 64)), walk.filePath("4.png"));
    writeFile("walk/5.png", QByteArray());
    QFile::copy(card(QSize(8, 8)), walk.filePath("6.png"));
    QVERIFY(QFile::setPermissions(walk.filePath("6.png"), QFile::Permissions()));
    QFile::copy(card(QSize(4, 4)), walk.filePath("7.png"));
    load(walk.filePath("1.png"));

    const auto loading = [&walk](const char *name, int side) {
        return QString("Loading %1, %2x%2 pixels\n").arg(walk.filePath(name)).arg(side);
    };
    const auto unable = [&walk](const char *name, const QString &reason) {
        return QString("Unable to load %1, %2\n").arg(walk.filePath(name), reason);
    };
    const QString last = "No picture after this one in its folder";
    const QString first = "No picture before this one in its folder";
    const struct
    {
        Qt::Key key;
        QString shown;   // the picture on the quad afterwards
        QString output;  // and the press's lines
        QString errors;
        QString atEnd;   // the window's message at the folder's end
        bool locked;     // onto the file that may not be read
    } presses[] = {
        {Qt::Key_PageDown, "1.png", "", unable("2.png", Why::unsupported), "", false},
        {Qt::Key_PageDown, "3.png", loading("3.png", 32), "", "", false},
        {Qt::Key_PageDown, "4.png", loading("4.png", 64), "", "", false},
        {Qt::Key_PageDown, "4.png", "", unable("5.png", Why::empty), "", false},
        {Qt::Key_PageDown, "4.png", "", unable("6.png", Why::unreadable), "", true},
        {Qt::Key_PageDown, "7.png", loading("7.png", 4), "", "", false},
        {Qt::Key_PageDown, "7.png", "", "", last, false},
        {Qt::Key_PageUp, "7.png", "", unable("6.png", Why::unreadable), "", true},
        {Qt::Key_PageUp, "7.png", "", unable("5.png", Why::empty), "", false},
        {Qt::Key_PageUp, "4.png", loading("4.png", 64), "", "", false},
        {Qt::Key_PageUp, "3.png", loading("3.png", 32), "", "", false},
        {Qt::Key_PageUp, "3.png", "", unable("2.png", Why::unsupported), "", false},
        {Qt::Key_PageUp, "1.png", loading("1.png", 16), "", "", false},
        {Qt::Key_PageUp, "1.png", "", "", first, false},
    };
    int press = 0;
    for (const auto &expected : presses) {
        ++press;
        const QString what = QString("press %1").arg(press);
        viewer->clearMessage();
        const QImage before = viewer->grabFramebuffer();
        ConsoleCapture console;
        DialogAnswer answer{QString()};
        {
            std::optional<OpenedAsNobody> user;
            if (expected.locked) {
                user.emplace(QStringList{folder.path(), walk.path()});
                if (!user->permissionsHold())
                    QSKIP("permission bits do not stop this user (root) from reading");
            }
            loadAndWait(*viewer, [&] { QTest::keyClick(viewer.get(), expected.key); });
        }
        QVERIFY2(!answer.seen.opened, qPrintable(what));
        QCOMPARE(viewer->windowFilePath(), walk.filePath(expected.shown));
        QCOMPARE(console.output(), expected.output);
        QCOMPARE(console.errors(), expected.errors);
        // At the end the window says which end, and nothing else changes.
        if (!expected.atEnd.isEmpty()) {
            const QImage message = viewer->grabFramebuffer();
            QVERIFY2(message != before, qPrintable(what + ": no message"));
            viewer->displayMessage(expected.atEnd);
            QVERIFY2(viewer->grabFramebuffer() == message,
                     qPrintable(what + ": the message is not \"" + expected.atEnd + "\""));
        }
    }
    for (const char *key : {"Loads the next picture of its folder",
                            "Loads the previous picture of its folder"})
        QVERIFY2(viewer->keyboardString().contains(key), key);
}

void TestPictureViewer::dialogOpensWhereTheLastFileCameFrom()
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

// The toolkit's file dialog writes the folders it saw to the toolkit's settings file, with a
// sync to disk: not in the load it starts, but before the next dialog reads them. Each
// write makes the file anew, as another inode.
void TestPictureViewer::dialogSavesItsFoldersOutsideTheLoad()
{
    std::unique_ptr<ViewerProbe> fresh = startViewer(QString());
    QVERIFY(fresh);
    QVERIFY(QDir(folder.path()).mkpath("remembered"));
    const QString picture = folder.filePath("remembered/picture.png");
    QFile::copy(card(QSize(64, 48)), picture);
    const QByteArray settings =
        QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                          + "/QtProject.conf");
    const auto written = [&settings] {
        struct stat file = {};
        return stat(settings.constData(), &file) == 0 ? file.st_ino : ino_t(0);
    };

    ino_t whileOpen = 0;
    ino_t atTheEnd = 0;
    DialogAnswer chosen(picture);
    chosen.whileOpen = [&](QFileDialog *) { whileOpen = written(); };
    const QMetaObject::Connection ended =
        QObject::connect(fresh.get(), &PictureViewer::loadEnded, [&] { atTheEnd = written(); });
    QVERIFY(loadAndWait(*fresh, [&] { fresh->loadImage(); }));
    QObject::disconnect(ended);
    QVERIFY(whileOpen != 0);
    QVERIFY2(atTheEnd == whileOpen, "the settings were written in the load");
    QVERIFY2(written() != whileOpen, "the settings were not written once the picture showed");

    DialogAnswer next{QString()};
    ino_t nextOpen = 0;
    QStringList history;
    next.whileOpen = [&](QFileDialog *dialog) {
        nextOpen = written();
        history = dialog->history();
    };
    fresh->loadImage();
    QVERIFY(next.seen.opened);
    QVERIFY2(nextOpen != whileOpen, "the closed dialog's settings were not written");
    QVERIFY2(history.contains(chosen.seen.directory), qPrintable(history.join(", ")));
}

void TestPictureViewer::droppedFileLoadsAsIfChosen_data()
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
        << QList<QUrl>{QUrl::fromLocalFile(notes)} << notes << QString(Why::unsupported);
    QTest::newRow("a web address: nothing") << QList<QUrl>{web} << QString() << QString();
    QTest::newRow("a folder: nothing")
        << QList<QUrl>{QUrl::fromLocalFile(folder.filePath("dropped"))} << QString()
        << QString();
}

void TestPictureViewer::droppedFileLoadsAsIfChosen()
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

void TestPictureViewer::windowStaysAliveWhileAPictureLoads()
{
    const QString before = card(QSize(640, 480));
    load(before);
    placeCamera(*viewer);
    const ViewerProbe::Shown picture = viewer->shown();
    QCOMPARE(picture, (ViewerProbe::Shown{QSize(1024, 512), 2.0f, 0.625f, 0.9375f, before}));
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
    QCOMPARE(viewer->shown(), picture);
    placeCamera(*viewer);
    QCOMPARE(viewer->grabFramebuffer(), shown);
}

void TestPictureViewer::newChoiceDuringALoad_data()
{
    QTest::addColumn<QString>("how");    // "L" and the dialog, or "drop"
    QTest::addColumn<QString>("chosen"); // in the dialog or dropped; none: cancelled

    const QString chosen = card(QSize(32, 32));
    QTest::newRow("L, another picture chosen: it replaces the load") << "L" << chosen;
    // The user only looked: the picture asked for before still comes.
    QTest::newRow("L, the dialog cancelled: the load goes on") << "L" << QString();
    QTest::newRow("a drop: it replaces the load") << "drop" << chosen;
}

void TestPictureViewer::newChoiceDuringALoad()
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
        QVERIFY(dropFile(*viewer, chosen));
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

void TestPictureViewer::closedWindowEndsTheLoad()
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

void TestPictureViewer::readerThatEndedWhileWaitingIsReplaced()
{
    load(card(QSize(640, 480)));
    // Once the picture shows, the next reader starts, and waits; here it is killed before a
    // picture comes, as a user or the system might kill it.
    QTRY_VERIFY(!childProcesses().isEmpty());
    const QSet<pid_t> waiting = childProcesses();
    QSet<pid_t> inside;
    for (const pid_t reader : waiting)
        inside += descendantsOf(reader);
    for (const pid_t process : waiting + inside)
        kill(process, SIGKILL);
    // Bubblewrap ended, and the reader inside it too, which held the reader's end of the
    // socket until then: else the picture would go to it, and be lost as if it crashed.
    QTRY_VERIFY(std::all_of(waiting.begin(), waiting.end(), ended));
    QTRY_VERIFY(std::all_of(inside.begin(), inside.end(), [](pid_t process) {
        return ended(process) || !QFileInfo::exists(QString("/proc/%1").arg(process));
    }));

    ConsoleCapture console;
    const QString next = card(QSize(32, 32));
    QVERIFY2(viewer->loadFile(next), qPrintable(console.errors()));
    QCOMPARE(console.output(), QString("Loading %1, 32x32 pixels\n").arg(next));
    QCOMPARE(console.errors(), QString());
    QCOMPARE(viewer->textureSize(), QSize(32, 32));
    QVERIFY(allReaped(waiting));
}

void TestPictureViewer::otherKeysReachTheViewer()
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

QTEST_MAIN(TestPictureViewer)
#include "tst_pictureviewer.moc"
