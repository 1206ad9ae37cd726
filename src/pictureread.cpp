#include "pictureread.h"

#include "messages.h"
#include "readerlaunch.h"
#include "readerreply.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using ReaderReply::Outcome;

int readerTimeLimit = 3;
int readerCeiling = 60;

// How often the clock looks at the decoder's progress, and how often, once the reader has
// closed its pipe, whether it has ended.
static const int progressTick = 500;
static const int endTick = 10;

namespace {

// How far a decoder has come, as the kernel counts it for the reader's process: the
// processor time it used, and the bytes it read. The file's offset, which the reader may set
// as it likes, shows the share read, and is no sign of progress.
struct Progress
{
    qint64 fileOffset = -1;
    qint64 cpuTicks = -1;  // -1: not known
    qint64 bytesRead = -1; // -1: not known
    bool movedOn(const Progress &before) const
    {
        return cpuTicks != before.cpuTicks || bytesRead != before.bytesRead;
    }
};

// The processor time a decoder may use for a picture of that many pixels, in seconds: a
// small picture whose decoder loops is stopped within a few seconds, a large one decodes,
// scales and converts in its time. Unannounced, the ceiling alone holds.
int processorBudget(qint64 pixels)
{
    const int seconds = 3 + int(pixels / (4 << 20));
    return pixels > 0 && seconds < readerCeiling ? seconds : readerCeiling;
}

// The bytes that the process has read, by any call that reads, as the kernel counts them;
// or -1.
qint64 bytesReadBy(pid_t process)
{
    QFile io(QString("/proc/%1/io").arg(process));
    if (!io.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return -1;
    const QByteArray text = io.read(1024);
    return text.startsWith("rchar: ") ? text.mid(7).split('\n').value(0).toLongLong() : -1;
}

// Reading counts as progress for the file's size twice over, and a little more for the fonts
// that an SVG's text needs; beyond that, a decoder that reads the same bytes again and again,
// or its own pipe, makes none.
const qint64 readingBesidesTheFile = 1 << 20;

// The processor time that the process has used, in clock ticks, or -1.
qint64 cpuTicksOf(pid_t process)
{
    QFile stat(QString("/proc/%1/stat").arg(process));
    if (!stat.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return -1;
    // Its name, in brackets, may hold spaces: the fields that count follow the last ')'.
    const QByteArray text = stat.read(1024);
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return fields[11].toLongLong() + fields[12].toLongLong(); // utime + stime
}

// Found once: the user is told where bubblewrap cannot run, and where Landlock cannot hold
// the reader either, no picture is read.
bool readerWalledIn()
{
    static const bool walled = [] {
        const ReaderWalls walls = readerWalls();
        if (!walls.bubblewrap && walls.landlockAbi > 0)
            reportReaderWithoutBubblewrap();
        return walls.bubblewrap || walls.landlockAbi > 0;
    }();
    return walled;
}

} // namespace

// The reader's end of the conversation: its process, the file it reads, the pipe it
// answers through and the shared memory it leaves the pixels in.
struct PictureRead::Reader
{
    // Launches a reader, which sets itself up and waits for its picture.
    explicit Reader(int largestSide);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool started() const { return launched.pid > 0; }
    // Hands the reader the file, whose descriptor this then keeps and closes; false, the
    // descriptor still the caller's, when the reader has ended.
    bool read(int pictureFile, const QString &suffix);
    Progress progress() const;
    // Why the reader ended without a complete answer, from its exit status.
    QString whyItEnded(int status) const;
    // The picture's pixels, as the reader left them in the shared memory; a null image
    // when it holds anything but exactly that size's pixels.
    QImage pixels(const QSize &size);

    ReaderProcess launched;
    int file = -1; // the viewer's own descriptor: its offset is the reader's
    qint64 fileBytes = 0;
    int pipe = -1;
    int shared = -1;
    int socket = -1; // what the file goes through, closed once it has
    int largestSide = 0;
    bool sized = false;       // the size has come, ahead of the pixels
    QImage image;             // the pixels, mapped once the header has come
    QSocketNotifier *answer = nullptr;
    QByteArray received;      // the answer so far
    bool pipeClosed = false;  // without a complete answer: waiting for the reader to end
    QElapsedTimer running;    // since the reader started
    QElapsedTimer stalled;    // since the last progress, or since the pipe closed
    Progress last;
    qint64 readingAllowed = -1; // the most of the count of bytes read that is progress
    int cpuSeconds = readerCeiling; // its budget, once the size has come
};

PictureRead::Reader::Reader(int largestSide) : largestSide(largestSide)
{
    if (!readerWalledIn())
        return;
    int ends[2];
    int sockets[2];
    shared = memfd_create("pictaquad-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (shared < 0 || pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    pipe = ends[0];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        close(ends[1]);
        return;
    }
    socket = sockets[0];
    launched = launchReader(largestSide, ends[1], shared, sockets[1]);
    close(ends[1]);
    close(sockets[1]);
}

bool PictureRead::Reader::read(int pictureFile, const QString &suffix)
{
    if (!started() || !sendPicture(socket, pictureFile, suffix))
        return false;
    close(socket);
    socket = -1;
    file = pictureFile;
    struct stat status;
    if (fstat(file, &status) == 0)
        fileBytes = status.st_size;
    return true;
}

PictureRead::Reader::~Reader()
{
    // Within its own signal a notifier may not be deleted at once; its parent deletes it
    // at the latest.
    if (answer) {
        answer->setEnabled(false);
        answer->deleteLater();
    }
    if (pipe >= 0)
        close(pipe);
    if (shared >= 0)
        close(shared);
    if (socket >= 0)
        close(socket);
    if (file >= 0)
        close(file);
    endReader(launched);
}

Progress PictureRead::Reader::progress() const
{
    Progress now;
    now.fileOffset = lseek(file, 0, SEEK_CUR);
    now.cpuTicks = cpuTicksOf(launched.decoder);
    now.bytesRead = bytesReadBy(launched.decoder);
    if (now.bytesRead >= 0 && readingAllowed >= 0)
        now.bytesRead = std::min(now.bytesRead, readingAllowed);
    return now;
}

QImage PictureRead::Reader::pixels(const QSize &size)
{
    // Its size fixed first: memory shrunk under a mapping would end the viewer on reading.
    const qint64 bytes = 4 * qint64(size.width()) * qint64(size.height());
    const int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    const int sealed = fcntl(shared, F_GET_SEALS);
    if (sealed < 0 || ((sealed & seals) != seals && fcntl(shared, F_ADD_SEALS, seals) != 0))
        return QImage();
    struct stat status;
    if (fstat(shared, &status) != 0 || status.st_size != bytes)
        return QImage();
    // Not populated here, on one core: the copy's threads read it, and each of their faults
    // maps the pages around it too.
    void *mapped = mmap(nullptr, size_t(bytes), PROT_READ, MAP_PRIVATE, shared, 0);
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

QString PictureRead::Reader::whyItEnded(int status) const
{
    // Its limit on processor time ends a decoder that spins on; bubblewrap hands on the
    // signal as 128 + its number.
    if ((WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
        || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGXCPU))
        return Why::tookTooLong(readerCeiling);
    return Why::crashed;
}

namespace {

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

PictureRead::PictureRead()
{
    clock.setInterval(progressTick);
    connect(&clock, &QTimer::timeout, this, &PictureRead::tick);
}

PictureRead::~PictureRead() = default;

void PictureRead::start(const QString &path, int largestSide)
{
    cancel();
    readPath = path;
    QString why;
    const int file = openPicture(path, why);
    if (file < 0) {
        finish(failed(why));
        return;
    }
    // The reader launched ahead, if there is one for this side and it is still there, else
    // a new one.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (spare && spare->largestSide == largestSide && spare->read(file, suffix)) {
        reader = std::move(spare);
    } else {
        spare.reset();
        reader = std::make_unique<Reader>(largestSide);
        if (!reader->read(file, suffix)) {
            close(file);
            finish(failed(readerWalledIn() ? Why::readerMissing : Why::readerUnwalled));
            return;
        }
    }
    reader->answer = new QSocketNotifier(reader->pipe, QSocketNotifier::Read, this);
    connect(reader->answer, &QSocketNotifier::activated, this, &PictureRead::receive);
    reader->last = reader->progress();
    if (reader->last.bytesRead >= 0)
        reader->readingAllowed = reader->last.bytesRead + 2 * reader->fileBytes
                               + readingBesidesTheFile;
    reader->running.start();
    reader->stalled.start();
    percentShown = percentRead();
    clock.setInterval(progressTick);
    clock.start();
}

void PictureRead::cancel()
{
    clock.stop();
    reader.reset();
    replaceSpare();
}

int PictureRead::percentRead() const
{
    // The offset as it is now, for a window that shows it more often than the clock ticks.
    const qint64 offset = reader ? lseek(reader->file, 0, SEEK_CUR) : -1;
    if (!reader || reader->fileBytes <= 0 || offset < 0)
        return -1;
    return int(qBound<qint64>(0, offset * 100 / reader->fileBytes, 100));
}

qint64 PictureRead::fileBytes() const
{
    return reader ? reader->fileBytes : 0;
}

void PictureRead::finish(PictureFile result)
{
    cancel();
    picture = std::move(result);
    emit finished();
}

void PictureRead::keepReaderReady(int largestSide)
{
    readySide = largestSide;
    if (!spare || spare->largestSide != largestSide)
        spare = std::make_unique<Reader>(largestSide);
}

void PictureRead::replaceSpare()
{
    // Once the event loop comes round: the picture just read is shown first.
    if (readySide > 0 && !spare)
        QTimer::singleShot(0, this, [this] {
            if (readySide > 0 && !spare)
                spare = std::make_unique<Reader>(readySide);
        });
}

// The answer is the size and the header of readerreply.h, and then the end of the pipe: a
// byte more is no answer of the reader's.
void PictureRead::receive()
{
    if (!reader)
        return;
    const int sizeSize = int(sizeof(ReaderReply::Size));
    const int headerSize = sizeSize + int(sizeof(ReaderReply::Header));
    bool atEnd = false;
    for (;;) {
        char bytes[sizeof(ReaderReply::Size) + sizeof(ReaderReply::Header) + 1];
        const ssize_t got =
            read(reader->pipe, bytes, size_t(headerSize + 1 - reader->received.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            break;
        if (got <= 0) {
            atEnd = true;
            break;
        }
        reader->received.append(bytes, int(got));
        if (reader->received.size() > headerSize) {
            finish(failed(Why::malformedReply));
            return;
        }
    }

    if (!reader->sized && reader->received.size() >= sizeSize) {
        reader->sized = true;
        ReaderReply::Size announced;
        std::memcpy(&announced, reader->received.constData(), sizeof announced);
        if (std::memcmp(announced.magic, ReaderReply::sizeMagic, sizeof announced.magic) != 0) {
            finish(failed(Why::malformedReply));
            return;
        }
        const QSize coming(announced.width, announced.height);
        reader->cpuSeconds = processorBudget(qint64(qMax(0, coming.width()))
                                             * qMax(0, coming.height()));
        const int largest = reader->largestSide;
        if (coming.width() >= 1 && coming.height() >= 1 && coming.width() <= largest
            && coming.height() <= largest) {
            emit sizeKnown(coming);
            // The slot may have ended the read.
            if (!reader)
                return;
        }
    }

    if (reader->received.size() < headerSize) {
        if (atEnd) {
            // No complete answer: the reader crashed or was stopped, as its exit status
            // tells. It ends at once; one that lingers on is stopped as a hang is.
            reader->answer->setEnabled(false);
            reader->pipeClosed = true;
            reader->stalled.start();
            clock.setInterval(endTick);
        }
        return;
    }

    ReaderReply::Header header;
    std::memcpy(&header, reader->received.constData() + sizeSize, sizeof header);
    if (std::memcmp(header.magic, ReaderReply::magic, sizeof header.magic) != 0) {
        finish(failed(Why::malformedReply));
        return;
    }

    // Checked before it is trusted: a size within what OpenGL takes, nothing after the
    // header, and exactly the pixels announced.
    const QSize fileSize(header.fileWidth, header.fileHeight);
    const auto outcome = Outcome(header.outcome);
    if (outcome != Outcome::Picture) {
        const bool sized = outcome != Outcome::TooLarge || (fileSize.width() > 0
                                                            && fileSize.height() > 0);
        finish(failed(sized ? reason(outcome, fileSize) : Why::malformedReply));
        return;
    }
    const int largestSide = reader->largestSide;
    const QSize size(header.width, header.height);
    if (size.width() < 1 || size.height() < 1 || size.width() > largestSide
        || size.height() > largestSide || fileSize.width() < 1 || fileSize.height() < 1) {
        finish(failed(Why::malformedReply));
        return;
    }

    // The reader has written its last pixel once it has sent the header: mapped while it
    // exits, and used once its pipe has closed with nothing more.
    if (reader->image.isNull())
        reader->image = reader->pixels(size);
    if (!atEnd)
        return;
    PictureFile read;
    read.image = std::move(reader->image);
    if (read.image.isNull()) {
        finish(failed(Why::malformedReply));
        return;
    }
    read.fileSize = fileSize;
    read.incomplete = header.flags & ReaderReply::Incomplete;
    read.readerPeakMiB = header.peakMiB;
    finish(std::move(read));
}

// The clock: for hangs, not for size.
void PictureRead::tick()
{
    if (!reader)
        return;
    if (reader->pipeClosed) {
        int status = 0;
        const pid_t process = reader->launched.pid;
        if (waitpid(process, &status, WNOHANG) == process) {
            reader->launched.pid = -1;
            finish(failed(reader->whyItEnded(status)));
        } else if (reader->stalled.hasExpired(readerTimeLimit * 1000)) {
            finish(failed(Why::tookTooLong(readerTimeLimit)));
        }
        return;
    }

    const Progress now = reader->progress();
    // Where the processor time cannot be read, nothing tells a hang: the ceiling alone holds.
    if (now.movedOn(reader->last) || now.cpuTicks < 0)
        reader->stalled.start();
    reader->last = now;
    if (reader->stalled.hasExpired(readerTimeLimit * 1000)) {
        finish(failed(Why::tookTooLong(readerTimeLimit)));
        return;
    }
    static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (reader->cpuSeconds < readerCeiling && now.cpuTicks > reader->cpuSeconds * ticksPerSecond) {
        finish(failed(Why::usedTooMuchProcessorTime(reader->cpuSeconds)));
        return;
    }
    if (reader->running.hasExpired(readerCeiling * 1000)) {
        finish(failed(Why::tookTooLong(readerCeiling)));
        return;
    }
    const int percent = percentRead();
    if (percent != percentShown) {
        percentShown = percent;
        emit progressed(percent);
    }
}

PictureFile readPictureFile(const QString &path, int largestSide)
{
    PictureRead read;
    QEventLoop loop;
    QObject::connect(&read, &PictureRead::finished, &loop, &QEventLoop::quit);
    read.start(path, largestSide);
    if (read.active())
        loop.exec();
    return read.takePicture();
}
