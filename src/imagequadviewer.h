#ifndef IMAGEQUADVIEWER_H
#define IMAGEQUADVIEWER_H

#include "experiments.h"
#include "pictureread.h"

#include <QGLViewer/qglviewer.h>

// A 3D viewer that shows one picture as the texture of a flat rectangle, the quad, at the
// centre of its scene. Camera, mouse, shortcuts, help window and saved state are the
// viewer library's; this class adds the picture, the L key that loads another one, the
// drop of a file from the file manager and the keys of the experiments.
class ImageQuadViewer : public QGLViewer
{
    Q_OBJECT

public:
    ImageQuadViewer();

    // Asks for an image file and loads it.
    void loadImage();
    // Starts making the picture in the file the one on the quad, and returns: the window
    // stays alive while the file is read, and Esc cancels. A file that is no usable picture
    // changes nothing and says why.
    void loadFile(const QString &path);
    // True from the start of a load to its end.
    bool loading() const { return reading.active(); }
    // The file that the first picture comes from, instead of the first dialog.
    void setStartFile(const QString &path) { startFile = path; }

signals:
    // A load has ended, but for a cancelled one; shown tells whether the picture changed.
    void loadEnded(bool shown);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    QString helpString() const override;
    void init() override;
    void draw() override;
    void resizeGL(int width, int height) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

    // The quad's proportions, from the image (w x h) and its padded texture (w2 x h2).
    float ratio; // w2 / h2
    float uMax;  // w / w2: the largest horizontal texture coordinate the quad uses
    float vMax;  // h / h2: the height of the strip of texture space the quad uses

private:
    bool showPicture();
    void cancelLoad();
    void frameQuad();
    void loadNeighbour(int step);

    // The file being read, in the picture reader's process.
    PictureRead reading;
    // Where frameQuad() put the camera.
    qglviewer::Vec framedAt;
    QString startFile;
    // The last file chosen, dropped or stepped to, and its folder, where the next dialog
    // opens.
    QString lastFile;
    QString pictureFolder = ".";
    // Keys that try the lesson's other choices on the picture shown.
    Experiments experiments{*this};
};

#endif
