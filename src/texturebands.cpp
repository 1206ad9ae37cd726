#include "texturebands.h"


#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels refuse it, and nothing is lost
#endif

namespace {

// Past four threads the page faults wait on one another in the kernel.
const int faultingThreads = 4;
// Below this a thread costs more than it saves.
const qint64 bytesPerThread = 4 << 20;
// A band's conversion writes fresh memory, a page fault for every 4 KiB: the more cores
// share them, the sooner they are done, up to this many.
const int convertingThreads = 16;
// Below this a band costs more than it saves.
const qint64 bytesPerBand = 8 << 20;

int threadsFor(qint64 bytes, int most, qint64 bytesEach = bytesPerThread)
{
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    return int(std::clamp<qint64>(bytes / bytesEach, 1, std::min(most, cores)));
}

// Runs work(0) to work(parts - 1), each in a thread of its own but the last, which runs
// here, as does any part whose thread the system cannot start (short of memory, say).
void inParallel(int parts, const std::function<void(int)> &work)
{
    std::vector<std::thread> threads;
    std::vector<int> here;
    for (int part = 0; part + 1 < parts; ++part) {
        try {
            threads.emplace_back(work, part);
        } catch (const std::system_error &) {
            here.push_back(part);
        }
    }
    here.push_back(parts - 1);
    for (int part : here)
        work(part);
    for (std::thread &thread : threads)
        thread.join();
}

// The first row of a part, the rows cut in parts of one size but the last, the smallest.
int firstRow(int rows, int parts, int part)
{
    const int share = (rows + parts - 1) / parts;
    return std::min(rows, part * share);
}

size_t pageSize() { return size_t(sysconf(_SC_PAGESIZE)); }

// The whole pages within some bytes, for madvise; of no length when there are none.
struct Pages
{
    char *start;
    size_t length;
};

Pages wholePages(const uchar *bytes, qsizetype count)
{
    const std::uintptr_t page = pageSize();
    const auto from = reinterpret_cast<std::uintptr_t>(bytes);
    const std::uintptr_t begin = (from + page - 1) / page * page;
    const std::uintptr_t end = (from + std::uintptr_t(count)) / page * page;
    return {reinterpret_cast<char *>(begin), end > begin ? size_t(end - begin) : 0};
}

// The converted rows, in an image that gives their memory back to the system as its last
// copy goes: the C library may keep a freed block for later, and a band's pages with it.
QImage givingBack(QImage converted)
{
    auto *held = new QImage(std::move(converted));
    uchar *const bits = held->bits();
    return QImage(
        bits, held->width(), held->height(), held->bytesPerLine(), held->format(),
        [](void *image) {
            auto *converted = static_cast<QImage *>(image);
            const Pages whole = wholePages(converted->constBits(), converted->sizeInBytes());
            madvise(whole.start, whole.length, MADV_DONTNEED);
            delete converted;
        },
        held);
}

} // namespace

QImage freshCanvas(const QSize &size)
{
    QImage canvas(size, QImage::Format_ARGB32);
    const Pages whole = wholePages(canvas.bits(), canvas.sizeInBytes());
    const size_t pages = whole.length / pageSize();
    const int parts = threadsFor(qint64(whole.length), faultingThreads);
    inParallel(parts, [&](int part) {
        const size_t first = pages * size_t(part) / size_t(parts);
        const size_t last = pages * size_t(part + 1) / size_t(parts);
        if (last > first)
            madvise(whole.start + first * pageSize(), (last - first) * pageSize(),
                    MADV_POPULATE_WRITE);
    });
    return canvas;
}

QImage paddedCopy(const QImage &picture, const QSize &padded, QImage canvas)
{
    if (picture.format() != QImage::Format_ARGB32)
        return picture.copy(0, 0, padded.width(), padded.height());
    if (canvas.size() != padded || canvas.format() != QImage::Format_ARGB32)
        canvas = QImage(padded, QImage::Format_ARGB32);
    if (canvas.isNull())
        return canvas;
    const int width = std::min(picture.width(), padded.width());
    const int height = std::min(picture.height(), padded.height());
    const size_t pictureBytes = size_t(width) * sizeof(QRgb);
    const size_t rowBytes = size_t(padded.width()) * sizeof(QRgb);
    // Taken once, here: the threads never detach the canvas.
    uchar *const bits = canvas.bits();
    const qsizetype bytesPerLine = canvas.bytesPerLine();
    // Touched already: as many threads as the memory's bandwidth takes.
    const int parts = threadsFor(canvas.sizeInBytes(), 8);
    inParallel(parts, [&](int part) {
        const int last = firstRow(padded.height(), parts, part + 1);
        for (int y = firstRow(padded.height(), parts, part); y < last; ++y) {
            uchar *row = bits + y * bytesPerLine;
            if (y < height) {
                std::memcpy(row, picture.constScanLine(y), pictureBytes);
                std::memset(row + pictureBytes, 0, rowBytes - pictureBytes);
            } else {
                std::memset(row, 0, rowBytes);
            }
        }
    });
    return canvas;
}

QVector<TextureBand> convertInBands(QImage canvas,
                                   const std::function<QImage(const QImage &)> &convert,
                                   int bands)
{
    const int rows = canvas.height();
    const int perCore = threadsFor(canvas.sizeInBytes(), convertingThreads, bytesPerBand);
    const int parts = std::min(rows, bands > 0 ? bands : perCore);
    // Freeing a canvas of 256 MiB takes one core some 40 ms; its bands' threads share that.
    const bool own = canvas.isDetached();
    QVector<TextureBand> converted(parts);
    std::atomic<bool> failed{false};
    inParallel(parts, [&](int part) {
        const int first = firstRow(rows, parts, part);
        const int count = firstRow(rows, parts, part + 1) - first;
        if (count == 0)
            return;
        // A view of the canvas's rows, without a copy; converted, they come bottom-up, so
        // the canvas's top band is the texture's top band, counted from its bottom.
        const QImage rowsOf(canvas.constScanLine(first), canvas.width(), count,
                            canvas.bytesPerLine(), canvas.format());
        QImage pixels = convert(rowsOf);
        if (pixels.isNull()) {
            failed = true;
            return;
        }
        // Only an image of the conversion's own memory is given back: one that hands back
        // its input shares the canvas's rows.
        converted[part] = {rows - first - count,
                           pixels.isDetached() ? givingBack(std::move(pixels)) : pixels};
        if (own) {
            const Pages rowsPages = wholePages(canvas.constScanLine(first),
                                               qsizetype(count) * canvas.bytesPerLine());
            madvise(rowsPages.start, rowsPages.length, MADV_DONTNEED);
        }
    });
    // A share may have been empty: rows that did not fill every band.
    converted.erase(std::remove_if(converted.begin(), converted.end(),
                                   [](const TextureBand &band) { return band.pixels.isNull(); }),
                    converted.end());
    if (failed)
        converted.clear();
    return converted;
}
