#ifndef OPENGLCHECKS_H
#define OPENGLCHECKS_H

#include <QString>
#include <qopengl.h>

class QSize;

// What this OpenGL can hold, what it said of an upload, and what a new texture object takes
// from the one it replaces. Each needs the viewer's context current.

// The largest side of a texture, GL_MAX_TEXTURE_SIZE.
int largestTextureSide();

// Why this OpenGL would refuse a texture of that size, or nothing when it takes it.
QString textureRefusal(const QSize &padded);

// Forgets the errors of earlier calls, so that the next check sees only what follows.
void clearGlErrors();

// Why the upload just made failed, or nothing when it did not.
QString uploadFailure(const QSize &padded);

// Binds texture as the 2D texture in place of the one bound, with its filters and wrapping:
// those that init() set, and that the experiments' keys may have changed since.
void bindInItsPlace(GLuint texture);

#endif
