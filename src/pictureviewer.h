#ifndef PICTUREVIEWER_H
#define PICTUREVIEWER_H

#include "experiments.h"
#include "pictureread.h"
#include "texturethread.h"

#include <QGLViewer/qglviewer.h>

#include <QSizeF>
#include <QTimer>

#include <memory>

class QFileDialog;

// What a desktop picture viewer does around the texture of its quad: it asks for a file,
// reads it in the picture reader's process while the window goes on, and hands the
// picture to showPicture(); it keeps the quad framed in the window or at its own size,
// takes files dropped on it and steps through their folder, saying in the title where in
// it the picture is, cancels a load on Esc, and holds the keys of the experiments. Its
// window fits the screen, and its state lives in the user's configuration folder. The
// texture itself is ImageQuadViewer's, the lesson, made on the texture's thread.
class PictureViewer : public QGLViewer
{
    Q_OBJECT

public:
    PictureViewer();
    ~PictureViewer() override;

    // Restores the saved state before the window shows, when Qt still places its frame
    // where asked. The window opens where it was closed if that place fits the screen at
    // its current scale, else on two thirds of the screen, centred.
    void restoreWindow();
    // Into the user's configuration folder, made if need be.
    void saveStateToFile() override;

    // Asks for an image file and loads it.
    void loadImage();
    // Starts making the picture in the file the one on the quad, and returns: the window
    // stays alive while the file is read, and Esc cancels. A file that is no usable picture
    // changes nothing and says why.
    void loadFile(const QString &path);
    // True from the start of a load to its end, once the picture is on screen and the memory
    // of the one before it given back.
    bool loading() const { return stage != Stage::Idle; }
    // The file that the first picture comes from, instead of the first dialog.
    void setStartFile(const QString &path) { startFile = path; }

signals:
    // A load has ended, but for a cancelled one; shown tells whether the picture changed.
    void loadEnded(bool shown);

protected:
    // Starts making the picture that the reader made of the file the quad's texture, on the
    // texture's thread; false, having said why, when it cannot. Runs with the viewer's
    // context current.
    virtual bool showPicture(const QString &path, PictureFile picture) = 0;
    // Puts the texture made on the quad, or says why there is none, and tells whether it
    // shows. Runs with the viewer's context current.
    virtual bool showTexture(const QString &path, const MadeTexture &made) = 0;
    // Starts making the storage of a texture of that size, which the next load will take.
    virtual void prepareTexture(const QSize &padded) = 0;
    // The quad's top-right corner; the quad is centred on the origin.
    virtual QSizeF quadCorner() const = 0;
    // Puts the camera face-on, with the whole quad in view.
    void frameQuad();
    // Puts the camera face-on where one texel of the texture covers one pixel of the
    // screen: the picture at its own size.
    void showActualSize();

    // Call first from the subclass's init(): restores the saved state, and once the window
    // shows, asks for the first picture and opens the help window.
    void init() override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeGL(int width, int height) override;
    void postDraw() override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // The viewer library's state, and the folder where the next dialog opens.
    QDomElement domElement(const QString &name, QDomDocument &document) const override;
    void initFromDOMElement(const QDomElement &element) override;
    void help() override;

    // Where textures are made, with a context shared with the viewer's.
    TextureThread textures;

private:
    void pictureSized(const QSize &size);
    void pictureRead();
    void textureMade(const MadeTexture &made);
    void endLoad(bool shown);
    void showProgress();
    void cancelLoad();
    void loadNeighbour(int step);

    // The file being read, in the picture reader's process.
    PictureRead reading;
    // A load's steps after the reading: the texture made on its thread, then the old one's
    // memory given back there.
    enum class Stage { Idle, Reading, Texturing, GivingBack } stage = Stage::Idle;
    bool damaged = false; // the picture being made is what its decoder could read of it
    QTimer progress;
    QString progressShown;
    // Where frameQuad() or showActualSize() put the camera, and which did.
    qglviewer::Vec framedAt;
    bool actualSize = false;
    bool lettersCached = false; // see postDraw()
    QString startFile;
    // The last file chosen, dropped or stepped to, and its folder, where the next dialog
    // opens, in this run or the next: the working folder until then.
    QString lastFile;
    QString pictureFolder;
    // The last file dialog, closed: see loadImage().
    std::unique_ptr<QFileDialog> closedDialog;
    // Keys that try the lesson's other choices on the picture shown.
    Experiments experiments{*this};
};

#endif
