// pictaquad-reader: reads one picture file for the viewer, in a process of its own.
//
//     pictaquad-reader LARGEST
//
// The image decoders are other people's code, fed with whatever file the user picked: a
// crash, a hang or a runaway allocation in one of them ends this process, never the
// viewer. The reader limits itself first (memory, time, files, network) and sets itself up,
// then waits for its picture: the viewer sends the file it opened for it, and the file's
// suffix, over the socket of descriptor 5, so that a reader can start before the user has
// chosen. The reader decodes the file, its format told by the suffix or found from its
// bytes, and writes the reply of readerreply.h to file descriptor 3, and the pixels into
// the shared memory of descriptor 4. LARGEST is the largest texture side that the viewer's
// OpenGL takes: a picture whose padded texture would exceed it is sent scaled down to fit,
// and one too large to decode even for that is refused from its header. A small vector
// picture is drawn larger, to stay sharp when zoomed.
//
//     pictaquad-reader --limits
//
// prints the walls that a reader launched by the viewer runs within, seen from inside.
//
// For the tests only, which see each wall alone, "--without landlock,seccomp,close_range"
// after either form leaves those walls out. The viewer never passes it.

#include "cutshort.h"
#include "paddedsize.h"
#include "pngdecoder.h"
#include "readerlaunch.h"
#include "readerreply.h"
#include "readersandbox.h"
#include "refusedformats.h"

#include <QColorSpace>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QTransform>
#include <QtMath>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels refuse it, and nothing is lost
#endif

using ReaderReply::Outcome;

// Set while a decoder decodes (see zeroFillAllocations()); read on any thread.
static std::atomic<bool> fillingCachedBlocks{false};

namespace {

const int replyChannel = 3;
const int pictureChannel = 5; // the viewer's socket, until the picture's file comes in its place

// Memory for the pictures: three times the largest texture's bytes (a decoder may hold
// 16-bit samples, and the conversion to 32-bit pixels or the scaling a second canvas).
std::uint64_t pictureBudget(int largest)
{
    return 3 * std::uint64_t(largest) * std::uint64_t(largest) * 4;
}

// The toolkit scales and converts a large picture in the threads of its pool, one a core,
// and waits for them all: a thread that could not be made within the memory limit would
// leave it waiting for ever. Their stacks have this size, and the budget holds them.
const int poolStackBytes = 2 << 20;

// And room for the decoders' own tables and threads, and the pool's.
std::uint64_t memoryBudget(int largest)
{
    const std::uint64_t poolStacks = std::uint64_t(QThread::idealThreadCount()) * poolStackBytes;
    return pictureBudget(largest) + (std::uint64_t(512) << 20) + poolStacks;
}

// The threads besides the pool's: the first, the one that maps the pixels ahead, and the
// toolkit's own.
const int otherThreads = 8;

// The viewer's own clock stops a decoder that hangs; this stops one that spins on, should
// the viewer be gone.
const int cpuSeconds = 60;

// A picture's bytes in 32-bit pixels.
std::uint64_t bytes(const QSize &size) { return std::uint64_t(size.width()) * size.height() * 4; }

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

// The pixels go into the memory that the viewer handed over as descriptor 4: sized here,
// mapped by both. A decoder that can write straight into it (JPEG's does) spares the
// copy, and with it a second first touch of fresh memory.
class SharedPixels
{
public:
    // A canvas of that size and format in the shared memory, or a null image.
    QImage canvas(const QSize &size, QImage::Format format)
    {
        const std::uint64_t length = bytes(size);
        if (size.isEmpty() || ftruncate(pixelChannel, off_t(length)) != 0)
            return QImage();
        if (mapped) {
            if (populating.joinable())
                populating.join();
            munmap(mapped, mappedBytes);
        }
        mapped = mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_SHARED, pixelChannel, 0);
        if (mapped == MAP_FAILED) {
            mapped = nullptr;
            return QImage();
        }
        mappedBytes = size_t(length);
        // Fresh memory is slow to touch a page at a time: another core fills in the pages
        // ahead of the decoder, which then finds them there.
        populating = std::thread([address = mapped, length = mappedBytes] {
            madvise(address, length, MADV_POPULATE_WRITE);
        });
        return QImage(static_cast<uchar *>(mapped), size.width(), size.height(),
                      4 * size.width(), format);
    }

    bool holds(const QImage &image) const { return mapped && image.constBits() == mapped; }

