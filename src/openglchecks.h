#ifndef OPENGLCHECKS_H
#define OPENGLCHECKS_H

#include <QString>

class QSize;

// What this OpenGL can hold, and what it said of an upload. Each needs the viewer's
// context current.

// The largest side of a texture, GL_MAX_TEXTURE_SIZE.
int largestTextureSide();

// Why this OpenGL would refuse a texture of that size, or nothing when it takes it.
QString textureRefusal(const QSize &padded);

// Forgets the errors of earlier calls, so that the next check sees only what follows.
void clearGlErrors();

// Why the upload just made failed, or nothing when it did not.
QString uploadFailure(const QSize &padded);

#endif
