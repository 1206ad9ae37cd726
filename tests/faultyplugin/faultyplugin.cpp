// A test-only image format whose decoder fails on cue, the way real decoders fail on the
// files people pick. A file of the format is a first line "FAULTY <kind>":
//
//   crash     writes through a null pointer
//   hang      never returns
//   spin      keeps every core busy, on fifteen threads and its own, and never returns
//   mute      closes the reader's answer (descriptor 3) and stays, never returning
//   hog       allocates without end
//   overrun   writes past the end of its buffer
//   throw     throws an exception that nobody catches
//   closes    closes the file when asked whether it can read it, as a decoder that reads a
//             zip of its own may, and says no
//   unwritten [WxH]
//             returns a picture, 64x64 unless the size follows, whose pixels it never
//             wrote, in memory that held something else, different at each load, just before
//
// and any other kind decodes to a 2x2 picture in the colour that the kind names, "red" say.
// Two kinds take their time first, then go on as the kind after them:
//
//   slow N <kind>   reads the rest of the file a little at a time, ten times a second, for
//                   N seconds, using next to no processor time
//   busy N <kind>   computes for N seconds, reading nothing

#include <QColor>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QRandomGenerator>

#include <QElapsedTimer>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

static const QByteArray signature = "FAULTY ";

[[noreturn]] static void spin()
{
    for (volatile unsigned turn = 0;; turn = turn + 1) {
    }
}

class FaultyHandler : public QImageIOHandler
{
public:
    bool canRead() const override
    {
        if (device() && device()->peek(64).startsWith(signature + "closes")) {
            device()->close();
            return false;
        }
        return canRead(device());
    }

    static bool canRead(QIODevice *device)
    {
        return device && device->peek(signature.size()) == signature;
    }

    bool read(QImage *image) override
    {
        QList<QByteArray> words = device()->readLine().mid(signature.size()).simplified().split(' ');
        while (words.size() >= 3 && (words[0] == "slow" || words[0] == "busy")) {
            takeTime(words[0], words[1].toInt());
            words = words.mid(2);
        }
        const QByteArray kind = words.value(0);
        if (kind == "crash") {
            volatile int *nowhere = nullptr;
            *nowhere = 1;
        } else if (kind == "hang") {
            for (;;)
                pause();
        } else if (kind == "spin") {
            for (int thread = 0; thread < 15; ++thread)
                std::thread(spin).detach();
            spin();
        } else if (kind == "mute") {
            close(3);
            for (;;)
                pause();
        } else if (kind == "hog") {
            // The reader's limit is on address space, which each block takes whole: one byte
            // written keeps the block real, and the limit comes after a few dozen blocks.
            // Filling them would only race the viewer's clock: fresh pages are slow to
            // touch, gigabytes of them slower than its seconds on a busy machine.
            std::vector<char *> blocks;
            for (;;) {
                blocks.push_back(new char[64 << 20]);
                *static_cast<volatile char *>(blocks.back()) = 1;
            }
        } else if (kind == "overrun") {
            // A buffer right before a page that may not be written: the first byte past
            // its end faults, as sure as a test needs.
            const long page = sysconf(_SC_PAGESIZE);
            auto *pages = static_cast<char *>(
                mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            mprotect(pages + page, page, PROT_NONE);
            volatile char *buffer = pages + page - 16;
            for (int i = 0; i < 64; ++i)
                buffer[i] = 0;
        } else if (kind == "throw") {
            throw std::runtime_error("the decoder gave up");
        } else if (kind == "unwritten") {
            const QList<QByteArray> sides = words.value(1, "64x64").split('x');
            const QSize size(sides.value(0).toInt(), sides.value(1).toInt());
            // As a real decoder's scratch memory: freed, it is what the C library hands
            // out next for a block of its size.
            const size_t bytes = size_t(size.width()) * size.height() * 4;
            auto *scratch = static_cast<quint32 *>(std::malloc(bytes));
            for (size_t i = 0; i < bytes / 4; ++i)
                scratch[i] = QRandomGenerator::global()->generate();
            std::free(scratch);
            *image = QImage(size, QImage::Format_ARGB32);
            return true;
        }
        const QColor colour(QString::fromLatin1(kind));
        if (!colour.isValid())
            return false;
        *image = QImage(2, 2, QImage::Format_ARGB32);
        image->fill(colour);
        return true;
    }

private:
    void takeTime(const QByteArray &how, int seconds)
    {
        QElapsedTimer clock;
        clock.start();
        const qint64 ticks = 10 * qint64(seconds);
        const qint64 chunk = std::max<qint64>(1, device()->bytesAvailable() / ticks);
        for (qint64 tick = 1; tick <= ticks; ++tick) {
            if (how == "slow") {
                // Asleep in between: the file's offset is all that moves.
                usleep(useconds_t(std::max<qint64>(0, tick * 100 - clock.elapsed()) * 1000));
                device()->read(chunk);
            } else {
                while (clock.elapsed() < tick * 100) {
                }
            }
        }
    }
};

class FaultyPlugin : public QImageIOPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "faulty.json")

public:
    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override
    {
        if (format == "faulty" || (format.isEmpty() && FaultyHandler::canRead(device)))
            return CanRead;
        return {};
    }

    QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override
    {
        auto *handler = new FaultyHandler;
        handler->setDevice(device);
        handler->setFormat(format);
        return handler;
    }
};

#include "faultyplugin.moc"
