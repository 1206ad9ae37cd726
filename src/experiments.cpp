#include "experiments.h"

#include "messages.h"
#include "openglchecks.h"

#include <QGLViewer/qglviewer.h>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <algorithm>

// Each key switches one setting of the lesson, on the picture shown, at once: the values a
// key goes through start from the one that src/imagequadviewer.cpp sets.

static GLint textureParameter(GLenum name)
{
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    return value;
}

static const std::vector<Experiment> table = {
    {Qt::Key_M, "Magnification: nearest shows each texel as a square, linear blends four",
     "GL_TEXTURE_MAG_FILTER", [] { return textureParameter(GL_TEXTURE_MAG_FILTER); },
     [](ExperimentState &, GLint value) {
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, value);
     },
     {{GL_LINEAR, "GL_LINEAR"}, {GL_NEAREST, "GL_NEAREST"}}},

    {Qt::Key_N, "Minification: mipmaps turn thin lines far off an even grey, level 0 alone "
                "breaks them up",
     "GL_TEXTURE_MIN_FILTER", [] { return textureParameter(GL_TEXTURE_MIN_FILTER); },
     [](ExperimentState &state, GLint value) {
         state.mipmaps = value != GL_LINEAR && value != GL_NEAREST;
         if (state.mipmaps)
             state.makeMipmaps(); // glGenerateMipmap(GL_TEXTURE_2D)
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, value);
     },
     {{GL_LINEAR, "GL_LINEAR"}, {GL_LINEAR_MIPMAP_LINEAR, "GL_LINEAR_MIPMAP_LINEAR"}}},

    {Qt::Key_W, "Wrapping: repeat shows the texture again past 0 and 1, clamping its edge texels",
     "GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T", [] { return textureParameter(GL_TEXTURE_WRAP_S); },
     [](ExperimentState &, GLint value) {
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, value);
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, value);
     },
     {{GL_CLAMP_TO_EDGE, "GL_CLAMP_TO_EDGE"}, {GL_REPEAT, "GL_REPEAT"}}},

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
      {2, "s from 0 to 2, t from -1 to 1"}}},

    {Qt::Key_E, "Edge copies: without them the picture's right and bottom edges blend in the "
                "padding",
     "glTexSubImage2D", nullptr,
     [](ExperimentState &state, GLint value) {
         state.edgeCopies = value != 0;
         state.upload();
     },
     {{1, "the padding as the lesson made it, with copies of the picture's last column and row"},
      {0, "the padding as the canvas grew, transparent black"}}},

    {Qt::Key_T, "Texture environment: replace shows the texels as they are, modulate lit",
     "GL_TEXTURE_ENV_MODE",
     [] {
         GLint value = 0;
         glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &value);
         return value;
     },
     [](ExperimentState &, GLint value) { glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, value); },
     {{GL_MODULATE, "GL_MODULATE"}, {GL_REPLACE, "GL_REPLACE"}}},

    {Qt::Key_I, "Lighting: off, the quad is as bright at every angle, the texels times the "
                "current colour",
     "GL_LIGHTING", [] { return GLint(glIsEnabled(GL_LIGHTING)); },
     [](ExperimentState &, GLint value) {
         if (value)
             glEnable(GL_LIGHTING);
         else
             glDisable(GL_LIGHTING);
     },
     {{GL_TRUE, "enabled"}, {GL_FALSE, "disabled, GL_MODULATE multiplies by the current colour"}}},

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
      {GL_SRC_ALPHA, "GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, straight texels"}}},
};

const int resetKey = Qt::Key_D;
static const char *const resetTeaches = "Defaults: every experiment back to the lesson's choice";
static const char *const resetShown = "Every experiment back to the lesson's choice";
static const char *const lessonsMark = " (the lesson's)";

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
    if (width < texels.width()) {
        for (int y = 0; y <= std::min(height, top); ++y)
            reinterpret_cast<quint32 *>(texels.scanLine(top - y))[width] = 0;
    }
    if (height < texels.height()) {
        quint32 *row = reinterpret_cast<quint32 *>(texels.scanLine(top - height));
        std::fill_n(row, std::min(width + 1, texels.width()), 0u);
    }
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
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texels.width(), texels.height(), GL_RGBA,
                    GL_UNSIGNED_BYTE, texels.constBits());
    if (mipmaps)
        makeMipmaps();
    if (edgeCopies && !straight)
        lessonTexels = QImage(); // the lesson's own again
}

// The lesson's storage is made for level 0 alone, once and for all: for mipmaps its texels
// go onto a texture object that takes them, with its parameters, in its place.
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

void ExperimentState::makeMipmaps() const
{
    if (picture.isEmpty())
        return;
    takeMipmaps();
    QOpenGLContext::currentContext()->functions()->glGenerateMipmap(GL_TEXTURE_2D);
}

void ExperimentState::applyReach() const
{
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    if (reach != 0.0f) {
        // The quad's s runs from 0 to uMax and its t from 1 - vMax to 1; scaled by reach /
        // uMax and reach / vMax and moved, t ends at 1 still.
        GLint width = 0;
        GLint height = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        const bool known = !picture.isEmpty() && width > 0 && height > 0;
        const float uMax = known ? float(picture.width()) / float(width) : 1.0f;
        const float vMax = known ? float(picture.height()) / float(height) : 1.0f;
        glTranslatef(0.0f, reach * (vMax - 1.0f) / vMax + 1.0f - reach, 0.0f);
        glScalef(reach / uMax, reach / vMax, 1.0f);
    }
    glMatrixMode(GL_MODELVIEW);
}

void ExperimentState::pictureUploaded(const QSize &size)
{
    picture = size;
    lessonTexels = QImage();
}

Experiments::Experiments(QGLViewer &viewer) : viewer(viewer)
{
    for (const Experiment &experiment : table)
        viewer.setKeyDescription(experiment.key, experiment.teaches);
    viewer.setKeyDescription(resetKey, resetTeaches);
}

// The lesson's value of each setting first, as init() left it: until the first key, only
// the lesson has set them.
void Experiments::readLessonsChoices()
{
    for (const Experiment &experiment : table) {
        std::vector<GLint> values;
        values.push_back(experiment.read ? experiment.read() : experiment.values.front().value);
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
        choose(row, (chosen[row] + 1) % order[row].size());
        showExperiment(viewer, shown(row));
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
