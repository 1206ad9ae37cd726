// Prints the media types of the pictures that the toolkit's image plugins read on this
// machine, as a desktop entry's MimeType= lists them: each followed by a semicolon. A type
// whose every format the picture reader refuses is left out.

#include "refusedformats.h"

#include <QCoreApplication>
#include <QImageReader>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    const QCoreApplication application(argc, argv);
    for (const QByteArray &type : QImageReader::supportedMimeTypes()) {
        const QByteArrayList formats = QImageReader::imageFormatsForMimeType(type);
        if (formats.isEmpty() || !std::all_of(formats.begin(), formats.end(), needsAProgram))
            std::printf("%s;", type.constData());
    }
    std::printf("\n");
    return 0;
}
