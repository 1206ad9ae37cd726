#ifndef REFUSEDFORMATS_H
#define REFUSEDFORMATS_H

#include <QByteArrayList>

// The formats whose decoder hands the file to another program (PostScript's, to
// Ghostscript), which the picture reader may not run: it refuses every such file, and the
// program offers them nowhere.
inline bool needsAProgram(const QByteArray &format)
{
    static const QByteArrayList formats{"eps", "epsf", "epsi", "ps"};
    return formats.contains(format);
}

#endif
