#ifndef TEXTURETHREAD_H
#define TEXTURETHREAD_H

#include <QObject>
#include <QSize>
#include <QString>
#include <QThread>
#include <qopengl.h>

#include <atomic>
#include <functional>
#include <memory>

class QOffscreenSurface;
class QOpenGLContext;

// A texture made on the texture's thread: its object, or why there is none.
struct MadeTexture
{
    GLuint texture = 0;
    QSize picture; // the picture's own size, at the texture's top-left
    QSize padded;  // the texture's
    QString failure;
};
Q_DECLARE_METATYPE(MadeTexture)

// Where the viewer's textures are made: a thread of its own, with an OpenGL context shared
// with the viewer's, so that a texture made there is the viewer's to bind and draw, and the
// window goes on meanwhile. One texture is made at a time.
class TextureThread : public QObject
{
    Q_OBJECT

public:
    // Runs on the thread, with its context current: makes a texture on storage, a texture
    // object made ahead for this size (0 for none), unless cancelled comes true.
    using Make = std::function<MadeTexture(GLuint storage, const std::atomic<bool> &cancelled)>;

    TextureThread();
    // Cancels what is being made, deletes what the thread made and did not hand over, and
    // ends the thread.
    ~TextureThread() override;

    // Starts the thread with a context shared with the viewer's, on the GUI thread; false
    // when OpenGL shares none, and then textures are made on the GUI thread, in the
    // viewer's context, which must be current at each make().
    bool start(QOpenGLContext *viewers);
    // For the next make() of a texture of that size: storage() makes its texture object
    // meanwhile.
    void prepare(const QSize &padded, const std::function<GLuint()> &storage);
    // Makes a texture of that size; made() follows, unless cancel() comes first.
    void make(const QSize &padded, Make make);
    // Drops the texture being made and any storage made ahead.
    void cancel();
    // Deletes the texture on the thread, where its memory goes back; givenBack() follows.
    void deleteTexture(GLuint texture);
    // Runs work on the thread, with its context current, and waits for it: for the tests.
    void runAndWait(const std::function<void()> &work);

signals:
    void made(const MadeTexture &texture);
    void givenBack();

private:
    // Runs work on the thread, after what was asked before it.
    void onThread(std::function<void()> work);

    QThread thread;
    QObject worker; // lives on the thread
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLContext> context;
    // Counts the loads: a texture made for an earlier one is deleted, not handed over.
    quint64 load = 0;
    std::shared_ptr<std::atomic<bool>> cancelled;
    // The thread's own: storage made ahead, and for which load and size.
    struct Ahead
    {
        quint64 load = 0;
        QSize padded;
        GLuint texture = 0;
    } ahead;
};

#endif
