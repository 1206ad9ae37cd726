#ifndef PICTUREFILE_H
#define PICTUREFILE_H

#include <QImage>
#include <QString>

// A picture file, read safely: every byte of it is parsed by the picture reader, a process
// of its own with limits on memory, time, files and network (pictaquad-reader, beside the
// program). A decoder that crashes, hangs or runs out of memory there ends that process
// only, and the viewer learns why.
struct PictureFile
{
    QImage image;        // upright, in QImage::Format_ARGB32, in sRGB's colours; null when
                         // the file did not load
    QSize fileSize;      // the picture's own size: larger than the image's when it was
                         // scaled down to fit the largest texture, smaller when a vector
                         // picture was drawn larger
    QString failure;     // why it did not load: the end of the "Unable to load" line
    bool incomplete = false; // the decoder warned: the picture is what it could decode
    int readerPeakMiB = 0;   // the reader's peak of resident memory, for the benchmark
};

// Reads the file at path through the picture reader. largestSide is the largest texture
// side that OpenGL takes: a picture whose padded texture would exceed it comes scaled down,
// keeping its proportions, to the largest size whose padded texture does not.
PictureFile readPictureFile(const QString &path, int largestSide);

// How long a decoder may take before it is stopped, in seconds.
extern const int readerTimeLimit;

#endif
