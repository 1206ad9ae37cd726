#include "experiments.h"

#include "messages.h"
#include "openglchecks.h"

#include <QGLViewer/qglviewer.h>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <algorithm>
#include <cmath>
#include <limits>

// Each key switches one setting of the lesson, on the picture shown, at once: the values a
// key goes through start from the one that src/imagequadviewer.cpp sets.

static GLint textureParameter(GLenum name)
{
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    return value;
}

// A texel drawn at least two pixels wide, where a filter's blend shows; one drawn smaller than
// its own size, where minification does.
static bool magnified(const ExperimentView &view)
{
    return view.texelsPerPixel <= 0.5;
}

static bool minified(const ExperimentView &view)
{
    return view.texelsPerPixel >= 1.5;
}

static const std::vector<Experiment> table = {
    {Qt::Key_M, "Magnification: nearest shows each texel as a square, linear blends four",
     "GL_TEXTURE_MAG_FILTER", [] { return textureParameter(GL_TEXTURE_MAG_FILTER); },
     [](ExperimentState &, GLint value) {
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, value);
     },
     {{GL_LINEAR, "GL_LINEAR"}, {GL_NEAREST, "GL_NEAREST"}},
     "Look at sharp edges, close: nearest draws each texel as a square, linear blends the four "
     "nearest.",
     [](const ExperimentView &view) {
         return magnified(view) ? nullptr
                                : "Here a texel is smaller than two pixels, so magnification "
                                  "hardly shows: press 1, then zoom in with the wheel until "
                                  "texels are squares.";
     }},

    // Filter names: within a level, then between levels (LINEAR_MIPMAP_LINEAR blends the
    // two nearest levels' linear samples); the lesson's LINEAR and NEAREST use level 0 only.
    {Qt::Key_N, "Minification: mipmaps turn thin lines far off an even grey, level 0 alone "
                "breaks them up; nearest or linear within a level and between two",
     "GL_TEXTURE_MIN_FILTER", [] { return textureParameter(GL_TEXTURE_MIN_FILTER); },
     [](ExperimentState &state, GLint value) {
         state.mipmaps = value != GL_LINEAR && value != GL_NEAREST;
         if (state.mipmaps)
             state.makeMipmaps(); // glGenerateMipmap(GL_TEXTURE_2D)
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, value);
     },
     {{GL_LINEAR, "GL_LINEAR"},
      {GL_LINEAR_MIPMAP_LINEAR, "GL_LINEAR_MIPMAP_LINEAR"},
      {GL_LINEAR_MIPMAP_NEAREST, "GL_LINEAR_MIPMAP_NEAREST"},
      {GL_NEAREST_MIPMAP_LINEAR, "GL_NEAREST_MIPMAP_LINEAR"},
      {GL_NEAREST_MIPMAP_NEAREST, "GL_NEAREST_MIPMAP_NEAREST"},
      {GL_NEAREST, "GL_NEAREST"}},
     "Look at fine detail drawn small, stripes or a far edge: level 0 alone breaks it up and "
     "shimmers as the quad moves, mipmaps blend it even.",
     [](const ExperimentView &view) {
         return minified(view) ? nullptr
                               : "Here the picture is not drawn smaller than its own size, so "
                                 "minification does not show: zoom out with the wheel, or turn "
                                 "the quad away with a drag.";
     }},

    // The border colour is OpenGL's first one, transparent black, but while clamping to it.
    {Qt::Key_W, "Wrapping: past 0 and 1, clamping draws the edge texels out, repeat the texture "
                "again, mirrored repeat it flipped, clamping to the border a colour of its own",
     "GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T", [] { return textureParameter(GL_TEXTURE_WRAP_S); },
     [](ExperimentState &, GLint value) {
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, value);
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, value);
         const GLfloat magenta[4] = {1.0f, 0.0f, 1.0f, 1.0f};
         const GLfloat none[4] = {0.0f, 0.0f, 0.0f, 0.0f};
         glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR,
                          value == GL_CLAMP_TO_BORDER ? magenta : none);
     },
     {{GL_CLAMP_TO_EDGE, "GL_CLAMP_TO_EDGE"},
      {GL_REPEAT, "GL_REPEAT"},
      {GL_MIRRORED_REPEAT, "GL_MIRRORED_REPEAT"},
      {GL_CLAMP_TO_BORDER, "GL_CLAMP_TO_BORDER, GL_TEXTURE_BORDER_COLOR opaque magenta"}},
     "Look past the texture's edges, the dashed outline, where s or t leaves 0 to 1, and at the "
     "picture's left and top edges, where linear filtering reaches past 0.",
     [](const ExperimentView &view) {
         return view.reach >= 2.0f ? nullptr
                                   : "The quad shows no coordinates past 1 now: press U until s "
                                     "runs from 0 to 2.";
     }},

    // The quad's own coordinates stay as draw() gives them; the texture matrix takes them on.
    {Qt::Key_U, "Texture coordinates: the picture's part of the texture, all of it, or all of "
                "it twice across",
     "glTexCoord2f", nullptr,
     [](ExperimentState &state, GLint value) {
         state.reach = float(value);
         state.applyReach();
     },
     {{0, "s from 0 to uMax, t from 1 - vMax to 1"},
      {1, "s from 0 to 1, t from 0 to 1"},
      {2, "s from 0 to 2, t from -1 to 1"}},
     "The solid outline is the picture's part of the texture, the dashed one the texture's edges "
     "at 0 and 1: between them lies the padding, transparent past the copied edge.",
     nullptr},

    {Qt::Key_E, "Edge copies: without them the picture's right and bottom edges blend in the "
                "padding",
     "glTexImage2D", nullptr,
     [](ExperimentState &state, GLint value) {
         state.edgeCopies = value != 0;
         state.upload();
     },
     {{1, "the padding as the lesson made it, with copies of the picture's last column and row"},
      {0, "the padding as the canvas grew, transparent black"}},
     "Look at the picture's right and bottom edges, close: without the copies they blend with "
     "the transparent padding and fade.",
     [](const ExperimentView &view) {
         return magnified(view) || view.reach != 0.0f
                    ? nullptr
                    : "Here a texel is smaller than two pixels: press 1 and zoom in on the "
                      "picture's bottom-right corner, or press U to see the padding.";
     }},

    {Qt::Key_T, "Texture environment: replace shows the texels as they are, modulate lit",
     "GL_TEXTURE_ENV_MODE",
     [] {
         GLint value = 0;
         glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &value);
         return value;
     },
     [](ExperimentState &, GLint value) { glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, value); },
     {{GL_MODULATE, "GL_MODULATE"}, {GL_REPLACE, "GL_REPLACE"}},
     "Look at the quad turned from the light: modulate multiplies the texels by the lit colour, "
     "replace draws them as they are.",
     [](const ExperimentView &view) {
         if (!view.lit)
             return "Unlit (I), modulate multiplies by the current colour, white, and both look "
                    "alike: press I to light the quad again.";
         return view.faceOn ? "Face-on the lit colour is white and both look alike: turn the "
                              "quad with a drag of the mouse."
                            : nullptr;
     }},

    {Qt::Key_I, "Lighting: off, the quad is as bright at every angle, the texels times the "
                "current colour",
     "GL_LIGHTING", [] { return GLint(glIsEnabled(GL_LIGHTING)); },
     [](ExperimentState &, GLint value) {
         if (value)
             glEnable(GL_LIGHTING);
         else
             glDisable(GL_LIGHTING);
     },
     {{GL_TRUE, "enabled"}, {GL_FALSE, "disabled, GL_MODULATE multiplies by the current colour"}},
     "Turn the quad: lit, it darkens as it turns from the light; unlit, it keeps one brightness.",
     [](const ExperimentView &view) {
         return view.faceOn ? "Face-on, lit and unlit look alike: turn the quad with a drag of "
                              "the mouse."
                            : nullptr;
     }},

    // Straight texels go with the blend that multiplies by alpha; the lesson's premultiplied
    // ones with GL_ONE.
    {Qt::Key_B, "Blending: straight alpha darkens a transparent picture's edges, premultiplied "
                "does not",
     "glBlendFunc",
     [] {
         GLint value = 0;
         glGetIntegerv(GL_BLEND_SRC_RGB, &value);
         return value;
     },
     [](ExperimentState &state, GLint value) {
         state.straight = value == GL_SRC_ALPHA;
         state.upload();
         glBlendFunc(GLenum(value), GL_ONE_MINUS_SRC_ALPHA);
     },
     {{GL_ONE, "GL_ONE, GL_ONE_MINUS_SRC_ALPHA, premultiplied texels"},
      {GL_SRC_ALPHA, "GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, straight texels"}},
     "Look at the edges of the picture's transparent parts, close: with straight texels they "
     "get a dark fringe, premultiplied ones blend only the picture's colours.",
     [](const ExperimentView &view) {
         if (!view.transparent)
             return "This picture is opaque, so blending changes nothing here: load one with "
                    "transparent parts, a logo in PNG for instance.";
         return magnified(view) ? nullptr
                                : "Press 1 and zoom in on an edge of its transparent parts.";
     }},

    // Each level tinted by the program, after glGenerateMipmap has made it from level 0.
    {Qt::Key_P, "Mipmap levels: each tinted a colour of its own shows which level the filter "
                "samples where",
     "the mipmap levels", nullptr,
     [](ExperimentState &state, GLint value) {
         state.levelColours = value != 0;
         state.upload();
     },
     {{0, "as glGenerateMipmap made them"},
      {1, "tinted: level 0 red, 1 yellow, 2 green, 3 cyan, 4 blue, 5 magenta, and again"}},
     "Each colour is a level: red where the picture is drawn at its own size or larger, then "
     "yellow, green, cyan, blue as it is drawn half as large, a quarter, an eighth.",
     [](const ExperimentView &view) {
         if (!view.mipmaps)
             return "The minification filter samples level 0 alone, all red: press N for a "
                    "mipmap filter.";
         return minified(view) ? nullptr
                               : "Here the picture is not drawn smaller than its own size, so "
                                 "level 0 is sampled everywhere: zoom out, or turn the quad "
                                 "far away with a drag.";
     }},

    // An extension to OpenGL 1 and 2, core in 4.6; Mesa's software OpenGL has it.
    {Qt::Key_O, "Anisotropic filtering: on a quad turned far from face-on, more samples along "
                "the slant keep the far end sharp",
     "GL_TEXTURE_MAX_ANISOTROPY",
     [] {
         GLfloat value = 1.0f;
         glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &value);
         return GLint(value);
     },
     [](ExperimentState &, GLint value) {
         GLfloat largest = 1.0f;
         glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &largest);
         glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                         std::min(GLfloat(value), largest));
     },
     {{1, "1, one sample as without it"}, {16, "16 samples, or as many as this OpenGL takes"}},
     "Look at the far end of the turned quad: with more samples its detail stays sharp instead "
     "of blurring along the slant; with P, finer levels' colours reach farther.",
     [](const ExperimentView &view) {
         if (view.faceOn)
             return "Face-on a texel shrinks alike both ways and one sample does: turn the quad "
                    "far from face-on with a drag, and look at its far end.";
         return view.mipmaps ? nullptr : "Press N for a mipmap filter: the samples are taken "
                                         "from the mipmaps.";
     },
     [] {
         return QOpenGLContext::currentContext()->hasExtension("GL_EXT_texture_filter_anisotropic")
             || QOpenGLContext::currentContext()->hasExtension("GL_ARB_texture_filter_anisotropic");
     }},
};

