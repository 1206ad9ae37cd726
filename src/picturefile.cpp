#include "picturefile.h"

#include "messages.h"
#include "readerlaunch.h"
#include "readerreply.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using ReaderReply::Outcome;

const int readerTimeLimit = 10;

namespace {

// The reader's end of the conversation: its process and the pipe it answers through.
class Reader
{
public:
    Reader(int file, const QString &suffix, int largestSide);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool started() const { return process > 0; }
    // Fills the buffer from the pipe; false at its end, or when time is up.
    bool receive(void *buffer, size_t size);
    // True when nothing follows what was received.
    bool atEnd();
    // Why the reader ended without a complete answer: it was stopped, or it died.
    QString whyItEnded();

    // The picture's pixels, as the reader left them in the shared memory; a null image
    // when it holds anything but exactly that size's pixels.
    QImage pixels(const QSize &size);

private:
    pid_t process = -1;
    int pipe = -1;
    int shared = -1;
    bool outOfTime = false;
    QDeadlineTimer deadline{readerTimeLimit * 1000};
};

Reader::Reader(int file, const QString &suffix, int largestSide)
{
    int ends[2];
    shared = memfd_create("pictaquad-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (shared < 0 || pipe2(ends, O_CLOEXEC) != 0)
        return;
    process = launchReader(file, suffix, largestSide, ends[1], shared).pid;
    close(ends[1]);
    pipe = ends[0];
}

Reader::~Reader()
{
    if (pipe >= 0)
        close(pipe);
    if (shared >= 0)
        close(shared);
    if (process > 0) {
        kill(process, SIGKILL);
        waitpid(process, nullptr, 0);
    }
}

bool Reader::receive(void *buffer, size_t size)
{
    char *bytes = static_cast<char *>(buffer);
    while (size > 0) {
        pollfd ready{pipe, POLLIN, 0};
        const int waited = poll(&ready, 1, int(deadline.remainingTime()));
        if (waited == 0) {
            outOfTime = true;
            return false;
        }
        if (waited < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        const ssize_t got = read(pipe, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

QImage Reader::pixels(const QSize &size)
{
    // Its size fixed first: memory shrunk under a mapping would end the viewer on reading.
    const qint64 bytes = 4 * qint64(size.width()) * qint64(size.height());
    struct stat status;
    if (fcntl(shared, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0
        || fstat(shared, &status) != 0 || status.st_size != bytes)
        return QImage();
    // Mapped whole at once: far cheaper than a fault for each page on the first read.
    void *mapped = mmap(nullptr, size_t(bytes), PROT_READ, MAP_PRIVATE | MAP_POPULATE, shared, 0);
    if (mapped == MAP_FAILED)
        return QImage();
    struct Mapping
    {
        void *address;
        size_t bytes;
    };
    const auto unmap = [](void *mapping) {
        const auto *pixels = static_cast<Mapping *>(mapping);
        munmap(pixels->address, pixels->bytes);
        delete pixels;
    };
    return QImage(static_cast<const uchar *>(mapped), size.width(), size.height(),
                  4 * size.width(), QImage::Format_ARGB32, unmap,
                  new Mapping{mapped, size_t(bytes)});
}

bool Reader::atEnd()
{
    char more;
    return !receive(&more, 1) && !outOfTime;
}

QString Reader::whyItEnded()
{
    if (!outOfTime) {
        int status = 0;
        const pid_t ended = waitpid(process, &status, 0);
        process = -1;
        // Its limit on processor time ends a decoder that spins on; bubblewrap hands on
        // the signal as 128 + its number.
        if (ended > 0 && ((WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
                          || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGXCPU)))
            outOfTime = true;
    }
    return outOfTime ? Why::tookTooLong(readerTimeLimit) : Why::crashed;
}

QString reason(Outcome outcome, const QSize &fileSize)
{
    switch (outcome) {
    case Outcome::NoSuchFile:
        return Why::noSuchFile;
    case Outcome::Unreadable:
        return Why::unreadable;
    case Outcome::NotAFile:
        return Why::notAFile;
    case Outcome::Empty:
        return Why::empty;
    case Outcome::Damaged:
        return Why::damaged;
    case Outcome::Unsupported:
        return Why::unsupported;
    case Outcome::OutOfMemory:
        return Why::outOfReaderMemory;
    case Outcome::NeedsProgram:
        return Why::needsProgram;
    case Outcome::TooLarge:
        return Why::tooLargeToDecode(fileSize);
    case Outcome::Picture:
        break;
    }
    return Why::malformedReply;
}

// The file opened for the reader, or -1 with why it cannot be. Without waiting: a named
// pipe would block an opening for reading until a writer came.
int openPicture(const QString &path, QString &why)
{
    const int file = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) {
        why = errno == ENOENT || errno == ENOTDIR ? Why::noSuchFile : Why::unreadable;
        return -1;
    }
    struct stat status;
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode))
        why = Why::notAFile;
    else if (status.st_size == 0)
        why = Why::empty;
    else
        return file;
    close(file);
    return -1;
}

PictureFile failed(const QString &why)
{
    PictureFile picture;
    picture.failure = why;
    return picture;
}

} // namespace

PictureFile readPictureFile(const QString &path, int largestSide)
{
    QString why;
    const int file = openPicture(path, why);
    if (file < 0)
        return failed(why);
    Reader reader(file, QFileInfo(path).suffix().toLower(), largestSide);
    close(file);
    if (!reader.started())
        return failed(Why::readerMissing);

    ReaderReply::Header header;
    if (!reader.receive(&header, sizeof header))
        return failed(reader.whyItEnded());
    if (std::memcmp(header.magic, ReaderReply::magic, sizeof header.magic) != 0)
        return failed(Why::malformedReply);

    // Checked before it is trusted: a size within what OpenGL takes, nothing after the
    // header, and exactly the pixels announced.
    const QSize fileSize(header.fileWidth, header.fileHeight);
    const auto outcome = Outcome(header.outcome);
    if (outcome != Outcome::Picture) {
        const bool sized = outcome != Outcome::TooLarge || (fileSize.width() > 0
                                                            && fileSize.height() > 0);
        return failed(sized ? reason(outcome, fileSize) : Why::malformedReply);
    }
    const QSize size(header.width, header.height);
    if (size.width() < 1 || size.height() < 1 || size.width() > largestSide
        || size.height() > largestSide || fileSize.width() < 1 || fileSize.height() < 1)
        return failed(Why::malformedReply);

    // The reader has written its last pixel once its pipe has closed.
    if (!reader.atEnd())
        return failed(Why::malformedReply);
    PictureFile picture;
    picture.image = reader.pixels(size);
    if (picture.image.isNull())
        return failed(Why::malformedReply);
    picture.fileSize = fileSize;
    picture.incomplete = header.flags & ReaderReply::Incomplete;
    picture.readerPeakMiB = header.peakMiB;
    return picture;
}
