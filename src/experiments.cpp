/*
 * Switches OpenGL state and texture contents by key while a picture is shown, so that a choice can
 * be compared with the lesson's own. A static table pairs keys with lambdas; keyPressed() finds
 * the row, makes the context current and lets choose() run the next lambda. Lambdas that need
 * other texels set a flag in the shared Texture and call upload(), which rebuilds level 0 from the
 * lesson's texels. After a new picture, pictureUploaded() runs the changed choices again, and
 * textureReach() gives draw() its coordinate limits.
 */
#include "experiments.h"

#include "messages.h"

#include <QGLViewer/qglviewer.h>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <algorithm>

// Each key switches one choice of the lesson; its first choice is the one that
// src/imagequadviewer.cpp makes, and the other the one that the README's "Change one line"
// tries. Each choice's calls act on the picture shown, at once.
static const std::vector<Experiment> table = {
    {Qt::Key_M, "Magnification: nearest shows each texel as a square, linear blends four",
     {{"GL_TEXTURE_MAG_FILTER: GL_LINEAR",
       [](Texture &) { glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR); }},
      {"GL_TEXTURE_MAG_FILTER: GL_NEAREST",
       [](Texture &) { glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST); }}}},

    {Qt::Key_N, "Minification: mipmaps turn thin lines far off an even grey, level 0 alone "
                "breaks them up",
     {{"GL_TEXTURE_MIN_FILTER: GL_LINEAR",
       [](Texture &texture) {
           texture.mipmaps = false;
           glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
       }},
      {"GL_TEXTURE_MIN_FILTER: GL_LINEAR_MIPMAP_LINEAR",
       [](Texture &texture) {
           // The flag makes later uploads rebuild the smaller levels too, which would otherwise
           // keep the old texels.
           texture.mipmaps = true;
           texture.makeMipmaps(); // glGenerateMipmap(GL_TEXTURE_2D)
           glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
       }}}},

    {Qt::Key_W, "Wrapping: repeat shows the texture again past 0 and 1, clamping its edge texels",
     {{"GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T: GL_CLAMP_TO_EDGE",
       [](Texture &) {
           glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
           glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
       }},
      {"GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T: GL_REPEAT",
       [](Texture &) {
           glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
           glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
       }}}},

    // draw() asks textureReach() for the largest coordinates.
    {Qt::Key_U, "Texture coordinates: the picture's part of the texture, all of it, or all of "
                "it twice across",
     {{"glTexCoord2f: s from 0 to uMax, t from 1 - vMax to 1",
       [](Texture &texture) { texture.reach = 0.0f; }},
      {"glTexCoord2f: s from 0 to 1, t from 0 to 1",
       [](Texture &texture) { texture.reach = 1.0f; }},
      {"glTexCoord2f: s from 0 to 2, t from -1 to 1",
       [](Texture &texture) { texture.reach = 2.0f; }}}},

    {Qt::Key_E, "Edge copies: without them the picture's right and bottom edges blend in the "
                "padding",
     {{"glTexImage2D: the padding with copies of the picture's last column and row",
       [](Texture &texture) {
           // Set before the call, since upload() reads it; straight stays as it was, so this
           // choice combines with the B key's.
           texture.edgeCopies = true;
           texture.upload();
       }},
      {"glTexImage2D: the padding as the canvas grew, transparent black",
       [](Texture &texture) {
           texture.edgeCopies = false;
           texture.upload();
       }}}},

    {Qt::Key_T, "Texture environment: replace shows the texels as they are, modulate lit",
     {{"GL_TEXTURE_ENV_MODE: GL_MODULATE",
       [](Texture &) { glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE); }},
      {"GL_TEXTURE_ENV_MODE: GL_REPLACE",
       [](Texture &) { glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE); }}}},

    {Qt::Key_I, "Lighting: off, the quad is as bright at every angle, the texels times the "
                "current colour",
     {{"GL_LIGHTING: enabled", [](Texture &) { glEnable(GL_LIGHTING); }},
      {"GL_LIGHTING: disabled, GL_MODULATE multiplies by the current colour",
       [](Texture &) { glDisable(GL_LIGHTING); }}}},

    {Qt::Key_B, "Blending: straight alpha darkens a transparent picture's edges, premultiplied "
                "does not",
     {{"glBlendFunc: GL_ONE, GL_ONE_MINUS_SRC_ALPHA, premultiplied texels",
       [](Texture &texture) {
           // Texels and blend function change together. A white texel of alpha 128 adds 128 either
           // way: stored as 128 under GL_ONE, or as 255 under GL_SRC_ALPHA, 255 * 128 / 255.
           texture.straight = false;
           texture.upload();
           glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
       }},
      {"glBlendFunc: GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, straight texels",
       [](Texture &texture) {
           texture.straight = true;
           texture.upload();
           glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
       }}}},
};

// A const at file level is private to its file by default; the header's extern declaration gives
// this one external linkage.
const int resetKey = Qt::Key_D;
static const char *const resetTeaches = "Defaults: every experiment back to the lesson's choice";
static const char *const resetShown = "Every experiment back to the lesson's choice";

const std::vector<Experiment> &experimentTable()
{
    return table;
}

