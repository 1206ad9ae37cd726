// Prints the media types of the pictures that the toolkit's image plugins read on this
// machine, as a desktop entry's MimeType= lists them: each followed by a semicolon.

#include <QCoreApplication>
#include <QImageReader>

#include <cstdio>

int main(int argc, char **argv)
{
    const QCoreApplication application(argc, argv);
    for (const QByteArray &type : QImageReader::supportedMimeTypes())
        std::printf("%s;", type.constData());
    std::printf("\n");
    return 0;
}