    // The image's 32-bit pixels, copied in unless the decoder wrote them there already.
    bool take(const QImage &image)
    {
        if (holds(image))
            return true;
        QImage shared = canvas(image.size(), QImage::Format_ARGB32);
        if (shared.isNull())
            return false;
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(shared.scanLine(y), image.constScanLine(y), size_t(4 * image.width()));
        return true;
    }

private:
    static const int pixelChannel = 4;
    std::thread populating;
    void *mapped = nullptr;
    size_t mappedBytes = 0;
};

// The reader's own figures, opened before the sandbox closes /proc.
int statusFile = -1;

qint32 peakMiB()
{
    char status[4096];
    const ssize_t got = statusFile < 0 ? -1 : pread(statusFile, status, sizeof status - 1, 0);
    // Where there is no /proc, the kernel's figure for the process: the same peak, but
    // that it counts the memory of whatever ran before the exec too.
    if (got <= 0) {
        struct rusage usage;
        return getrusage(RUSAGE_SELF, &usage) == 0 ? qint32(usage.ru_maxrss >> 10) : 0;
    }
    status[got] = '\0';
    const char *peak = std::strstr(status, "VmHWM:");
    return peak ? qint32(std::strtoll(peak + 6, nullptr, 10) >> 10) : 0;
}

bool sizeSent = false;

// The size that the pixels will come in, ahead of them; sent once.
void announce(const QSize &pixels)
{
    if (sizeSent)
        return;
    sizeSent = true;
    ReaderReply::Size size{};
    std::memcpy(size.magic, ReaderReply::sizeMagic, sizeof size.magic);
    size.width = pixels.isValid() ? pixels.width() : 0;
    size.height = pixels.isValid() ? pixels.height() : 0;
    writeAll(&size, sizeof size);
}

[[noreturn]] void reply(Outcome outcome, const QSize &fileSize = QSize(),
                        const QSize &pixels = QSize(), qint32 flags = 0)
{
    ReaderReply::Header header{};
    std::memcpy(header.magic, ReaderReply::magic, sizeof header.magic);
    header.outcome = qint32(outcome);
    header.flags = flags;
    header.fileWidth = fileSize.isValid() ? fileSize.width() : 0;
    header.fileHeight = fileSize.isValid() ? fileSize.height() : 0;
    header.width = pixels.isValid() ? pixels.width() : 0;
    header.height = pixels.isValid() ? pixels.height() : 0;
    header.peakMiB = peakMiB();
    announce(QSize());
    // No clean-up: the decoders' state may be anything by now, and the process ends here.
    // The pipe closes first: the viewer can go on while this process's memory is taken
    // down, which for a big picture takes a while.
    const bool written = writeAll(&header, sizeof header);
    close(replyChannel);
    _exit(written ? 0 : 1);
}

// A decoder that cannot have its memory ends the read at once: an allocation that fails in
// the toolkit's or a plugin's C++ code, and the toolkit's own warning for a canvas it
// could not allocate.
[[noreturn]] void outOfMemory() { reply(Outcome::OutOfMemory); }

bool reading = false;
bool warned = false;

// libpng names the chunk it warns of; one whose name starts with a small letter holds
// metadata (a text, a colour profile), not pixels, and the picture is whole without it.
bool aboutMetadata(const QString &message)
{
    static const QRegularExpression ancillaryChunk("^libpng warning: [a-z][A-Za-z]{3}: ");
    return ancillaryChunk.match(message).hasMatch();
}

// The toolkit's remarks on the reader's surroundings, made on the way to a decoder that
// reads the file well: no runtime folder, and a file that came open, with no name.
bool aboutSurroundings(const QString &message)
{
    return message.startsWith("QStandardPaths: ")
        || message == "QFSFileEngine::open: No file name specified";
}

void noteMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // A thread that cannot be made is memory that cannot be had: the work it was to do
    // would never be done.
    if (message.contains("out of memory", Qt::CaseInsensitive)
        || message.startsWith("QThread::start: Thread creation error"))
        outOfMemory();
    if (reading && type != QtDebugMsg && type != QtInfoMsg && !aboutMetadata(message)
        && !aboutSurroundings(message))
        warned = true;
}

