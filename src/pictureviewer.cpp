#include "pictureviewer.h"

#include "droppedfile.h"
#include "messages.h"
#include "openglchecks.h"
#include "paddedsize.h"
#include "picturefolder.h"

#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGLViewer/manipulatedCameraFrame.h>
#include <QKeyEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

// Past this many bytes of texture for each byte of its file, a picture's storage waits for
// its pixels: a photo's JPEG holds its texture in a tenth to a fiftieth of its bytes.
static const qint64 textureBytesPerFileByte = 64;
// How often the window tells how far the load has come, in milliseconds.
static const int progressInterval = 100;

PictureViewer::PictureViewer()
{
    // A picture file is read while the event loop goes on, and its texture made on a thread
    // of its own; what the reader and the thread say comes back through the loop.
    connect(&reading, &PictureRead::progressed, this, &PictureViewer::showProgress);
    connect(&reading, &PictureRead::sizeKnown, this, &PictureViewer::pictureSized);
    connect(&reading, &PictureRead::finished, this, &PictureViewer::pictureRead);
    connect(&textures, &TextureThread::made, this, &PictureViewer::textureMade);
    connect(&textures, &TextureThread::givenBack, this, [this] {
        if (stage == Stage::GivingBack)
            endLoad(true);
    });
    progress.setInterval(progressInterval);
    connect(&progress, &QTimer::timeout, this, &PictureViewer::showProgress);
}

void PictureViewer::init()
{
    restoreStateFromFile();

    // Until a picture loads the window says how to load one: behind the first dialog, and
    // still there if it is cancelled. A file dropped from the file manager loads too.
    showStartHint(*this);
    setAcceptDrops(true);
    describeKeys(*this);
    textures.start(context());
    // A picture reader starts now, to be set up and waiting by the time one is chosen.
    reading.keepReaderReady(largestTextureSide());
    // The first picture is asked for once the window shows, not during show(), which
    // runs init(): the dialog then opens over the window, not instead of it. By then the
    // subclass's init() has given the quad its first shape.
    QTimer::singleShot(0, this, [this] {
        frameQuad();
        if (startFile.isEmpty())
            loadImage();
        else
            loadFile(startFile);
        help();
    });
}

void PictureViewer::loadImage()
{
    QFileDialog dialog(this, "Select an image", pictureFolder);
    dialog.setObjectName("Choose");
    // Opened on every picture the toolkit reads, so that a folder of .heic or .webp photos
    // does not look empty.
    dialog.setNameFilters({"Images (*.png *.xpm *.jpg)", allImages(), "All Files (*)"});
    dialog.selectNameFilter(allImages());
    dialog.setFileMode(QFileDialog::ExistingFile);
    listQuickly(dialog);
    showColumnsWhole(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().value(0).isEmpty())
        return;
    loadFile(dialog.selectedFiles().value(0));
}

void PictureViewer::loadFile(const QString &path)
{
    // The next dialog opens here, and the next and previous pictures are this one's
    // neighbours, even if it does not load.
    lastFile = path;
    pictureFolder = QFileInfo(path).absolutePath();
    // A load still going is replaced, whatever step it is in; one whose picture shows
    // already has ended.
    if (stage == Stage::GivingBack)
        endLoad(true);
    textures.cancel();
    stage = Stage::Reading;
    // Meanwhile the window repaints, the camera turns and Esc cancels. What OpenGL can
    // hold is the viewer's context's to say.
    makeCurrent();
    reading.start(path, largestTextureSide());
    if (stage == Stage::Idle)
        return;
    setCursor(Qt::BusyCursor);
    progressShown.clear();
    showProgress();
    progress.start();
}

// The reader tells the size before it decodes, and the texture's thread makes the storage
// meanwhile, but only what the file's bytes could fill: a small file that claims a huge
// size costs nothing before it is found out.
void PictureViewer::pictureSized(const QSize &size)
{
    const QSize padded = paddedSize(size);
    if (4 * qint64(padded.width()) * padded.height()
        > textureBytesPerFileByte * reading.fileBytes())
        return;
    makeCurrent();
    if (textureRefusal(padded).isEmpty())
        prepareTexture(padded);
}

// The reader has answered: the picture, or why there is none.
void PictureViewer::pictureRead()
{
    // The event loop may have left another context current, or none at all.
    makeCurrent();
    PictureFile picture = reading.takePicture();
    damaged = picture.incomplete;
    stage = Stage::Texturing;
    if (!showPicture(reading.path(), std::move(picture))) {
        endLoad(false);
        return;
    }
    showProgress();
}

