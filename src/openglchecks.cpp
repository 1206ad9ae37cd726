/*
 * Questions put to OpenGL around a texture upload, answered with a text from Why, or an empty one
 * when all is well. textureRefusal() goes before the upload, clearGlErrors() right before it and
 * uploadFailure() right after, since OpenGL keeps errors until they are read.
 */
#include "openglchecks.h"

#include "messages.h"

#include <QSize>

#include <iterator>

int largestTextureSide()
{
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    return largest;
}

QString textureRefusal(const QSize &padded)
{
    // With a largest side of 16384, 32768 by 1 stops here, while 16384 by 16384 goes on to the
    // proxy.
    const int largest = largestTextureSide();
    if (padded.width() > largest || padded.height() > largest)
        return Why::textureTooLarge(padded, largest);

    // A proxy upload checks everything a real one would, memory included, and stores
    // nothing: a refused texture comes back with a width of 0.
    glTexImage2D(GL_PROXY_TEXTURE_2D, 0, 4, padded.width(), padded.height(), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    // Stays 0 if the query itself fails, which then counts as a refusal.
    GLint taken = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &taken);
    if (taken == 0)
        return Why::textureTooLargeForMemory(padded, largest);
    return QString();
}

void clearGlErrors()
{
    // One call may clear only one of several recorded errors.
    while (glGetError() != GL_NO_ERROR) {
    }
}

QString uploadFailure(const QSize &padded)
{
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        return QString();
    return error == GL_OUT_OF_MEMORY ? Why::glOutOfMemory(padded) : Why::glRefused(padded);
}

void bindInItsPlace(GLuint texture)
{
    // These belong to the texture object, not the binding, so they are read before glBindTexture()
    // switches objects.
    const GLenum parameters[] = {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_WRAP_S,
                                 GL_TEXTURE_WRAP_T};
    GLint values[std::size(parameters)];
    for (std::size_t i = 0; i < std::size(parameters); ++i)
        glGetTexParameteriv(GL_TEXTURE_2D, parameters[i], &values[i]);
    glBindTexture(GL_TEXTURE_2D, texture);
    for (std::size_t i = 0; i < std::size(parameters); ++i)
        glTexParameteri(GL_TEXTURE_2D, parameters[i], values[i]);
}
