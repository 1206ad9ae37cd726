#include "texturebands.h"

#include <algorithm>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Past eight cores the memory's bandwidth is shared out, and nothing more is gained.
const int makingThreads = 8;
const qint64 bandBytes = 2 << 20;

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

} // namespace

int bandRowsFor(const QSize &texture)
{
    const qint64 rowBytes = 4 * qint64(texture.width());
    const qint64 bytes = std::min<qint64>(bandBytes, rowBytes * texture.height() / 16
                                                         / (2 * makingThreads));
    return int(std::max<qint64>(1, bytes / rowBytes));
}

bool inBands(const QSize &size, int rows, int filled,
             const std::function<void(QImage &band, int first)> &make,
             const std::function<void(const QImage &band, int first)> &upload,
             const std::atomic<bool> &cancelled)
{
    const int height = size.height();
    rows = std::clamp(rows, 1, height);
    filled = std::clamp(filled, 0, height);
    const int made = (filled + rows - 1) / rows; // the bands that make fills
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int atOnce = std::max(1, std::min({makingThreads, cores, made}));

    // Two sets of buffers: while one set's bands are uploaded, the other's are made.
    std::vector<QImage> buffers;
    for (int i = 0; i < 2 * std::min(atOnce, made); ++i) {
        buffers.emplace_back(size.width(), rows, QImage::Format_ARGB32);
        if (buffers.back().isNull())
            return false;
    }
    // A band of the canvas's rows from first, on a buffer: the last band may be shorter.
    const auto bandAt = [&](int buffer, int first) {
        QImage &whole = buffers[size_t(buffer)];
        return QImage(whole.bits(), whole.width(), std::min(rows, height - first),
                      whole.bytesPerLine(), whole.format());
    };
    const auto makeRound = [&](int round) {
        const int set = round % 2 * atOnce;
        const int firstBand = round * atOnce;
        const int bands = std::min(atOnce, made - firstBand);
        inParallel(bands, [&](int part) {
            QImage band = bandAt(set + part, (firstBand + part) * rows);
            make(band, (firstBand + part) * rows);
        });
    };

    const int rounds = (made + atOnce - 1) / atOnce;
    std::future<void> making;
    if (rounds > 0)
        making = std::async(std::launch::deferred, makeRound, 0);
    for (int round = 0; round < rounds; ++round) {
        making.get();
        if (cancelled)
            return false;
        if (round + 1 < rounds) {
            try {
                making = std::async(std::launch::async, makeRound, round + 1);
            } catch (const std::system_error &) {
                making = std::async(std::launch::deferred, makeRound, round + 1);
            }
        }
        const int set = round % 2 * atOnce;
        for (int part = 0; part < atOnce && (round * atOnce + part) < made; ++part) {
            const int first = (round * atOnce + part) * rows;
            upload(bandAt(set + part, first), first);
        }
    }
    if (made * rows >= height)
        return !cancelled;

    // The rest, transparent black: one band of zeros, uploaded again and again.
    QImage zeros(size.width(), rows, QImage::Format_ARGB32);
    if (zeros.isNull())
        return false;
    zeros.fill(0);
    for (int first = made * rows; first < height; first += rows) {
        if (cancelled)
            return false;
        upload(QImage(zeros.constBits(), zeros.width(), std::min(rows, height - first),
                      zeros.bytesPerLine(), zeros.format()),
               first);
    }
    return true;
}
