#include "messages.h"

#include "openglchecks.h"
#include "picturefolder.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QGLViewer/qglviewer.h>
#include <QLabel>
#include <QSize>
#include <QTimer>

#include <iostream>
#include <limits>

int failureShownFor = 5000;
int experimentShownFor = 4000;
// How long the window shows what an experiment's key asks to look for, a few sentences.
static const int notesShownFor = 12000;
// The viewer draws its message this far from the window's left and bottom edges.
static const int messageMargin = 10;

static const char *const startHint = "Press L to load a picture, or drop one here";
static const char *const loadingLine = "Loading %1\u2026 Esc cancels";
static const char *const loadingShareLine = "Loading %1, %2%\u2026 Esc cancels";
static const char *const makingTextureLine = "Loading %1, making its texture\u2026 Esc cancels";

void reportLoading(const QString &path, const QSize &fileSize, const QSize &shown)
{
    std::cout << "Loading " << path.toLocal8Bit().constData() << ", " << fileSize.width()
              << "x" << fileSize.height() << " pixels" << std::endl;
    if (shown == fileSize)
        return;
    if (shown.width() > fileSize.width()) {
        std::cout << "Image drawn at " << shown.width() << "x" << shown.height() << " pixels"
                  << std::endl;
        return;
    }
    std::cout << "Image scaled to " << shown.width() << "x" << shown.height()
              << " pixels, within OpenGL's largest texture of " << largestTextureSide() << "x"
              << largestTextureSide() << std::endl;
}

void reportPadding(const QSize &padded)
{
    std::cout << "Image size set to " << padded.width() << "x" << padded.height() << " pixels"
              << std::endl;
}

void reportReaderWithoutBubblewrap()
{
    std::cerr << "Pictures are read without bubblewrap, which this system does not let make "
                 "its namespaces: the picture reader holds itself within seccomp, Landlock and "
                 "its resource limits"
              << std::endl;
}

static QString failureLine(const QString &path, const QString &reason)
{
    return "Unable to load " + path + ", " + reason;
}

// A file deep in its folders would push the rest of a message past the window's right
// edge: the path gives up its middle instead, measured in the font the viewer draws its
// message in. line() makes the message from the path.
template <typename Line>
static QString fitted(const QGLViewer &viewer, const QString &path, Line line)
{
    const QFontMetrics metrics{QFont()};
    const int room = viewer.width() - 2 * messageMargin - metrics.horizontalAdvance(line(QString()));
    return line(metrics.elidedText(path, Qt::ElideMiddle, room));
}

static QString failureShown(const QGLViewer &viewer, const QString &path, const QString &reason)
{
    return fitted(viewer, path, [&reason](const QString &shown) {
        return failureLine(shown, reason);
    });
}

// Brings the start hint back once a failure's message has gone, while no picture shows.
// One timer for the viewer, restarted by each failure, so that no hint cuts a later
// failure's message short.
static void showStartHintAfter(QGLViewer &viewer, int delay)
{
    auto *timer = viewer.findChild<QTimer *>("startHintAgain", Qt::FindDirectChildrenOnly);
    if (!timer) {
        timer = new QTimer(&viewer);
        timer->setObjectName("startHintAgain");
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, &viewer, [&viewer] {
            if (viewer.windowFilePath().isEmpty())
                showStartHint(viewer);
        });
    }
    timer->start(delay);
}

// The title names the picture shown; with none, the hint follows the message.
static void showForAWhile(QGLViewer &viewer, const QString &text, int delay)
{
    viewer.displayMessage(text, delay);
    if (viewer.windowFilePath().isEmpty())
        showStartHintAfter(viewer, delay);
}

void reportFailure(QGLViewer &viewer, const QString &path, const QString &reason)
{
    std::cerr << failureLine(path, reason).toLocal8Bit().constData() << std::endl;
    showForAWhile(viewer, failureShown(viewer, path, reason), failureShownFor);
}