// The size at which a picture is sent: its own, or, when its padded texture would exceed
// OpenGL's largest side, the largest with its proportions whose padded texture does not.
QSize shownSize(const QSize &size, int largest)
{
    const int limit = longestUnpaddedSide(largest);
    if (size.width() <= limit && size.height() <= limit)
        return size;
    const double scale = std::min(double(limit) / size.width(), double(limit) / size.height());
    const auto side = [&](int own) { return qBound(1, int(std::lround(own * scale)), limit); };
    return QSize(side(size.width()), side(size.height()));
}

bool isVector(const QByteArray &format) { return format == "svg" || format == "svgz"; }

// A vector picture is drawn at any size: a small one larger, up to this on its longer
// side, so that it stays sharp when zoomed. Its padded texture is at most the largest one
// that the budget holds anyway.
const int drawnSide = 4096;

QSize drawnSize(const QSize &size, int largest)
{
    const QSize shown = shownSize(size, largest);
    const int side = std::min(drawnSide, longestUnpaddedSide(largest));
    if (std::max(shown.width(), shown.height()) >= side)
        return shown;
    return size.scaled(side, side, Qt::KeepAspectRatio);
}

// What a decoder holds, at most, to deliver a picture at the size shown: an SVG is drawn at
// the size asked; a JPEG decodes at a half, a quarter or an eighth of its size where that is
// still no smaller than asked; any other format decodes whole.
QSize decodedSize(const QByteArray &format, const QSize &size, const QSize &shown)
{
    if (isVector(format))
        return shown;
    QSize decoded = size;
    // The format is the file's suffix where that names it: "jpg" as much as "jpeg".
    if (format == "jpeg" || format == "jpg") {
        for (int reduced = 2; reduced <= 8; reduced *= 2) {
            if (size.width() / reduced < shown.width() || size.height() / reduced < shown.height())
                break;
            decoded = (size + QSize(reduced - 1, reduced - 1)) / reduced;
        }
    }
    return decoded;
}

Outcome whyNot(QImageReader::ImageReaderError error, const QByteArray &format)
{
    switch (error) {
    case QImageReader::FileNotFoundError:
        return Outcome::NoSuchFile;
    case QImageReader::DeviceError:
        // The file came open: a device error is a decoder that lost it on the way, one that
        // took the file for its own or none.
        return format.isEmpty() ? Outcome::Unsupported : Outcome::Damaged;
    case QImageReader::UnsupportedFormatError:
        return Outcome::Unsupported;
    case QImageReader::InvalidDataError:
    case QImageReader::UnknownError:
        break;
    }
    return Outcome::Damaged;
}

// A decoder that hands its file to another program (PostScript's, to Ghostscript) gets no
// further than its first attempt to write the file out or start the program.
bool needsProgram(const QByteArray &format)
{
    return ReaderSandbox::programRefused() || needsAProgram(format);
}

// The format that the file's suffix names, as the toolkit takes it from a file's name: where
// that format's decoder does not know the file, the file's own bytes tell.
QByteArray hintedFormat(QFile &file, const QByteArray &suffix)
{
    if (suffix.isEmpty())
        return QByteArray();
    const bool known = QImageReader(&file, suffix).canRead();
    file.seek(0);
    return known ? suffix : QByteArray();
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

// The pixels in a format that holds any colour: 32 bits, or 64 where the samples have more
// than 8 bits. The toolkit's colour conversion turns its result back into the picture's
// own format, and a palette or a 1-bit picture cannot hold the converted colours.
QImage inTrueColour(QImage image)
{
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
        return image;
    case QImage::Format_Grayscale16:
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
        return std::move(image).convertToFormat(QImage::Format_RGBA64);
    default:
        return std::move(image).convertToFormat(QImage::Format_ARGB32);
    }
}

// The pool's threads within the budget: stacks of the size counted, and one heap for all,
// where each thread would reserve 64 MiB of its own.
void makeRoomForThreads()
{
    QThreadPool::globalInstance()->setStackSize(poolStackBytes);
    mallopt(M_ARENA_MAX, 1);
}

// The picture turned upright as its orientation tag says, as QImageReader's own
// auto-transform does: mirrored first, then turned a quarter clockwise.
QImage upright(QImage image, QImageIOHandler::Transformations stored)
{
    if (stored == QImageIOHandler::TransformationRotate270)
        return image.transformed(QTransform().rotate(270));
    image = std::move(image).mirrored(stored.testFlag(QImageIOHandler::TransformationMirror),
                                      stored.testFlag(QImageIOHandler::TransformationFlip));
    if (stored.testFlag(QImageIOHandler::TransformationRotate90))
        image = image.transformed(QTransform().rotate(90));
    return image;
}