// The texture's level 0 as OpenGL holds it: RGBA bytes, the rows bottom-up.
static QImage levelZero()
{
    GLint width = 0;
    GLint height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    // At four bytes a texel the scan lines have no gaps, so glGetTexImage can fill the image in
    // one call.
    QImage texels(width, height, QImage::Format_RGBA8888);
    if (!texels.isNull())
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.bits());
    return texels;
}

// Puts back the transparent black that growing the canvas left next to the picture, where
// the lesson copied the picture's last column and row.
static void clearEdgeCopies(QImage &texels, const QSize &picture)
{
    const int width = picture.width();
    const int height = picture.height();
    const int top = texels.height() - 1; // picture row y is texture row top - y
    // The loop goes one row past the picture to take in the corner, unless the texture ends there.
    // For a 100 x 50 picture in a 128 x 64 texture, it clears column 100 in texture rows 63 down
    // to 13; the second step clears columns 0 to 100 of row 13.
    if (width < texels.width()) {
        for (int y = 0; y <= std::min(height, top); ++y)
            reinterpret_cast<quint32 *>(texels.scanLine(top - y))[width] = 0;
    }
    if (height < texels.height()) {
        quint32 *row = reinterpret_cast<quint32 *>(texels.scanLine(top - height));
        std::fill_n(row, std::min(width + 1, texels.width()), 0u);
    }
}

void Texture::upload()
{
    if (picture.isEmpty())
        return;
    // Null means that the texture still holds the lesson's texels. They are read before the first
    // change, because cleared copies and divided colours could not be recovered from a changed
    // texture.
    if (lessonTexels.isNull())
        lessonTexels = levelZero();
    // The copy shares its pixels until clearEdgeCopies() writes to it; QImage then detaches, and
    // lessonTexels stays as read.
    QImage texels = lessonTexels;
    if (!edgeCopies)
        clearEdgeCopies(texels, picture);
    // Divided by their alpha again; a transparent texel keeps no colour to give back.
    if (straight)
        texels = QImage(texels.constBits(), texels.width(), texels.height(),
                        texels.bytesPerLine(), QImage::Format_RGBA8888_Premultiplied)
                     .convertToFormat(QImage::Format_RGBA8888);
    if (texels.isNull())
        return; // no memory for the copy: the texture keeps the texels it has
    glTexImage2D(GL_TEXTURE_2D, 0, 4, texels.width(), texels.height(), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, texels.constBits());
    // The upload replaced level 0 alone.
    if (mipmaps)
        makeMipmaps();
    if (edgeCopies && !straight)
        lessonTexels = QImage(); // the lesson's own again
}

void Texture::makeMipmaps() const
{
    // Without a current context currentContext() returns null, so callers make one current first.
    if (!picture.isEmpty())
        QOpenGLContext::currentContext()->functions()->glGenerateMipmap(GL_TEXTURE_2D);
}

void Texture::pictureUploaded(const QSize &size)
{
    picture = size;
    // Kept, these would make the next upload() put the previous picture back.
    lessonTexels = QImage();
}

// Zeros match Texture's defaults, so no OpenGL call is needed here.
Experiments::Experiments(QGLViewer &viewer) : viewer(viewer), chosen(table.size(), 0)
{
    for (const Experiment &experiment : table)
        viewer.setKeyDescription(experiment.key, experiment.teaches);
    viewer.setKeyDescription(resetKey, resetTeaches);
}

void Experiments::choose(std::size_t experiment, std::size_t choice)
{
    // Neither index is checked: callers take them from the table's own sizes.
    chosen[experiment] = choice;
    table[experiment].choices[choice].calls(texture);
}

bool Experiments::keyPressed(int key)
{
    const auto found = std::find_if(table.begin(), table.end(),
                                    [key](const Experiment &row) { return row.key == key; });
    if (found == table.end() && key != resetKey)
        return false;

    // A key press comes with no context current.
    viewer.makeCurrent();
    if (found == table.end()) {
        for (std::size_t row = 0; row < table.size(); ++row) {
            // Rows already at their first choice are skipped, which spares needless uploads.
            if (chosen[row] != 0)
                choose(row, 0);
        }
        showExperiment(viewer, resetShown);
    } else {
        const std::size_t row = found - table.begin();
        // The remainder wraps round: with the U key's three choices, 0 goes to 1, 1 to 2, and 2 to
        // (2 + 1) % 3 = 0.
        choose(row, (chosen[row] + 1) % found->choices.size());
        showExperiment(viewer, found->choices[chosen[row]].shown);
    }
    viewer.update();
    return true;
}

void Experiments::pictureUploaded(const QSize &picture)
{
    texture.pictureUploaded(picture);
    // The new upload brought the lesson's texels, so changed rows must run again; the flags in
    // texture outlast the picture.
    for (std::size_t row = 0; row < table.size(); ++row) {
        if (chosen[row] != 0)
            choose(row, chosen[row]);
    }
}

std::pair<float, float> Experiments::textureReach(float uMax, float vMax) const
{
    // A reach of 2 makes draw() run s from 0 to 2 and t from 1 - 2 = -1 to 1.
    if (texture.reach == 0.0f)
        return {uMax, vMax};
    return {texture.reach, texture.reach};
}