// The texture's thread is done: the texture, or why there is none.
void PictureViewer::textureMade(const MadeTexture &made)
{
    if (stage != Stage::Texturing)
        return;
    makeCurrent();
    const QString path = reading.path();
    if (!showTexture(path, made)) {
        endLoad(false);
        return;
    }
    stage = Stage::GivingBack;
    experiments.pictureUploaded(made.picture);
    frameQuad();
    setWindowFilePath(path);
    clearMessage(*this);
    if (damaged)
        reportDamage(*this, path);
    progress.stop();
    unsetCursor();
    // Drawn at once, not when the event loop next comes round: the new picture shows
    // without the user having to move the mouse.
    repaint();
}

void PictureViewer::endLoad(bool shown)
{
    stage = Stage::Idle;
    progress.stop();
    unsetCursor();
    emit loadEnded(shown);
}

// The share of the file read while the reader works, then a word for the texture's steps.
void PictureViewer::showProgress()
{
    const QString now = stage == Stage::Reading ? QString::number(reading.percentRead())
                                                : QString("texture");
    if (stage == Stage::GivingBack || now == progressShown)
        return;
    progressShown = now;
    if (stage == Stage::Reading)
        showLoading(*this, reading.path(), reading.percentRead());
    else
        showMakingTexture(*this, reading.path());
}

// Face-on and the whole quad in view, as large as the window takes it: the camera looks down
// the z axis from where the quad's height fills the field of view, or its width the
// horizontal one. The viewer sets its clipping planes round the scene's sphere, so no end
// of the quad vanishes as the camera turns.
void PictureViewer::frameQuad()
{
    const QSizeF corner = quadCorner();
    const double x = corner.width();
    const double y = corner.height();
    setSceneCenter(qglviewer::Vec(0.0, 0.0, 0.0));
    setSceneRadius(std::hypot(x, y));
    qglviewer::Camera &view = *camera();
    const double slope = std::tan(view.fieldOfView() / 2.0);
    // A drag let go in motion leaves the camera spinning, which would turn the quad again.
    view.frame()->stopSpinning();
    view.setOrientation(qglviewer::Quaternion());
    view.setPosition(qglviewer::Vec(0.0, 0.0, std::max(y, x / view.aspectRatio()) / slope));
    framedAt = view.position();
    update();
}

// A window made larger or smaller keeps its picture framed, unless the user has moved the
// camera since.
void PictureViewer::resizeGL(int width, int height)
{
    const qglviewer::Camera &view = *camera();
    const bool framed = (view.position() - framedAt).norm() < 1e-9
                     && (view.viewDirection() - qglviewer::Vec(0.0, 0.0, -1.0)).norm() < 1e-9
                     && (view.upVector() - qglviewer::Vec(0.0, 1.0, 0.0)).norm() < 1e-9;
    QGLViewer::resizeGL(width, height);
    if (framed)
        frameQuad();
}

// A file dragged from the file manager loads as if it had been chosen in the dialog. The
// drop is taken as a copy, so that the file manager never takes the file away.
void PictureViewer::dragEnterEvent(QDragEnterEvent *event)
{
    if (droppedFile(*event->mimeData()).isEmpty())
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void PictureViewer::dropEvent(QDropEvent *event)
{
    const QString path = droppedFile(*event->mimeData());
    if (path.isEmpty())
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    loadFile(path);
}

// The next or previous picture of the last file's folder, in the dialog's order; a file
// that fails is passed over by the next press, since it is the last file then.
void PictureViewer::loadNeighbour(int step)
{
    const QString path = neighbourPicture(pictureFolder, lastFile, step);
    if (path.isEmpty())
        reportFolderEnd(*this, step > 0);
    else
        loadFile(path);
}

void PictureViewer::keyPressEvent(QKeyEvent *event)
{
    // Only the key code counts: the program's keys work with any modifier, and the viewer
    // never sees them. Esc during a load cancels it, as the dialog's Cancel would have;
    // otherwise it is the viewer's, which quits.
    if (event->key() == Qt::Key_Escape && loading())
        cancelLoad();
    else if (event->key() == Qt::Key_Home)
        frameQuad();
    else if (event->key() == Qt::Key_PageDown)
        loadNeighbour(+1);
    else if (event->key() == Qt::Key_PageUp)
        loadNeighbour(-1);
    else if (!experiments.keyPressed(event->key()))
        QGLViewer::keyPressEvent(event);
}

// The reader is killed, the texture being made dropped, and nothing changes but the
// message; a picture that shows already stays.
void PictureViewer::cancelLoad()
{
    if (stage == Stage::GivingBack) {
        endLoad(true);
        return;
    }
    reading.cancel();
    textures.cancel();
    stage = Stage::Idle;
    progress.stop();
    unsetCursor();
    showIdle(*this);
}