// The line of a load in progress, made by line() from the file's name.
template <typename Line>
static void showLoadLine(QGLViewer &viewer, const QString &path, Line line)
{
    // The hint due after an earlier failure would cover this one.
    if (auto *timer = viewer.findChild<QTimer *>("startHintAgain", Qt::FindDirectChildrenOnly))
        timer->stop();
    viewer.displayMessage(fitted(viewer, QFileInfo(path).fileName(), line),
                          std::numeric_limits<int>::max());
}

void showLoading(QGLViewer &viewer, const QString &path, int percent)
{
    // Both at once: a name may hold a "%2" of its own.
    showLoadLine(viewer, path, [percent](const QString &name) {
        if (percent < 0)
            return QString::fromUtf8(loadingLine).arg(name);
        return QString::fromUtf8(loadingShareLine).arg(name, QString::number(percent));
    });
}

void showMakingTexture(QGLViewer &viewer, const QString &path)
{
    showLoadLine(viewer, path,
                 [](const QString &name) { return QString::fromUtf8(makingTextureLine).arg(name); });
}

void showIdle(QGLViewer &viewer)
{
    if (viewer.windowFilePath().isEmpty())
        showStartHint(viewer);
    else
        clearMessage(viewer);
}

void reportFolderEnd(QGLViewer &viewer, bool last)
{
    viewer.displayMessage(last ? "No picture after this one in its folder"
                               : "No picture before this one in its folder",
                          failureShownFor);
    if (viewer.windowFilePath().isEmpty())
        showStartHintAfter(viewer, failureShownFor);
}

void reportStateUnsaved(const QString &path)
{
    std::cerr << "Unable to save the viewer's state in " << path.toLocal8Bit().constData()
              << ", its folder cannot be made" << std::endl;
}

void showPlaceInFolder(QWidget &viewer, const QString &path, const FolderPlace &place)
{
    const QString name = QFileInfo(path).fileName();
    if (place.count == 0)
        viewer.setWindowTitle(name);
    else
        viewer.setWindowTitle(QString("%1 (%2 of %3)")
                                  .arg(name, QString::number(place.number),
                                       QString::number(place.count)));
}

void describeKeys(QGLViewer &viewer)
{
    viewer.setKeyDescription(Qt::Key_L, "Loads a picture: asks for its file");
    viewer.setKeyDescription(Qt::Key_Escape, "Cancels a load; otherwise quits");
    viewer.setKeyDescription(Qt::Key_Home, "Shows the picture face-on and whole");
    viewer.setKeyDescription(Qt::Key_1, "Shows the picture at its own size: one texel on each "
                                        "pixel of the screen");
    viewer.setKeyDescription(Qt::Key_PageDown, "Loads the next picture of its folder");
    viewer.setKeyDescription(Qt::Key_PageUp, "Loads the previous picture of its folder");
}

void showStartHint(QGLViewer &viewer)
{
    viewer.displayMessage(startHint, std::numeric_limits<int>::max());
}

void clearMessage(QGLViewer &viewer)
{
    // An empty message, gone at once: the viewer's own way to take one away is private.
    viewer.displayMessage(QString(), 0);
}

void showOneToOne(QGLViewer &viewer)
{
    showForAWhile(viewer,
                  "One texel on each pixel, where magnification and minification meet. Home "
                  "fits the picture again",
                  experimentShownFor);
}

