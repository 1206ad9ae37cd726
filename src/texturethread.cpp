#include "texturethread.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>

TextureThread::TextureThread() : cancelled(std::make_shared<std::atomic<bool>>(false))
{
    qRegisterMetaType<MadeTexture>();
}

TextureThread::~TextureThread()
{
    if (!context)
        return;
    cancel();
    // After whatever the thread is doing, which sees that it is cancelled.
    onThread([this] {
        if (ahead.texture)
            glDeleteTextures(1, &ahead.texture);
        glFinish();
        context->doneCurrent();
        thread.quit();
    });
    thread.wait();
}

bool TextureThread::start(QOpenGLContext *viewers)
{
    // A surface must be made on the GUI thread; the context is made here and used there.
    surface = std::make_unique<QOffscreenSurface>();
    surface->setFormat(viewers->format());
    surface->create();
    context = std::make_unique<QOpenGLContext>();
    context->setFormat(viewers->format());
    context->setShareContext(viewers);
    if (!surface->isValid() || !context->create() || !context->shareContext()) {
        context.reset();
        surface.reset();
        return false;
    }
    context->moveToThread(&thread);
    worker.moveToThread(&thread);
    thread.setObjectName("textures");
    thread.start();
    onThread([this] { context->makeCurrent(surface.get()); });
    return true;
}

void TextureThread::onThread(std::function<void()> work)
{
    if (context)
        QMetaObject::invokeMethod(&worker, std::move(work), Qt::QueuedConnection);
    else
        work();
}

void TextureThread::runAndWait(const std::function<void()> &work)
{
    if (context)
        QMetaObject::invokeMethod(&worker, work, Qt::BlockingQueuedConnection);
    else
        work();
}

void TextureThread::cancel()
{
    *cancelled = true;
    cancelled = std::make_shared<std::atomic<bool>>(false);
    ++load;
}

void TextureThread::prepare(const QSize &padded, const std::function<GLuint()> &storage)
{
    if (!context)
        return; // on the GUI thread, the storage waits for the pixels
    onThread([this, padded, storage, load = load] {
        if (ahead.texture)
            glDeleteTextures(1, &ahead.texture);
        ahead = {load, padded, storage()};
    });
}

void TextureThread::make(const QSize &padded, Make make)
{
    onThread([this, padded, make = std::move(make), load = load, cancelled = cancelled]() mutable {
        GLuint storage = 0;
        if (ahead.texture && ahead.load == load && ahead.padded == padded)
            std::swap(storage, ahead.texture);
        if (ahead.texture)
            glDeleteTextures(1, &ahead.texture);
        ahead = {};
        // Without a thread of its own, in the viewer's context, whose texture stays bound.
        GLint bound = 0;
        if (!context)
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        MadeTexture made = make(storage, *cancelled);
        if (!context)
            glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        // A texture that failed, or that no one waits for any more, goes at once.
        if ((*cancelled || !made.failure.isEmpty()) && made.texture) {
            glDeleteTextures(1, &made.texture);
            made.texture = 0;
        }
        QMetaObject::invokeMethod(this, [this, made, load] {
            if (load == this->load) {
                emit this->made(made);
                return;
            }
            if (made.texture)
                onThread([texture = made.texture] { glDeleteTextures(1, &texture); });
        }, Qt::QueuedConnection);
        // The picture's pixels go back here too, with the last copy of them, while the
        // window shows the texture.
        make = nullptr;
    });
}

void TextureThread::deleteTexture(GLuint texture)
{
    onThread([this, texture] {
        if (texture)
            glDeleteTextures(1, &texture);
        // Mesa frees a deleted texture's storage once no context has it bound; here it is
        // bound in none.
        glFlush();
        QMetaObject::invokeMethod(this, [this] { emit givenBack(); }, Qt::QueuedConnection);
    });
}