// What a decoder never writes shows as transparent black, whatever the decoder: while it
// decodes, memory from the heap comes filled with zeros (the complement of 0xFF; what is
// freed is filled with 0xFF), and the blocks that a thread's cache hands back as they were
// freed are filled by malloc() below. A block of a MiB or more is fresh pages, given back
// when freed rather than filled. What the toolkit makes of the pixels after, it writes
// whole, and filling it first would only cost time.
void zeroFillAllocations(bool decoding)
{
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_PERTURB, decoding ? 0xFF : 0);
    fillingCachedBlocks = decoding;
}

// Waits for the viewer to send the picture: its file's descriptor, which takes the socket's
// place as descriptor 5, and its suffix. A viewer that hangs up instead ends the reader.
QByteArray receivePicture()
{
    char suffix[256];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec data{suffix, sizeof suffix};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = recvmsg(pictureChannel, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    const cmsghdr *header = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr;
    if (!header || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS
        || header->cmsg_len != CMSG_LEN(sizeof(int)) || (message.msg_flags & MSG_CTRUNC))
        _exit(1);
    int file;
    std::memcpy(&file, CMSG_DATA(header), sizeof file);
    close(pictureChannel);
    if (fcntl(file, F_DUPFD, pictureChannel) != pictureChannel)
        _exit(1);
    close(file);
    // Sent with its terminating zero.
    return QByteArray(suffix, int(strnlen(suffix, size_t(got))));
}

[[noreturn]] void readPicture(int largest, const QByteArray &suffix)
{
    // The viewer opened the file and checked that it is one, with bytes in it.
    QFile file;
    if (!file.open(pictureChannel, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        reply(Outcome::Unreadable);
    makeRoomForThreads();
    zeroFillAllocations(true); // some decoders decode as soon as they are asked the size
    QImageReader reader(&file, hintedFormat(file, suffix));
    // Turned upright here, once the decoder is done (see zeroFillAllocations()).
    reader.setAutoTransform(false);
    const QSize claimed = uprightSize(reader);
    const QSize sent = !claimed.isValid()          ? QSize()
                     : isVector(reader.format()) ? drawnSize(claimed, largest)
                                                 : shownSize(claimed, largest);
    bool scaledByDecoder = false;
    bool shownAsStored = claimed.isValid();
    if (claimed.isValid()) {
        const QSize &shown = sent;
        if (shown != claimed) {
            shownAsStored = false;
            if (bytes(decodedSize(reader.format(), claimed, shown)) + bytes(shown)
                > pictureBudget(largest))
                reply(Outcome::TooLarge, claimed);
            // The decoder's own size is the stored one, before it is turned upright.
            const bool turned = claimed != reader.size();
            scaledByDecoder = reader.supportsOption(QImageIOHandler::ScaledSize);
            if (scaledByDecoder)
                reader.setScaledSize(turned ? shown.transposed() : shown);
        }
    }

    announce(sent);

    // A picture stored upright in 32-bit pixels, and shown at its own size, decodes
    // straight into the shared memory.
    SharedPixels shared;
    QImage image;
    const QImage::Format stored = reader.imageFormat();
    if (shownAsStored && reader.transformation() == QImageIOHandler::TransformationNone
        && (stored == QImage::Format_RGB32 || stored == QImage::Format_ARGB32))
        image = shared.canvas(claimed, stored);

    // The toolkit's PNG decoder gets 16-bit colour keys wrong, and refuses a file cut short
    // whole, where a browser shows the rows that came: libpng itself reads those.
    const bool png = reader.format() == "png";
    const bool keyedPng = png && PngDecoder::keyedDeepRgb(file);
    reading = true;
    bool read = !keyedPng && reader.read(&image);
    if (keyedPng || (png && !read && reader.error() == QImageReader::InvalidDataError)) {
        image = QImage(); // the toolkit's rows given back first, within the budget
        PngDecoder::Rows rows = PngDecoder::read(file);
        read = !rows.image.isNull();
        image = std::move(rows.image);
        warned = warned || !rows.complete;
    }
    if (read && cutShort(file, reader.format()))
        warned = true;
    reading = false;
    zeroFillAllocations(false);
    if (!read || image.isNull())
        reply(needsProgram(reader.format()) ? Outcome::NeedsProgram
                                            : whyNot(reader.error(), reader.format()));
    image = upright(std::move(image), reader.transformation());
    if (image.isNull())
        outOfMemory();
    const QSize fileSize = scaledByDecoder ? claimed : image.size();
    const QSize shown = shownSize(image.size(), largest);
    if (shown != image.size())
        image = image.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    image = inTrueColour(std::move(image));
    if (image.isNull())
        outOfMemory();
    // OpenGL takes the texels as sRGB: a photo tagged with another colour space (Adobe RGB,
    // Display P3) stores other numbers for the same colour.
    const QColorSpace space = image.colorSpace();
    if (space.isValid() && space != QColorSpace::SRgb)
        image.convertToColorSpace(QColorSpace::SRgb);

    // RGB32's pixels are ARGB32's with an alpha of 255: those need no conversion.
    if (image.format() != QImage::Format_RGB32 || !shared.holds(image)) {
        image = std::move(image).convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            outOfMemory();
    }
    if (!shared.take(image))
        outOfMemory();
    reply(Outcome::Picture, fileSize, image.size(), warned ? ReaderReply::Incomplete : 0);
}

const char *yesNo(bool yes) { return yes ? "yes" : "no"; }

// The limits as the kernel holds them, asked back before the allowlist, which refuses the
// asking: what was set, not what was meant.
struct Held
{
    rlimit memory{}, fileSize{}, cpu{}, tasks{};
    bool noNewPrivileges = false;
};

Held heldLimits()
{
    Held held;
    getrlimit(RLIMIT_AS, &held.memory);
    getrlimit(RLIMIT_FSIZE, &held.fileSize);
    getrlimit(RLIMIT_CPU, &held.cpu);
    getrlimit(RLIMIT_NPROC, &held.tasks);
    held.noNewPrivileges = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
    return held;
}

// In MiB, or "no" where there is no limit.
std::string mebibytes(const rlimit &limit)
{
    return limit.rlim_cur == RLIM_INFINITY ? "no"
                                           : std::to_string(limit.rlim_cur >> 20) + " MiB";
}

void printLimits(const ReaderSandbox::Surroundings &seen, const ReaderSandbox::Applied &applied,
                 const Held &held, bool confined)
{
    std::printf("bubblewrap: %s\n", yesNo(seen.ownPids && seen.ownTree));
    std::printf("  own PID namespace: %s\n  no network but loopback: %s\n"
                "  own file tree (no /tmp, /run, /home): %s\n  no capabilities: %s\n",
                yesNo(seen.ownPids), yesNo(seen.noNetwork), yesNo(seen.ownTree),
                yesNo(seen.noCapabilities));
    std::printf("own session: %s\nenvironment: %s\n", yesNo(seen.ownSession),
                seen.environment.c_str());
    if (confined)
        std::printf("seccomp allowlist: yes (%d calls)\n", ReaderSandbox::allowedCalls());
    else
        std::printf("seccomp allowlist: no\n");
    std::printf("no new privileges: %s\nown network namespace: %s\ncapabilities dropped: %s\n",
                yesNo(held.noNewPrivileges), yesNo(applied.networkNamespace),
                yesNo(applied.noCapabilities));
    std::printf("Landlock ABI: %d (%s%s%s)\n", applied.landlockAbi,
                applied.landlockFiles ? "files" : "no files", applied.landlockNetwork ? ", TCP" : "",
                applied.landlockScopes ? ", abstract sockets and signals" : "");
    std::printf("memory limit: %s\nfile size limit: %s\n", mebibytes(held.memory).c_str(),
                mebibytes(held.fileSize).c_str());
    if (held.cpu.rlim_cur == RLIM_INFINITY)
        std::printf("processor time limit: no\n");
    else
        std::printf("processor time limit: %llu s, then killed %llu s later\n",
                    static_cast<unsigned long long>(held.cpu.rlim_cur),
                    static_cast<unsigned long long>(held.cpu.rlim_max - held.cpu.rlim_cur));
    // Outside a user namespace of its own, the limit counts the user's every task too.
    if (applied.tasksBesideTheUsers)
        std::printf("task limit: %llu, the user's tasks with its own %d\n",
                    static_cast<unsigned long long>(held.tasks.rlim_cur), applied.tasks);
    else if (applied.tasks > 0)
        std::printf("task limit: %llu, in its own user namespace\n",
                    static_cast<unsigned long long>(held.tasks.rlim_cur));
    else
        std::printf("task limit: no (no user namespace of its own)\n");
}

// The report of what a reader that the viewer launches runs within: this program, run
// the same way, reports from inside.
int showLimits(const QByteArray &without)
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::fprintf(stderr, "pictaquad-reader: cannot find its own executable\n");
        return 1;
    }
    QByteArrayList arguments{"--limits-seen"};
    if (!without.isEmpty())
        arguments << "--without" << without;
    return runReader(QByteArray(self, int(length)), arguments) == 0 ? 0 : 1;
}

} // namespace