const int resetKey = Qt::Key_D;
static const char *const resetTeaches = "Defaults: every experiment back to the lesson's choice";
static const char *const resetShown = "Every experiment back to the lesson's choice";
static const char *const lessonsMark = " (the lesson's)";
static const char *const notOffered = "%1: this OpenGL does not offer it";

const std::vector<Experiment> &experimentTable()
{
    return table;
}

static QSize levelZeroSize()
{
    GLint width = 0;
    GLint height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    return QSize(width, height);
}

// The texture's level 0 as OpenGL holds it: RGBA bytes, the rows bottom-up.
static QImage levelZero()
{
    QImage texels(levelZeroSize(), QImage::Format_RGBA8888);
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

// The lesson's storage is made for level 0 alone, once and for all: for mipmaps, or texels
// of the experiments' own, its texels go onto a texture object that takes them, with its
// parameters, in its place.
static void takeMipmaps()
{
    GLint fixed = GL_FALSE;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_FORMAT, &fixed);
    if (!fixed)
        return;
    const QImage texels = levelZero();
    if (texels.isNull())
        return; // no memory for the copy: level 0 stays alone
    GLint lessons = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &lessons);
    GLuint taking = 0;
    glGenTextures(1, &taking);
    bindInItsPlace(taking);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, texels.width(), texels.height(), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, texels.constBits());
    const GLuint replaced = GLuint(lessons);
    glDeleteTextures(1, &replaced);
}

