#ifndef PICTUREREAD_H
#define PICTUREREAD_H

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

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
    bool incomplete = false; // the decoder warned, or the file was cut short: the picture
                             // is what came
    int readerPeakMiB = 0;   // the reader's peak of resident memory, for the benchmark
};

// A picture file being read while the event loop goes on: the reader's answer and its
// progress come as signals. A decoder that makes no progress (uses no processor time and
// reads nothing from storage, as the kernel counts them) for readerTimeLimit seconds is
// stopped, and so is one that uses more processor time than a picture of the size announced
// needs, or takes longer than readerCeiling seconds in all; a big picture that decodes takes
// what it needs.
class PictureRead : public QObject
{
    Q_OBJECT

public:
    PictureRead();
    ~PictureRead() override;

    // Starts reading the file at path, after cancelling any read still going. largestSide
    // is the largest texture side that OpenGL takes: a picture whose padded texture would
    // exceed it comes scaled down, keeping its proportions, to the largest size whose padded
    // texture does not. sized() may come first, finished() follows, before start() returns
    // when the file cannot even be opened.
    void start(const QString &path, int largestSide);
    // Ends the read at once: the reader is killed and reaped, and finished() never comes.
    void cancel();
    // From now on a reader for that largest side waits, set up, for the next start(): the
    // first one is launched here, and another once each read has ended.
    void keepReaderReady(int largestSide);
    bool active() const { return reader != nullptr; }
    QString path() const { return readPath; }
    // The size of the file being read, in bytes.
    qint64 fileBytes() const;
    // The share of the file that the decoder has read so far, in percent; -1 when it
    // cannot be known.
    int percentRead() const;
    // Once finished() has come: the picture, or why there is none.
    PictureFile takePicture() { return std::move(picture); }

signals:
    // The size that the pixels will come in, as the file's header claims it, before the
    // reader decodes them: within the largest side, but a hint, which the file may belie.
    void sizeKnown(const QSize &size);
    void progressed(int percent);
    void finished();

private:
    struct Reader;
    void receive();
    void tick();
    void finish(PictureFile result);
    void replaceSpare();

    std::unique_ptr<Reader> reader;
    std::unique_ptr<Reader> spare; // launched ahead, waiting for its picture
    int readySide = 0;             // the largest side that spares are launched for
    QString readPath;
    PictureFile picture;
    QTimer clock;
    int percentShown = -1;
};

// Reads the file at path as PictureRead does, running the event loop until it is read: for
// the tests and the benchmark, where a load must be over before they look.
PictureFile readPictureFile(const QString &path, int largestSide);

// How long a decoder may go without progress before it is stopped, in seconds; the tests
// that wait for it shorten it.
extern int readerTimeLimit;
// How long a decoder may take in all, however it progresses, in seconds; the tests that
// wait for it shorten it.
extern int readerCeiling;

#endif