#if !defined(__SANITIZE_ADDRESS__)
// The C library's per-thread cache hands back the blocks of up to 1032 bytes (its default
// glibc.malloc.tcache_max) as they were freed, past M_PERTURB's fill: a small picture's
// pixels may be one. Every malloc() of the reader and its decoders comes here first.
extern "C" void *__libc_malloc(size_t size);
extern "C" void *malloc(size_t size) noexcept
{
    void *block = __libc_malloc(size);
    if (block && size <= 1032 && fillingCachedBlocks.load(std::memory_order_relaxed))
        std::memset(block, 0, size);
    return block;
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// Built with the address sanitizer, the reader's heap is the sanitizer's: it fills what it
// hands out with zeros too, as zeroFillAllocations() has the C library's do.
extern "C" const char *__asan_default_options()
{
    return "malloc_fill_byte=0:max_malloc_fill_size=2147483647";
}
#endif

int main(int argc, char **argv)
{
    QByteArray without;
    if (argc == 4 && std::strcmp(argv[2], "--without") == 0) {
        without = argv[3];
        argc = 2;
    }
    const QByteArrayList leftOut = without.split(',');
    if (argc == 2 && std::strcmp(argv[1], "--limits") == 0)
        return showLimits(without);
    const bool limitsOnly = argc == 2 && std::strcmp(argv[1], "--limits-seen") == 0;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LARGEST | --limits\n", argv[0]);
        return 2;
    }
    const int largest = limitsOnly ? 16384 : std::atoi(argv[1]);
    if (largest < 1) {
        std::fprintf(stderr, "%s: LARGEST must be a positive number\n", argv[0]);
        return 2;
    }
    // Whatever else it inherited, the reader holds its own descriptors only.
    if (!leftOut.contains("close_range"))
        close_range(pictureChannel + 1, ~0U, 0);
    const ReaderSandbox::Surroundings seen = limitsOnly ? ReaderSandbox::look()
                                                        : ReaderSandbox::Surroundings();
    statusFile = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    // Before anything else, while the process has one thread.
    ReaderSandbox::Budget budget;
    budget.memoryBytes = memoryBudget(largest);
    budget.fileBytes = bytes(QSize(largest, largest));
    budget.cpuSeconds = cpuSeconds;
    budget.tasks = QThread::idealThreadCount() + otherThreads;
    budget.landlock = !leftOut.contains("landlock");
    budget.tried = limitsOnly;
    const bool seccomp = !leftOut.contains("seccomp");
    const ReaderSandbox::Applied applied = ReaderSandbox::enter(budget);
    // Gone with the viewer from here on; a viewer that gave up on it before that closed
    // its end of the answer pipe.
    pollfd answer{replyChannel, 0, 0};
    if (!limitsOnly && poll(&answer, 1, 0) == 1 && (answer.revents & POLLERR))
        _exit(1);
    if (limitsOnly) {
        const Held held = heldLimits();
        if (seccomp)
            ReaderSandbox::confine();
        printLimits(seen, applied, held, ReaderSandbox::filtered(statusFile));
        std::fflush(stdout);
        _exit(0);
    }

    std::set_new_handler(outOfMemory);
    qInstallMessageHandler(noteMessage);
    // Decoders draw (an SVG's text needs fonts), but nothing is shown: no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    // Set up: from here on, the calls that decoding needs and no other.
    if (seccomp)
        ReaderSandbox::confine();
    // The decoders loaded before the picture comes: a good part of a small picture's read.
    QImageReader::supportedImageFormats();
    const QByteArray suffix = receivePicture();
    try {
        readPicture(largest, suffix);
    } catch (const std::bad_alloc &) {
        outOfMemory();
    }
    // Any other exception ends the process as a crash would.
}