void ExperimentState::upload()
{
    if (picture.isEmpty())
        return;
    if (lessonTexels.isNull())
        lessonTexels = levelZero();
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
    takeMipmaps();
    glTexImage2D(GL_TEXTURE_2D, 0, 4, texels.width(), texels.height(), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, texels.constBits());
    if (mipmaps || levelColours)
        QOpenGLContext::currentContext()->functions()->glGenerateMipmap(GL_TEXTURE_2D);
    if (levelColours)
        tintLevels();
    if (edgeCopies && !straight && !levelColours)
        lessonTexels = QImage(); // the lesson's own again
}

void ExperimentState::makeMipmaps()
{
    if (picture.isEmpty())
        return;
    // Made again from the lesson's level 0, not from a tinted one.
    if (levelColours) {
        upload();
    } else {
        takeMipmaps();
        QOpenGLContext::currentContext()->functions()->glGenerateMipmap(GL_TEXTURE_2D);
    }
}

// A quarter each texel's colour, three quarters the level's, which shows on any picture;
// the texels are premultiplied, so the level's colour is taken times their alpha.
void ExperimentState::tintLevels() const
{
    static const QRgb colours[] = {qRgb(255, 0, 0),   qRgb(255, 255, 0), qRgb(0, 255, 0),
                                   qRgb(0, 255, 255), qRgb(0, 0, 255),   qRgb(255, 0, 255)};
    for (int level = 0;; ++level) {
        GLint width = 0;
        GLint height = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
        if (width <= 0 || height <= 0)
            return;
        QImage texels(width, height, QImage::Format_RGBA8888);
        if (texels.isNull())
            return;
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.bits());
        const QRgb colour = colours[level % 6];
        const int tint[3] = {qRed(colour), qGreen(colour), qBlue(colour)};
        for (int y = 0; y < height; ++y) {
            uchar *texel = texels.scanLine(y);
            for (int x = 0; x < width; ++x, texel += 4)
                for (int c = 0; c < 3; ++c)
                    texel[c] = uchar((texel[c] + 3 * tint[c] * texel[3] / 255) / 4);
        }
        glTexImage2D(GL_TEXTURE_2D, level, 4, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     texels.constBits());
    }
}

