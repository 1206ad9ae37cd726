#ifndef IMAGEQUADVIEWER_H
#define IMAGEQUADVIEWER_H

#include "pictureviewer.h"

// A 3D viewer that shows one picture as the texture of a flat rectangle, the quad, at the
// centre of its scene: the texture's state, the quad, and the load of a picture into the
// texture. Camera, mouse, shortcuts, help window and saved state are the viewer library's;
// asking for files, reading them and the viewer's other habits are PictureViewer's.
class ImageQuadViewer : public PictureViewer
{
    Q_OBJECT

protected:
    void keyPressEvent(QKeyEvent *event) override;
    QString helpString() const override;
    void init() override;
    void draw() override;
    bool showPicture(const QString &path, PictureFile picture) override;
    void prepareTexture(const QSize &padded) override;
    bool showTexture(const QString &path, const MadeTexture &made) override;
    QSizeF quadCorner() const override;

    // The rows of the texture in each band that the thread makes; 0, the program's own
    // (texturebands.h). The tests try others.
    int bandRows = 0;

    // The quad's proportions, from the image (w x h) and its padded texture (w2 x h2).
    float ratio; // w2 / h2
    float uMax;  // w / w2: the largest horizontal texture coordinate the quad uses
    float vMax;  // h / h2: the height of the strip of texture space the quad uses
};

#endif