// Over the viewer, above its message line: a label wraps its lines to the window's width,
// and stays out of the frame that OpenGL draws. A window of its own, like a tooltip: as a
// child of the viewer Qt would compose the two in OpenGL, and Mesa can crash as that ends.
static QLabel &notesOver(QGLViewer &viewer)
{
    auto *notes = viewer.findChild<QLabel *>("experimentNotes", Qt::FindDirectChildrenOnly);
    if (notes)
        return *notes;
    notes = new QLabel(&viewer, Qt::ToolTip | Qt::FramelessWindowHint
                                    | Qt::WindowTransparentForInput);
    notes->setObjectName("experimentNotes");
    notes->setAttribute(Qt::WA_ShowWithoutActivating);
    notes->setWordWrap(true);
    notes->setStyleSheet("QLabel { color: white; background: rgb(30, 30, 30); padding: 6px; }");
    auto *timer = new QTimer(notes);
    timer->setObjectName("notesShown");
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, notes, &QWidget::hide);
    return *notes;
}

void showExperiment(QGLViewer &viewer, const QString &text, const QString &notes)
{
    showForAWhile(viewer, text, experimentShownFor);
    QLabel &over = notesOver(viewer);
    over.setText(notes);
    if (notes.isEmpty()) {
        over.hide();
        return;
    }
    // Across the window, its bottom just above the message line.
    const int width = viewer.width() - 2 * messageMargin;
    const int height = over.heightForWidth(width);
    over.setGeometry(QRect(viewer.mapToGlobal(QPoint(messageMargin, viewer.height()
                                                                   - 2 * messageMargin
                                                                   - QFontMetrics(QFont()).height()
                                                                   - height)),
                           QSize(width, height)));
    over.show();
    over.findChild<QTimer *>("notesShown")->start(notesShownFor);
}

void reportDamage(QGLViewer &viewer, const QString &path)
{
    const QString text = "Damaged file " + path + ", the picture is incomplete";
    std::cerr << text.toLocal8Bit().constData() << std::endl;
    viewer.displayMessage(text, failureShownFor);
}

const char *const Why::unsupported = "unsupported file format";
const char *const Why::noSuchFile = "no such file";
const char *const Why::unreadable = "the file cannot be read (no permission)";
const char *const Why::notAFile = "it is not a file";
const char *const Why::empty = "the file is empty";
const char *const Why::damaged = "the file is damaged";
const char *const Why::crashed = "its decoder crashed";
const char *const Why::malformedReply = "the picture reader's answer was malformed";
const char *const Why::outOfReaderMemory = "its decoder needed more memory than it may use";
const char *const Why::needsProgram = "it needs a program that the picture reader may not run";
const char *const Why::readerMissing = "the picture reader pictaquad-reader could not be started";
const char *const Why::readerUnwalled =
    "neither bubblewrap nor Landlock can wall in the picture reader here: install bubblewrap "
    "and allow user namespaces, or enable Landlock (Linux 5.13 or later)";

QString Why::tookTooLong(int seconds)
{
    return QString("its decoder took longer than %1 seconds").arg(seconds);
}

QString Why::usedTooMuchProcessorTime(int seconds)
{
    return QString("its decoder used more than %1 seconds of processor time, more than a "
                   "picture of its size needs")
        .arg(seconds);
}

static QString sized(const char *text, const QSize &padded)
{
    return QString(text).arg(padded.width()).arg(padded.height());
}

QString Why::textureTooLarge(const QSize &padded, int largest)
{
    return sized("its %1x%2 texture exceeds OpenGL's largest of %3x%3", padded).arg(largest);
}

QString Why::tooLargeToDecode(const QSize &size)
{
    return sized("its %1x%2 pixels need more memory than the picture reader may use, even to "
                 "show them smaller",
                 size);
}

QString Why::textureTooLargeForMemory(const QSize &padded, int largest)
{
    return sized("OpenGL cannot hold its %1x%2 texture (sides up to %3)", padded).arg(largest);
}

QString Why::outOfMemory(const QSize &padded)
{
    return sized("not enough memory for its %1x%2 texture", padded);
}

QString Why::glOutOfMemory(const QSize &padded)
{
    return sized("OpenGL ran out of memory for its %1x%2 texture", padded);
}

QString Why::glRefused(const QSize &padded)
{
    return sized("OpenGL refused its %1x%2 texture", padded);
}
