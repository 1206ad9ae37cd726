#ifndef IMAGEQUADVIEWER_H
#define IMAGEQUADVIEWER_H

#include "experiments.h"

#include <QGLViewer/qglviewer.h>

// A 3D viewer that shows one picture as the texture of a flat rectangle, the quad, at the
// centre of its scene. Camera, mouse, shortcuts, help window and saved state are the
// viewer library's; this class adds the picture, the L key that loads another one, the
// drop of a file from the file manager and the keys of the experiments.
class ImageQuadViewer : public QGLViewer
{
public:
    // Asks for an image file and loads it.
    void loadImage();
    // Makes the picture in the file the one on the quad. A file that is no usable picture
    // changes nothing and says why; the result tells whether the picture changed.
    bool loadFile(const QString &path);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    QString helpString() const override;
    void init() override;
    void draw() override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

    // The quad's proportions, from the image (w x h) and its padded texture (w2 x h2).
    float ratio; // w2 / h2
    float uMax;  // w / w2: the largest horizontal texture coordinate the quad uses
    float vMax;  // h / h2: the height of the strip of texture space the quad uses

private:
    void showWholeTexture();

    // Where the next dialog opens: the folder of the last file chosen.
    QString pictureFolder = ".";
    // Keys that try the lesson's other choices on the picture shown.
    Experiments experiments{*this};
};

#endif
