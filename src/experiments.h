#ifndef EXPERIMENTS_H
#define EXPERIMENTS_H

#include <QImage>
#include <QSize>

#include <utility>
#include <vector>

class QGLViewer;

// What the calls of a choice work on besides OpenGL's own state: the texels the lesson
// uploaded, made again from the ones the viewer holds, and how far the quad's texture
// coordinates reach. Each needs the viewer's context current.
struct Texture
{
    QSize picture;        // the picture's own size, at the top-left of the texture
    bool edgeCopies = true;
    bool straight = false; // the lesson premultiplies its texels by their alpha
    bool mipmaps = false;
    float reach = 0.0f;   // 0: the picture's part of the texture; n: s from 0 to n

    // Uploads the lesson's texels again, changed as edgeCopies and straight say.
    void upload();
    void makeMipmaps() const;
    // Forgets the texels kept from the last picture: a new one is uploaded.
    void pictureUploaded(const QSize &size);

private:
    QImage lessonTexels; // kept while the texels uploaded are not the lesson's
};

// One choice of the lesson: what the message line says, and its calls.
struct Choice
{
    const char *shown;
    void (*calls)(Texture &);
};

// A key that switches one choice of the lesson, what trying it teaches, and its choices, the
// lesson's own first.
struct Experiment
{
    int key;
    const char *teaches;
    std::vector<Choice> choices;
};

// Every experiment, and the key that puts them all back to the lesson's choices.
const std::vector<Experiment> &experimentTable();
extern const int resetKey;

// The experiments on the viewer's picture: a key switches one choice at once, on the picture
// shown, and says in the message line what it set.
class Experiments
{
public:
    // Lists every key in the help window's Keyboard tab.
    explicit Experiments(QGLViewer &viewer);

    // Whether the key was an experiment's.
    bool keyPressed(int key);
    // After each picture's upload: the choices made still hold for the new one.
    void pictureUploaded(const QSize &picture);
    // The largest texture coordinates that the quad's draw() uses.
    std::pair<float, float> textureReach(float uMax, float vMax) const;

private:
    void choose(std::size_t experiment, std::size_t choice);

    QGLViewer &viewer;
    Texture texture;
    std::vector<std::size_t> chosen; // for each experiment, its choice
};

#endif