void ExperimentState::applyReach() const
{
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    if (reach != 0.0f) {
        // The quad's s runs from 0 to uMax and its t from 1 - vMax to 1; scaled by reach /
        // uMax and reach / vMax and moved, t ends at 1 still.
        const QSizeF used = pictureShare();
        const float uMax = float(used.width());
        const float vMax = float(used.height());
        glTranslatef(0.0f, reach * (vMax - 1.0f) / vMax + 1.0f - reach, 0.0f);
        glScalef(reach / uMax, reach / vMax, 1.0f);
    }
    glMatrixMode(GL_MODELVIEW);
}

QSizeF ExperimentState::pictureShare() const
{
    const QSize texture = levelZeroSize();
    if (picture.isEmpty() || texture.isEmpty())
        return QSizeF(1.0, 1.0);
    return QSizeF(double(picture.width()) / texture.width(),
                  double(picture.height()) / texture.height());
}

void ExperimentState::pictureUploaded(const QSize &size)
{
    picture = size;
    lessonTexels = QImage();
    seeThrough = -1;
}

bool ExperimentState::transparent()
{
    if (seeThrough < 0) {
        const QImage texels = lessonTexels.isNull() ? levelZero() : lessonTexels;
        const int top = texels.height() - 1; // picture row y is texture row top - y
        seeThrough = 0;
        for (int y = 0; y < std::min(picture.height(), texels.height()) && !seeThrough; ++y) {
            const uchar *texel = texels.constScanLine(top - y);
            for (int x = 0; x < std::min(picture.width(), texels.width()); ++x, texel += 4)
                seeThrough |= texel[3] < 255;
        }
    }
    return seeThrough != 0;
}

Experiments::Experiments(QGLViewer &viewer) : viewer(viewer)
{
    for (const Experiment &experiment : table)
        viewer.setKeyDescription(experiment.key, experiment.teaches);
    viewer.setKeyDescription(resetKey, resetTeaches);
}

// How many texels one pixel of the screen spans at the quad's middle, across or down,
// whichever is more: the quad's units per texel are 2 / the texture's height.
ExperimentView Experiments::view()
{
    const qglviewer::Camera &camera = *viewer.camera();
    // As the camera is now, which may be since the last frame.
    camera.computeProjectionMatrix();
    camera.computeModelViewMatrix();
    const QSize texture = levelZeroSize();
    const double texel = texture.height() > 0 ? 2.0 / texture.height() : 1.0;
    const qglviewer::Vec middle = camera.projectedCoordinatesOf(qglviewer::Vec(0.0, 0.0, 0.0));
    double pixels = std::numeric_limits<double>::max();
    for (const qglviewer::Vec &step : {qglviewer::Vec(texel, 0.0, 0.0), qglviewer::Vec(0.0, texel, 0.0)}) {
        const qglviewer::Vec there = camera.projectedCoordinatesOf(step);
        pixels = std::min(pixels, std::hypot(there.x - middle.x, there.y - middle.y));
    }
    pixels *= viewer.devicePixelRatioF();
    // Face-on within a few degrees.
    const bool faceOn = camera.viewDirection() * qglviewer::Vec(0.0, 0.0, -1.0) > 0.995;
    return {pixels > 0.0 ? 1.0 / pixels : std::numeric_limits<double>::max(), faceOn,
            glIsEnabled(GL_LIGHTING) == GL_TRUE, state.reach, state.transparent(), state.mipmaps};
}

