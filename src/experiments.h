#ifndef EXPERIMENTS_H
#define EXPERIMENTS_H

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <qopengl.h>

#include <vector>

class QGLViewer;

// What the experiments work on besides OpenGL's own state: the texels the lesson uploaded,
// made again from the ones OpenGL holds, and how far the quad's texture coordinates are
// taken. Each call needs the viewer's context current.
struct ExperimentState
{
    QSize picture;           // the picture's own size, at the top-left of the texture
    bool edgeCopies = true;  // the padding as the lesson uploaded it
    bool straight = false;   // the texels divided by their alpha again
    bool mipmaps = false;
    bool levelColours = false; // each mipmap level tinted a colour of its own
    float reach = 0.0f;      // 0: the lesson's texture coordinates; n: s from 0 to n

    // Uploads the lesson's texels again, changed as edgeCopies, straight and levelColours
    // say.
    void upload();
    // Makes the mipmaps from level 0, and tints them where levelColours says.
    void makeMipmaps();
    // Sets the texture matrix that takes the quad's coordinates as far as reach says.
    void applyReach() const;
    // The share of the texture's width and height that the picture takes: uMax and vMax.
    QSizeF pictureShare() const;
    // Forgets the texels kept from the last picture: a new one is uploaded.
    void pictureUploaded(const QSize &size);
    // Whether any of the picture's texels is less than opaque.
    bool transparent();

private:
    void tintLevels() const;

    QImage lessonTexels; // kept while the texels uploaded are not the lesson's
    int seeThrough = -1; // transparent(), once known for this picture
};

// What the view shows, for a key to say where its change cannot show.
struct ExperimentView
{
    double texelsPerPixel; // at the quad's middle: above 1 minified, below 1 magnified
    bool faceOn;
    bool lit;
    float reach;          // as ExperimentState's
    bool transparent;     // the picture has transparent parts
    bool mipmaps;         // the minification filter samples the mipmaps
};

// One value that a key's setting may take, and its name in the message line.
struct ExperimentValue
{
    GLint value;
    const char *name;
};

// A key that switches one setting of the lesson, what trying it teaches, and the values it
// goes through. The lesson's own value comes first: read back from OpenGL where read is
// given, as init() left it, so that an edit of init() is what the key starts from and what
// the reset key puts back; else the first of values.
// lookFor says what changes and where to look; unseen, when the view cannot show that, says
// how to see it, else gives nothing. An experiment that not every OpenGL offers says whether
// this one does.
struct Experiment
{
    int key;
    const char *teaches;
    const char *setting;
    GLint (*read)();
    void (*set)(ExperimentState &, GLint value);
    std::vector<ExperimentValue> values;
    const char *lookFor;
    const char *(*unseen)(const ExperimentView &view);
    bool (*offered)() = nullptr;
};

// Every experiment, and the key that puts them all back to the lesson's choices.
const std::vector<Experiment> &experimentTable();
extern const int resetKey;

// The experiments on the viewer's picture: a key switches one setting at once, on the
// picture shown, and says in the message line what it set.
class Experiments
{
public:
    // Lists every key in the help window's Keyboard tab.
    explicit Experiments(QGLViewer &viewer);

    // Whether the key was an experiment's.
    bool keyPressed(int key);
    // After each picture's upload: the choices made still hold for the new one.
    void pictureUploaded(const QSize &picture);
    // While the quad shows more of the texture than the picture, outlines of the picture's
    // part and of the texture's edges, over the quad that ends at corner.
    void drawOutlines(const QSizeF &corner) const;

private:
    void readLessonsChoices();
    void choose(std::size_t experiment, std::size_t choice);
    QString shown(std::size_t experiment) const;
    ExperimentView view();

    QGLViewer &viewer;
    ExperimentState state;
    // For each experiment, the values it goes through, the lesson's first, and the one set.
    std::vector<std::vector<GLint>> order;
    std::vector<std::size_t> chosen;
};

#endif
