// A test-only image format whose decoder fails on cue, the way real decoders fail on the
// files people pick. A file of the format is a first line "FAULTY <kind>":
//
//   crash     writes through a null pointer
//   hang      never returns
//   hog       allocates without end
//   overrun   writes past the end of its buffer
//   throw     throws an exception that nobody catches
//   unwritten returns a 64x64 picture whose pixels it never wrote, in memory that held
//             something else, different at each load, just before
//
// and any other kind decodes to a 2x2 picture in the colour that the kind names, "red" say.

#include <QColor>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QRandomGenerator>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

static const QByteArray signature = "FAULTY ";

class FaultyHandler : public QImageIOHandler
{
public:
    bool canRead() const override { return canRead(device()); }

    static bool canRead(QIODevice *device)
    {
        return device && device->peek(signature.size()) == signature;
    }

    bool read(QImage *image) override
    {
        const QByteArray kind = device()->readLine().mid(signature.size()).trimmed();
        if (kind == "crash") {
            volatile int *nowhere = nullptr;
            *nowhere = 1;
        } else if (kind == "hang") {
            for (;;)
                pause();
        } else if (kind == "hog") {
            std::vector<char *> blocks;
            for (;;) {
                blocks.push_back(new char[64 << 20]);
                std::memset(blocks.back(), 1, 64 << 20);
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
            // As a real decoder's scratch memory: freed, it is what the C library hands
            // out next for a block of its size.
            const size_t bytes = 64 * 64 * 4;
            auto *scratch = static_cast<quint32 *>(std::malloc(bytes));
            for (size_t i = 0; i < bytes / 4; ++i)
                scratch[i] = QRandomGenerator::global()->generate();
            std::free(scratch);
            *image = QImage(64, 64, QImage::Format_ARGB32);
            return true;
        }
        const QColor colour(QString::fromLatin1(kind));
        if (!colour.isValid())
            return false;
        *image = QImage(2, 2, QImage::Format_ARGB32);
        image->fill(colour);
        return true;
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