// The lesson's value of each setting first, as init() left it: until the first key, only
// the lesson has set them.
void Experiments::readLessonsChoices()
{
    for (const Experiment &experiment : table) {
        std::vector<GLint> values;
        const bool readable = experiment.read && (!experiment.offered || experiment.offered());
        values.push_back(readable ? experiment.read() : experiment.values.front().value);
        for (const ExperimentValue &other : experiment.values) {
            if (other.value != values.front())
                values.push_back(other.value);
        }
        order.push_back(values);
    }
    chosen.assign(table.size(), 0);
}

void Experiments::choose(std::size_t experiment, std::size_t choice)
{
    chosen[experiment] = choice;
    table[experiment].set(state, order[experiment][choice]);
}

// "GL_TEXTURE_MAG_FILTER: GL_NEAREST", and for the lesson's value, that it is.
QString Experiments::shown(std::size_t experiment) const
{
    const Experiment &row = table[experiment];
    const GLint value = order[experiment][chosen[experiment]];
    const auto named = std::find_if(row.values.begin(), row.values.end(),
                                    [value](const ExperimentValue &v) { return v.value == value; });
    const QString name = named != row.values.end() ? QString(named->name)
                                                   : "0x" + QString::number(value, 16);
    return QString(row.setting) + ": " + name + (chosen[experiment] == 0 ? lessonsMark : "");
}

bool Experiments::keyPressed(int key)
{
    const auto found = std::find_if(table.begin(), table.end(),
                                    [key](const Experiment &row) { return row.key == key; });
    if (found == table.end() && key != resetKey)
        return false;

    // A key press comes with no context current.
    viewer.makeCurrent();
    if (order.empty())
        readLessonsChoices();
    if (found == table.end()) {
        for (std::size_t row = 0; row < table.size(); ++row) {
            if (chosen[row] != 0)
                choose(row, 0);
        }
        showExperiment(viewer, resetShown);
    } else {
        const std::size_t row = std::size_t(found - table.begin());
        if (found->offered && !found->offered()) {
            showExperiment(viewer, QString(notOffered).arg(found->setting));
            return true;
        }
        choose(row, (chosen[row] + 1) % order[row].size());
        const char *unseen = found->unseen ? found->unseen(view()) : nullptr;
        showExperiment(viewer, shown(row),
                       QString(found->lookFor) + (unseen ? QString(" ") + unseen : QString()));
    }
    viewer.update();
    return true;
}

void Experiments::pictureUploaded(const QSize &picture)
{
    state.pictureUploaded(picture);
    for (std::size_t row = 0; row < chosen.size(); ++row) {
        if (chosen[row] != 0)
            choose(row, chosen[row]);
    }
}

// Drawn over the quad in its own plane, the texture's coordinates taken on as the texture
// matrix takes them: s from 0 to reach across, t from 1 - reach to 1 up. Each line twice,
// dark and wide under light and narrow, to show on any picture.
void Experiments::drawOutlines(const QSizeF &corner) const
{
    if (state.reach == 0.0f)
        return;
    const double x = corner.width();
    const double y = corner.height();
    const double reach = state.reach;
    const auto outline = [&](const QSizeF &upTo, bool dashed) {
        const double right = -x + 2.0 * x * upTo.width() / reach;
        const double bottom = y - 2.0 * y * upTo.height() / reach;
        for (const bool light : {false, true}) {
            glLineWidth(light ? 1.0f : 3.0f);
            glColor3f(light ? 1.0f : 0.0f, light ? 1.0f : 0.0f, light ? 1.0f : 0.0f);
            if (dashed && light)
                glEnable(GL_LINE_STIPPLE);
            else
                glDisable(GL_LINE_STIPPLE);
            glBegin(GL_LINE_LOOP);
            glVertex2d(-x, bottom);
            glVertex2d(right, bottom);
            glVertex2d(right, y);
            glVertex2d(-x, y);
            glEnd();
        }
    };
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LINE_BIT);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glLineStipple(4, 0xAAAA);
    outline(state.pictureShare(), false);
    outline(QSizeF(1.0, 1.0), true);
    glPopAttrib();
}
