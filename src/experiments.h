#ifndef EXPERIMENTS_H
#define EXPERIMENTS_H

#include <QImage>
#include <QSize>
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
    float reach = 0.0f;      // 0: the lesson's texture coordinates; n: s from 0 to n

    // Uploads the lesson's texels again, changed as edgeCopies and straight say.
    void upload();
    void makeMipmaps() const;
    // Sets the texture matrix that takes the quad's coordinates as far as reach says.
    void applyReach() const;
    // Forgets the texels kept from the last picture: a new one is uploaded.
    void pictureUploaded(const QSize &size);

private:
    QImage lessonTexels; // kept while the texels uploaded are not the lesson's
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
struct Experiment
{
    int key;
    const char *teaches;
    const char *setting;
    GLint (*read)();
    void (*set)(ExperimentState &, GLint value);
    std::vector<ExperimentValue> values;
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

private:
    void readLessonsChoices();
    void choose(std::size_t experiment, std::size_t choice);
    QString shown(std::size_t experiment) const;

    QGLViewer &viewer;
    ExperimentState state;
    // For each experiment, the values it goes through, the lesson's first, and the one set.
    std::vector<std::vector<GLint>> order;
    std::vector<std::size_t> chosen;
};

#endif
