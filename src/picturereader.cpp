// pictaquad-reader: reads one picture file for the viewer, in a process of its own.
//
//     pictaquad-reader LARGEST PATH
//
// The image decoders are other people's code, fed with whatever file the user picked: a
// crash, a hang or a runaway allocation in one of them ends this process, never the
// viewer. The reader limits itself first (memory, time, files, network), then decodes and
// writes the reply of readerreply.h to file descriptor 3. LARGEST is the largest texture
// side that the viewer's OpenGL takes: a picture whose padded texture would exceed it is
// refused from its header, before it is decoded.
//
//     pictaquad-reader --limits PATH
//
// prints which of the limits this kernel put in place.

#include "readerreply.h"
#include "readersandbox.h"

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QtMath>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

using ReaderReply::Outcome;

namespace {

const int replyChannel = 3;

// Memory for the decoder: three times the largest texture's bytes (a decoder may hold
// 16-bit samples, and the conversion to 32-bit pixels a second canvas), and room for its
// own tables and threads.
std::uint64_t memoryBudget(int largest)
{
    return 3 * std::uint64_t(largest) * std::uint64_t(largest) * 4 + (std::uint64_t(512) << 20);
}

// The viewer's own clock stops a decoder that hangs; this stops one that spins on, should
// the viewer be gone.
const int cpuSeconds = 60;

bool writeAll(const void *data, size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t written = write(replyChannel, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

// The pixels go into the pipe by reference where the kernel can (no copy on this side);
// the process ends before it could change them.
bool writePixels(const uchar *data, size_t size)
{
#ifdef __linux__
    while (size > 0) {
        iovec piece{const_cast<uchar *>(data), size};
        const ssize_t moved = vmsplice(replyChannel, &piece, 1, 0);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0)
            return writeAll(data, size); // not a pipe
        data += moved;
        size -= size_t(moved);
    }
    return true;
#else
    return writeAll(data, size);
#endif
}

[[noreturn]] void reply(Outcome outcome, const QSize &fileSize = QSize(),
                        const QImage &pixels = QImage(), qint32 flags = 0)
{
    ReaderReply::Header header{};
    std::memcpy(header.magic, ReaderReply::magic, sizeof header.magic);
    header.outcome = qint32(outcome);
    header.flags = flags;
    header.fileWidth = fileSize.isValid() ? fileSize.width() : 0;
    header.fileHeight = fileSize.isValid() ? fileSize.height() : 0;
    header.width = pixels.width();
    header.height = pixels.height();
    bool sent = writeAll(&header, sizeof header);
    if (sent && !pixels.isNull())
        sent = writePixels(pixels.constBits(), size_t(pixels.sizeInBytes()));
    // No clean-up: the decoders' state may be anything by now, and the process ends here.
    _exit(sent ? 0 : 1);
}

// A decoder that cannot have its memory ends the read at once: an allocation that fails in
// the toolkit's or a plugin's C++ code, and the toolkit's own warning for a canvas it
// could not allocate.
[[noreturn]] void outOfMemory() { reply(Outcome::OutOfMemory); }

bool reading = false;
bool warned = false;

void noteMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (message.contains("out of memory", Qt::CaseInsensitive))
        outOfMemory();
    if (reading && type != QtDebugMsg && type != QtInfoMsg)
        warned = true;
}

bool tooLarge(const QSize &size, int largest)
{
    const auto padded = [](int side) { return qNextPowerOfTwo(quint64(side - 1)); };
    return padded(size.width()) > quint64(largest) || padded(size.height()) > quint64(largest);
}

// Why the file cannot be opened, from the system's own answer.
void checkOpenable(const char *path)
{
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        reply(errno == ENOENT || errno == ENOTDIR ? Outcome::NoSuchFile : Outcome::Unreadable);
    struct stat status;
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode))
        reply(Outcome::Unreadable);
    if (status.st_size == 0)
        reply(Outcome::Empty);
    close(file);
}

Outcome whyNot(QImageReader::ImageReaderError error)
{
    switch (error) {
    case QImageReader::FileNotFoundError:
        return Outcome::NoSuchFile;
    case QImageReader::DeviceError:
        return Outcome::Unreadable;
    case QImageReader::UnsupportedFormatError:
        return Outcome::Unsupported;
    case QImageReader::InvalidDataError:
    case QImageReader::UnknownError:
        break;
    }
    return Outcome::Damaged;
}

// The size that the decoder will hand back, from the file's header where the format
// states it: a photo stored on its side with an orientation tag comes back upright.
QSize uprightSize(QImageReader &reader)
{
    const QSize stored = reader.size();
    if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
        return stored.transposed();
    return stored;
}

[[noreturn]] void readPicture(const char *path, int largest)
{
    checkOpenable(path);

    QImageReader reader(QString::fromLocal8Bit(path));
    reader.setAutoTransform(true);
    const QSize claimed = uprightSize(reader);
    if (claimed.isValid() && tooLarge(claimed, largest))
        reply(Outcome::TooLarge, claimed);

    reading = true;
    QImage image = reader.read();
    reading = false;
    if (image.isNull())
        reply(whyNot(reader.error()));
    if (tooLarge(image.size(), largest))
        reply(Outcome::TooLarge, image.size());

    // In place, for the formats that already hold 32-bit pixels.
    image = std::move(image).convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        outOfMemory();
    reply(Outcome::Picture, image.size(), image, warned ? ReaderReply::Incomplete : 0);
}

void printLimits(const ReaderSandbox::Applied &applied)
{
    std::printf("memory limit: %s\nno new privileges: %s\nno sockets (seccomp): %s\n"
                "own network namespace: %s\nLandlock ABI: %d (files%s%s)\n",
                applied.memoryLimit ? "yes" : "no", applied.noNewPrivileges ? "yes" : "no",
                applied.noSockets ? "yes" : "no", applied.networkNamespace ? "yes" : "no",
                applied.landlockAbi, applied.landlockNetwork ? ", TCP" : "",
                applied.landlockScopes ? ", abstract sockets and signals" : "");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LARGEST PATH | --limits PATH\n", argv[0]);
        return 2;
    }
    const bool limitsOnly = std::strcmp(argv[1], "--limits") == 0;
    const int largest = limitsOnly ? 16384 : std::atoi(argv[1]);
    if (largest < 1) {
        std::fprintf(stderr, "%s: LARGEST must be a positive number\n", argv[0]);
        return 2;
    }
    const char *path = argv[2];

    // Before anything else, while the process has one thread.
    const ReaderSandbox::Applied applied = ReaderSandbox::enter(path, memoryBudget(largest),
                                                                cpuSeconds);
    if (limitsOnly) {
        printLimits(applied);
        return 0;
    }

    std::set_new_handler(outOfMemory);
    qInstallMessageHandler(noteMessage);
    // Decoders draw (an SVG's text needs fonts), but nothing is shown: no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    try {
        readPicture(path, largest);
    } catch (const std::bad_alloc &) {
        outOfMemory();
    }
    // Any other exception ends the process as a crash would.
}
