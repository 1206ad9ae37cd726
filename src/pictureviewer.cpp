#include "pictureviewer.h"

#include "droppedfile.h"
#include "messages.h"
#include "openglchecks.h"
#include "paddedsize.h"
#include "picturefolder.h"
#include "screenfit.h"

#include <QDir>
#include <QDomElement>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGLViewer/manipulatedCameraFrame.h>
#include <QKeyEvent>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <cmath>

// Where the dialog opens until a picture is chosen.
static const char *const workingFolder = ".";
// Past this many bytes of texture for each byte of its file, a picture's storage waits for
// its pixels: a photo's JPEG holds its texture in a tenth to a fiftieth of its bytes.
static const qint64 textureBytesPerFileByte = 64;
// How often the window tells how far the load has come, in milliseconds.
static const int progressInterval = 100;

PictureViewer::PictureViewer() : pictureFolder(workingFolder)
{
    // With the user's other settings, not in whatever folder the program starts in.
    setStateFileName(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                     + "/pictaquad/qglviewer.xml");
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
    // The title says which of its folder's pictures is shown, and of how many.
    connect(this, &PictureViewer::loadEnded, this, [this](bool shown) {
        if (shown)
            showPlaceInFolder(*this, windowFilePath(), placeInFolder(windowFilePath()));
    });
}

// The picture's texture, and texture 0's levels, go back while the viewer's context is
// still current: Debian 12's Mesa crashed now and then as it destroyed a context whose
// texture kept its mipmaps.
PictureViewer::~PictureViewer()
{
    if (!isValid())
        return;
    makeCurrent();
    GLint shown = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &shown);
    if (shown != 0) {
        const GLuint texture = GLuint(shown);
        glDeleteTextures(1, &texture);
    }
    GLint width = 1;
    for (int level = 0; width > 0; ++level) {
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
        glTexImage2D(GL_TEXTURE_2D, level, 4, 0, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    doneCurrent();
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

void PictureViewer::restoreWindow()
{
    if (!restoreStateFromFile())
        placeOnScreen(*this);
}

// One element more in the viewer library's own: the folder of the last picture chosen, in
// this run or an earlier one.
QDomElement PictureViewer::domElement(const QString &name, QDomDocument &document) const
{
    QDomElement state = QGLViewer::domElement(name, document);
    if (pictureFolder != workingFolder) {
        QDomElement pictures = document.createElement("Pictures");
        pictures.setAttribute("folder", pictureFolder);
        state.appendChild(pictures);
    }
    return state;
}

void PictureViewer::initFromDOMElement(const QDomElement &element)
{
    QGLViewer::initFromDOMElement(element);
    const QString folder = element.firstChildElement("Pictures").attribute("folder");
    if (lastFile.isEmpty() && !folder.isEmpty() && QFileInfo(folder).isDir())
        pictureFolder = folder;
    if (isWindow() && !isFullScreen() && !fitsOnScreen(*this))
        placeOnScreen(*this);
}

// The viewer library would say in a message box that it cannot write the file, as the
// program ends.
void PictureViewer::saveStateToFile()
{
    if (!QDir().mkpath(QFileInfo(stateFileName()).absolutePath())) {
        reportStateUnsaved(stateFileName());
        return;
    }
    QGLViewer::saveStateToFile();
}

// The viewer library sizes its help window the same at every scale.
void PictureViewer::help()
{
    QGLViewer::help();
    if (helpWidget())
        keepOnScreen(*helpWidget());
}

void PictureViewer::loadImage()
{
    // A file dialog, as it goes, writes the folders it saw to the toolkit's settings and
    // syncs them to disk, which can take a second on a busy disk. The closed one goes once
    // the load it started has ended (or as the next one opens, which reads them), not in
    // the load, whose window would wait for the disk meanwhile.
    closedDialog.reset();
    auto chooser = std::make_unique<QFileDialog>(this, "Select an image", pictureFolder);
    QFileDialog &dialog = *chooser;
    dialog.setObjectName("Choose");
    // Opened on every picture the toolkit reads, so that a folder of .heic or .webp photos
    // does not look empty.
    dialog.setNameFilters({"Images (*.png *.xpm *.jpg)", allImages(), "All Files (*)"});
    dialog.selectNameFilter(allImages());
    dialog.setFileMode(QFileDialog::ExistingFile);
    listQuickly(dialog);
    showColumnsWhole(dialog);
    const bool chosen = dialog.exec() == QDialog::Accepted;
    const QString path = dialog.selectedFiles().value(0);
    closedDialog = std::move(chooser);
    if (!chosen || path.isEmpty())
        return;
    loadFile(path);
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
    closedDialog.reset(); // its settings are written now, with the picture on screen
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
    actualSize = false;
    update();
}

// A texel is 2 / h of the quad's units high, for a texture h texels high, and a pixel at
// distance d is 2 d tan(fov / 2) / H for a window H pixels high: they match at
// d = H / (h tan(fov / 2)). Face-on at that distance, texel centres fall on pixel centres
// where the window and the picture are both even or both odd across; otherwise the camera
// moves by half a texel.
void PictureViewer::showActualSize()
{
    makeCurrent();
    GLint textureHeight = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &textureHeight);
    if (textureHeight <= 0)
        return;
    const double pixelsWide = width() * devicePixelRatioF();
    const double pixelsHigh = height() * devicePixelRatioF();
    const QSizeF corner = quadCorner();
    const auto halfTexel = [textureHeight](double window, double picture) {
        return (qRound(window) - qRound(picture * textureHeight)) % 2 ? 1.0 / textureHeight : 0.0;
    };
    qglviewer::Camera &view = *camera();
    const double slope = std::tan(view.fieldOfView() / 2.0);
    view.frame()->stopSpinning();
    view.setOrientation(qglviewer::Quaternion());
    view.setPosition(qglviewer::Vec(halfTexel(pixelsWide, corner.width()),
                                    halfTexel(pixelsHigh, corner.height()),
                                    pixelsHigh / (textureHeight * slope)));
    framedAt = view.position();
    actualSize = true;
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
    if (framed && actualSize)
        showActualSize();
    else if (framed)
        frameQuad();
}

// Drawn by the program over the lesson's quad, not by the lesson.
void PictureViewer::postDraw()
{
    experiments.drawOutlines(quadCorner());
    // The first frame also draws every printable character, out of sight, after none to
    // three thin letters so that they fall at other places between pixels too: the toolkit's
    // cache of drawn letters grows here, once. Grown at a load's first message instead, it
    // compiles a shader to copy itself, and with software OpenGL the window stops for 30 ms.
    // Growing leaves the cache's texture bound and blending off: the lesson's state goes back.
    if (!lettersCached) {
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        QString printable;
        for (char c = ' '; c <= '~'; ++c)
            printable += QLatin1Char(c);
        printable += QChar(0x2026); // the ellipsis of "Loading…"
        for (int thin = 0; thin < 4; ++thin)
            drawText(0, -height(), QString(thin, 'i') + printable);
        glPopAttrib();
        lettersCached = true;
    }
    QGLViewer::postDraw();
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
    else if (event->key() == Qt::Key_1) {
        showActualSize();
        showOneToOne(*this);
    }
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
    closedDialog.reset();
}
