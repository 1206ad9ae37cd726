#ifndef IMAGEQUADVIEWER_H
#define IMAGEQUADVIEWER_H

#include <QGLViewer/qglviewer.h>

// A 3D viewer that shows one picture as the texture of a flat rectangle, the quad, at the
// centre of its scene. Camera, mouse, shortcuts, help window and saved state are the
// viewer library's; this class adds the picture and the L key that loads another one.
class ImageQuadViewer : public QGLViewer
{
public:
    // Asks for an image file and makes it the picture on the quad. Cancelling, or a file
    // that is no usable image, changes nothing.
    void loadImage();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    QString helpString() const override;
    void init() override;
    void draw() override;

    // The quad's proportions, from the image (w x h) and its padded texture (w2 x h2).
    float ratio; // w2 / h2
    float uMax;  // w / w2: the largest horizontal texture coordinate the quad uses
    float vMax;  // h / h2: the height of the strip of texture space the quad uses

private:
    // Says on standard error, and for a few seconds in the window, why a file did not load.
    void reportFailure(const QString &path, const QString &reason);
};

#endif
