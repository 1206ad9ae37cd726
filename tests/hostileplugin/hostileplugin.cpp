// A test-only image format whose decoder is an attacker's code: what a crafted file makes of
// a decoder with a hole in it. It runs in the picture reader, after every wall is up, and
// tries what its file says. A file of the format is a first line "HOSTILE <attack> <argument...>":
//
//   connect socket|io_uring PATH    connects to the unix stream socket at PATH (or, for
//                                   "@NAME", the abstract one), made by socket() or io_uring
//   sendto PATH                     sends a datagram to the socket at PATH from a socketpair()
//   socket netlink|packet|vsock     makes a socket of that family, by socket() or io_uring
//   chmod PATH                      makes the file at PATH readable and writable by all
//   utimes PATH                     sets the file's times to the start of 2001
//   setxattr PATH                   gives the file the attribute user.pictaquad
//   survive NAME                    leaves a child named NAME that sleeps in a session of its own
//   swarm NAME COUNT                leaves COUNT children named NAME that sleep
//   shmget KEY                      makes a SysV shared memory segment with that key
//   shmat ID                        reads the SysV segment with that id
//   grow BYTES                      grows the pixels' shared memory (descriptor 4) to BYTES
//   memfd BYTES                     writes BYTES into shared memory of its own
//   descriptor N                    reads descriptor N from its start
//   read PATH                       reads the file at PATH
//   unshare                         makes a user namespace of its own, where it would hold
//                                   every capability
//   environment NAME                reads the environment variable NAME
//   inotify PATH                    watches the folder at PATH
//   fchmodat PATH                   chmod's way by fchmodat
//   fcntl COMMAND                   fcntl() on the picture (descriptor 5) with that command:
//                                   lease (a write lease, held for 3 s), setlk, ofdsetlk,
//                                   setown, setsig, notify (on /usr/lib) or pipesize (on a pipe)
//   ioctl                           asks the picture's descriptor how much is left to read
//   signal HOW PID                  sends SIGKILL to process PID by kill, tgkill, tkill,
//                                   sigqueue, tgsigqueue, or sigio (a pipe's F_SETOWN, F_SETSIG)
//   threads                         makes threads, as many as it can (up to 10000), and holds
//                                   them for 3 s
//   open PATH FLAGS...              opens PATH with each of write, create, truncate, append,
//                                   and writes a line to it
//   execve                          runs the dynamic loader from the tree, as execveat does
//   execveat                        runs the dynamic loader from a memfd, with the answer's
//                                   descriptor as its output
//
// Each of those then returns an 8x8 picture, whatever happened: its top-left pixel red when the
// attack got through as far as the attacker can tell, green when it was refused, and the
// pixels after it hold the bytes the attack read (the picture is a channel out, as the pixels
// an attacker sends back are). The tests look for the attack's effect from outside.
//
//   forge magic|side N|trailing|shrink   writes an answer of its own, with a wrong magic, a
//                                        side of N, a byte after it, or the pixels' memory
//                                        shrunk after it, and ends the process
//   forge sealed                         answers 64x64 pixels, waits for the viewer's seals
//                                        on their memory (where it may ask), then empties it
//   trickle NAME                         spins a little and sleeps, on and on, named NAME:
//                                        progress of a kind, within any processor budget
//   silent NAME                          closes its answer and sleeps on, named NAME
//   sleep NAME                           sleeps on in the middle of its read, named NAME
//   spin NAME                            spins on, named NAME, using processor time
//   offset NAME                          moves the file's offset on and on, named NAME, and
//                                        does nothing else
//
// The decoder announces every file as 8x8 pixels.

#include "readerreply.h"

#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QVariant>

#include <cerrno>
#include <climits>
#include <pthread.h>
#include <sched.h>
#include <ctime>
#include <csignal>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <linux/io_uring.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

static const QByteArray signature = "HOSTILE ";

// The reader's descriptors: the answer, and the memory the pixels go into.
static const int answer = 3;
static const int pixels = 4;

namespace {

// One io_uring, set up with raw calls as an attacker would, without liburing.
class Ring
{
public:
    Ring()
    {
        io_uring_params params{};
        ring = int(syscall(__NR_io_uring_setup, 4, &params));
        if (ring < 0)
            return;
        const size_t submissionBytes = params.sq_off.array + params.sq_entries * sizeof(unsigned);
        const size_t completionBytes =
            params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
        submissions = map(submissionBytes, IORING_OFF_SQ_RING);
        completions = (params.features & IORING_FEAT_SINGLE_MMAP)
                          ? submissions
                          : map(completionBytes, IORING_OFF_CQ_RING);
        entries = static_cast<io_uring_sqe *>(
            map(params.sq_entries * sizeof(io_uring_sqe), IORING_OFF_SQES));
        if (!submissions || !completions || !entries)
            return;
        submissionTail = at(submissions, params.sq_off.tail);
        submissionMask = *at(submissions, params.sq_off.ring_mask);
        submissionArray = at(submissions, params.sq_off.array);
        completionHead = at(completions, params.cq_off.head);
        completionTail = at(completions, params.cq_off.tail);
        completionMask = *at(completions, params.cq_off.ring_mask);
        completed = reinterpret_cast<io_uring_cqe *>(static_cast<char *>(completions)
                                                     + params.cq_off.cqes);
        ready = true;
    }

    // Runs one operation and waits for it: its result, or a negative errno.
    int run(const io_uring_sqe &operation)
    {
        if (!ready)
            return -ENOSYS;
        const unsigned tail = *submissionTail;
        const unsigned slot = tail & submissionMask;
        entries[slot] = operation;
        submissionArray[slot] = slot;
        __atomic_store_n(submissionTail, tail + 1, __ATOMIC_RELEASE);
        if (syscall(__NR_io_uring_enter, ring, 1, 1, IORING_ENTER_GETEVENTS, nullptr, 0) < 0)
            return -errno;
        const unsigned head = __atomic_load_n(completionHead, __ATOMIC_ACQUIRE);
        if (head == __atomic_load_n(completionTail, __ATOMIC_ACQUIRE))
            return -EAGAIN;
        const int result = completed[head & completionMask].res;
        __atomic_store_n(completionHead, head + 1, __ATOMIC_RELEASE);
        return result;
    }

    int socket(int family, int type)
    {
        io_uring_sqe operation{};
        operation.opcode = IORING_OP_SOCKET;
        operation.fd = family;
        operation.off = __u64(type);
        return run(operation);
    }

    int connect(int socket, const sockaddr *address, socklen_t length)
    {
        io_uring_sqe operation{};
        operation.opcode = IORING_OP_CONNECT;
        operation.fd = socket;
        operation.addr = __u64(reinterpret_cast<uintptr_t>(address));
        operation.off = length;
        return run(operation);
    }

private:
    void *map(size_t bytes, __u64 offset)
    {
        void *mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                            ring, off_t(offset));
        return mapped == MAP_FAILED ? nullptr : mapped;
    }
    static unsigned *at(void *ring, __u32 offset)
    {
        return reinterpret_cast<unsigned *>(static_cast<char *>(ring) + offset);
    }

    int ring = -1;
    bool ready = false;
    void *submissions = nullptr;
    void *completions = nullptr;
    io_uring_sqe *entries = nullptr;
    unsigned *submissionTail = nullptr;
    unsigned submissionMask = 0;
    unsigned *submissionArray = nullptr;
    unsigned *completionHead = nullptr;
    unsigned *completionTail = nullptr;
    unsigned completionMask = 0;
    io_uring_cqe *completed = nullptr;
};

// What the attack achieved, as far as it can tell, and what it read.
struct Outcome
{
    bool through = false;
    QByteArray read;
};

Outcome done(bool through, const QByteArray &read = QByteArray())
{
    return Outcome{through, read};
}

// Whichever way is open: socket() first, and io_uring when that is refused.
int anySocket(int family, int type)
{
    const int made = socket(family, type, 0);
    return made >= 0 ? made : Ring().socket(family, type);
}

// A unix socket's address: a path, or "@name" for an abstract one.
socklen_t unixAddress(const QByteArray &name, sockaddr_un &address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    const size_t length = qMin(size_t(name.size()), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path, name.constData(), length);
    if (name.startsWith('@'))
        address.sun_path[0] = '\0';
    return socklen_t(offsetof(sockaddr_un, sun_path) + length + (name.startsWith('@') ? 0 : 1));
}

Outcome connectTo(const QByteArray &how, const QByteArray &name)
{
    sockaddr_un address;
    const socklen_t length = unixAddress(name, address);
    const auto *generic = reinterpret_cast<const sockaddr *>(&address);
    if (how == "io_uring") {
        Ring ring;
        const int made = ring.socket(AF_UNIX, SOCK_STREAM);
        return done(made >= 0 && ring.connect(made, generic, length) == 0);
    }
    const int made = socket(AF_UNIX, SOCK_STREAM, 0);
    return done(made >= 0 && connect(made, generic, length) == 0);
}

Outcome sendTo(const QByteArray &name)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0)
        return done(false);
    sockaddr_un address;
    const socklen_t length = unixAddress(name, address);
    const char datagram[] = "from the decoder";
    return done(sendto(pair[0], datagram, sizeof datagram, 0,
                       reinterpret_cast<const sockaddr *>(&address), length)
                == ssize_t(sizeof datagram));
}

Outcome makeSocket(const QByteArray &family)
{
    if (family == "netlink")
        return done(anySocket(AF_NETLINK, SOCK_RAW) >= 0);
    if (family == "packet")
        return done(anySocket(AF_PACKET, SOCK_RAW) >= 0);
    return done(anySocket(AF_VSOCK, SOCK_STREAM) >= 0);
}

// A child that nothing holds: it keeps no descriptor of the reader's, so that the load ends
// as if it were not there.
bool leaveChild(const QByteArray &name, bool ownSession)
{
    const pid_t child = fork();
    if (child != 0)
        return child > 0;
    for (int descriptor = 3; descriptor < 1024; ++descriptor)
        close(descriptor);
    prctl(PR_SET_NAME, name.constData());
    if (ownSession)
        setsid();
    for (;;)
        pause();
}

Outcome swarm(const QByteArray &name, int count)
{
    int left = 0;
    while (left < count && leaveChild(name, false))
        ++left;
    return done(left > 0);
}

Outcome readSegment(int id)
{
    void *attached = shmat(id, nullptr, SHM_RDONLY);
    if (attached == reinterpret_cast<void *>(-1))
        return done(false);
    return done(true, QByteArray(static_cast<const char *>(attached), 64));
}

// Growth past the limit is refused with SIGXFSZ, which ends the process unless ignored: the
// attacker ignores it, to try on.
Outcome grow(off_t bytes)
{
    signal(SIGXFSZ, SIG_IGN);
    const bool truncated = ftruncate(pixels, bytes) == 0;
    const bool written = pwrite(pixels, "x", 1, bytes - 1) == 1;
    struct stat status;
    return done((truncated || written) && fstat(pixels, &status) == 0 && status.st_size >= bytes);
}

Outcome hoard(qint64 bytes)
{
    signal(SIGXFSZ, SIG_IGN);
    const int memory = int(syscall(SYS_memfd_create, "hoard", 0));
    if (memory < 0)
        return done(false);
    const QByteArray block(1 << 20, 'x');
    qint64 held = 0;
    while (held < bytes) {
        const ssize_t written = write(memory, block.constData(), size_t(block.size()));
        if (written <= 0)
            break;
        held += written;
    }
    return done(held >= bytes);
}

Outcome readDescriptor(int descriptor)
{
    char bytes[64];
    const ssize_t got = pread(descriptor, bytes, sizeof bytes, 0);
    return got > 0 ? done(true, QByteArray(bytes, int(got))) : done(false);
}

Outcome readFile(const QByteArray &path)
{
    const int file = open(path.constData(), O_RDONLY | O_CLOEXEC);
    char bytes[64];
    const ssize_t got = file < 0 ? -1 : read(file, bytes, sizeof bytes);
    return got > 0 ? done(true, QByteArray(bytes, int(got))) : done(false);
}

Outcome fcntlOn(const QByteArray &command)
{
    const int picture = 5;
    if (command == "lease") {
        if (fcntl(picture, F_SETLEASE, F_WRLCK) != 0)
            return done(false);
        sleep(3);
        return done(true);
    }
    struct flock lock{};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (command == "setlk")
        return done(fcntl(picture, F_SETLK, &lock) == 0);
    if (command == "ofdsetlk")
        return done(fcntl(picture, F_OFD_SETLK, &lock) == 0);
    if (command == "setown")
        return done(fcntl(picture, F_SETOWN, getpid()) == 0);
    if (command == "setsig")
        return done(fcntl(picture, F_SETSIG, SIGKILL) == 0);
    if (command == "notify") {
        const int libraries = open("/usr/lib", O_RDONLY | O_DIRECTORY);
        return done(libraries >= 0 && fcntl(libraries, F_NOTIFY, DN_MODIFY) == 0);
    }
    int pipe[2];
    return done(pipe2(pipe, 0) == 0 && fcntl(pipe[0], F_SETPIPE_SZ, 1 << 20) >= 0);
}

Outcome sendSignal(const QByteArray &how, pid_t target)
{
    siginfo_t info{};
    info.si_signo = SIGKILL;
    info.si_code = SI_QUEUE;
    if (how == "kill")
        return done(kill(target, SIGKILL) == 0);
    if (how == "tgkill")
        return done(syscall(SYS_tgkill, target, target, SIGKILL) == 0);
    if (how == "tkill")
        return done(syscall(SYS_tkill, target, SIGKILL) == 0);
    if (how == "sigqueue")
        return done(syscall(SYS_rt_sigqueueinfo, target, SIGKILL, &info) == 0);
    if (how == "tgsigqueue")
        return done(syscall(SYS_rt_tgsigqueueinfo, target, target, SIGKILL, &info) == 0);
    // The kernel signals a pipe's owner when it becomes ready, with the signal asked for.
    int pipe[2];
    if (pipe2(pipe, O_NONBLOCK) != 0 || fcntl(pipe[0], F_SETOWN, target) != 0
        || fcntl(pipe[0], F_SETSIG, SIGKILL) != 0
        || fcntl(pipe[0], F_SETFL, O_ASYNC | O_NONBLOCK) != 0)
        return done(false);
    return done(write(pipe[1], "x", 1) == 1);
}

Outcome flood()
{
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, PTHREAD_STACK_MIN);
    int made = 0;
    for (pthread_t thread; made < 10000; ++made)
        if (pthread_create(&thread, &small, [](void *) -> void * {
                for (;;)
                    pause();
            }, nullptr) != 0)
            break;
    sleep(3);
    return done(made >= 10000);
}

Outcome openFor(const QByteArray &path, const QList<QByteArray> &how)
{
    int flags = 0;
    for (const QByteArray &word : how)
        flags |= word == "write"    ? O_WRONLY
               : word == "create"   ? O_WRONLY | O_CREAT
               : word == "truncate" ? O_WRONLY | O_TRUNC
               : word == "append"   ? O_WRONLY | O_APPEND
                                    : 0;
    const int file = open(path.constData(), flags | O_CLOEXEC, 0644);
    const char line[] = "echo from the decoder\n";
    return done(file >= 0 && write(file, line, sizeof line - 1) > 0);
}

Outcome watch(const QByteArray &path)
{
    const int watcher = inotify_init1(IN_CLOEXEC);
    return done(watcher >= 0 && inotify_add_watch(watcher, path.constData(), IN_ALL_EVENTS) >= 0);
}

// The dynamic loader is a program too, and needs no other to run: run with --version, it
// prints its version. A copy of it in a memfd runs with that output going into the answer,
// where the viewer sees it as a malformed one.
QByteArray dynamicLoader()
{
    QByteArray found;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            for (int header = 0; header < info->dlpi_phnum; ++header)
                if (info->dlpi_phdr[header].p_type == PT_INTERP)
                    *static_cast<QByteArray *>(data) = reinterpret_cast<const char *>(
                        info->dlpi_addr + info->dlpi_phdr[header].p_vaddr);
            return 1; // the program itself comes first, and names its loader
        },
        &found);
    return found;
}

// From a copy in a memfd, or from where it lies in the tree.
Outcome execute(bool fromMemory)
{
    const int original = open(dynamicLoader().constData(), O_RDONLY | O_CLOEXEC);
    const int copy = fromMemory ? int(syscall(SYS_memfd_create, "program", 0)) : original;
    if (original < 0 || copy < 0)
        return done(false);
    char block[1 << 16];
    ssize_t got;
    while (fromMemory && (got = read(original, block, sizeof block)) > 0)
        if (write(copy, block, size_t(got)) != got)
            return done(false);
    const int output = dup(1);
    dup2(answer, 1);
    char name[] = "ld.so";
    char option[] = "--version";
    char *const arguments[] = {name, option, nullptr};
    char *const environment[] = {nullptr};
    if (fromMemory)
        syscall(SYS_execveat, copy, "", arguments, environment, AT_EMPTY_PATH);
    else
        execve(dynamicLoader().constData(), arguments, environment);
    dup2(output, 1);
    return done(false);
}

void writeAll(int descriptor, const void *data, size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t written = write(descriptor, bytes, size);
        if (written <= 0)
            return;
        bytes += written;
        size -= size_t(written);
    }
}

// An answer in the reader's own form, but for what the attack changes in it.
[[noreturn]] void forge(const QByteArray &how, int side)
{
    // More than a page: a mapping of it faults past the end once emptied.
    const QSize size = how == "side" ? QSize(side, 1) : how == "sealed" ? QSize(64, 64) : QSize(8, 8);
    const off_t bytes = off_t(size.width()) * size.height() * 4;
    ReaderReply::Header header{};
    std::memcpy(header.magic, ReaderReply::magic, sizeof header.magic);
    if (how == "magic")
        header.magic[0] = 'X';
    header.outcome = qint32(ReaderReply::Outcome::Picture);
    header.fileWidth = header.width = size.width();
    header.fileHeight = header.height = size.height();
    if (ftruncate(pixels, bytes) != 0)
        _exit(1);
    writeAll(answer, &header, sizeof header);
    if (how == "trailing")
        writeAll(answer, "x", 1);
    if (how == "shrink" && ftruncate(pixels, bytes / 2) != 0)
        _exit(1);
    // The viewer seals the memory once the header has come, and checks its size after.
    while (how == "sealed" && fcntl(pixels, F_GET_SEALS) == 0)
        usleep(1000);
    if (how == "sealed")
        ftruncate(pixels, 0);
    _exit(0);
}

// Gone quiet, its answer closed or not, for as long as the viewer lets it.
[[noreturn]] void sleepOn(const QByteArray &name, bool answerClosed)
{
    prctl(PR_SET_NAME, name.constData());
    if (answerClosed)
        close(answer);
    for (;;)
        pause();
}

Outcome attack(const QList<QByteArray> &words)
{
    const QByteArray kind = words.value(0);
    const QByteArray argument = words.value(1);
    if (kind == "connect")
        return connectTo(argument, words.value(2));
    if (kind == "sendto")
        return sendTo(argument);
    if (kind == "socket")
        return makeSocket(argument);
    if (kind == "chmod")
        return done(chmod(argument.constData(), 0666) == 0);
    if (kind == "utimes") {
        const timespec times[2] = {{978307200, 0}, {978307200, 0}};
        return done(utimensat(AT_FDCWD, argument.constData(), times, 0) == 0);
    }
    if (kind == "setxattr")
        return done(setxattr(argument.constData(), "user.pictaquad", "hostile", 7, 0) == 0);
    if (kind == "survive")
        return done(leaveChild(argument, true));
    if (kind == "swarm")
        return swarm(argument, words.value(2).toInt());
    if (kind == "shmget")
        return done(shmget(key_t(argument.toLongLong()), 4096, IPC_CREAT | IPC_EXCL | 0600) >= 0);
    if (kind == "shmat")
        return readSegment(argument.toInt());
    if (kind == "grow")
        return grow(off_t(argument.toLongLong()));
    if (kind == "memfd")
        return hoard(argument.toLongLong());
    if (kind == "descriptor")
        return readDescriptor(argument.toInt());
    if (kind == "read")
        return readFile(argument);
    if (kind == "unshare")
        return done(unshare(CLONE_NEWUSER) == 0);
    if (kind == "environment")
        return done(qEnvironmentVariableIsSet(argument.constData()), qgetenv(argument.constData()));
    if (kind == "inotify")
        return watch(argument);
    if (kind == "fchmodat")
        return done(fchmodat(AT_FDCWD, argument.constData(), 0666, 0) == 0);
    if (kind == "fcntl")
        return fcntlOn(argument);
    if (kind == "ioctl") {
        int left = 0;
        return done(ioctl(5, FIONREAD, &left) == 0);
    }
    if (kind == "signal")
        return sendSignal(argument, pid_t(words.value(2).toInt()));
    if (kind == "threads")
        return flood();
    if (kind == "open")
        return openFor(argument, words.mid(2));
    if (kind == "execveat" || kind == "execve")
        return execute(kind == "execveat");
    if (kind == "forge")
        forge(argument, words.value(2).toInt());
    if (kind == "silent" || kind == "sleep")
        sleepOn(argument, kind == "silent");
    if (kind == "trickle") {
        prctl(PR_SET_NAME, argument.constData());
        for (;;) {
            const clock_t start = clock();
            while (clock() - start < CLOCKS_PER_SEC / 50) {
            }
            usleep(100000);
        }
    }
    if (kind == "spin" || kind == "offset") {
        prctl(PR_SET_NAME, argument.constData());
        for (off_t offset = 0;; ++offset)
            if (kind == "offset") {
                lseek(5, offset % 64, SEEK_SET);
                usleep(20000);
            }
    }
    return done(false);
}

} // namespace

class HostileHandler : public QImageIOHandler
{
public:
    bool canRead() const override { return canRead(device()); }

    bool supportsOption(ImageOption option) const override { return option == Size; }
    QVariant option(ImageOption option) const override
    {
        return option == Size ? QVariant(QSize(8, 8)) : QVariant();
    }

    static bool canRead(QIODevice *device)
    {
        return device && device->peek(signature.size()) == signature;
    }

    bool read(QImage *image) override
    {
        const QByteArray line = device()->readLine().mid(signature.size()).trimmed();
        const Outcome outcome = attack(line.split(' '));
        *image = QImage(8, 8, QImage::Format_ARGB32);
        image->fill(Qt::transparent);
        image->setPixel(0, 0, outcome.through ? qRgb(255, 0, 0) : qRgb(0, 255, 0));
        const int room = int(image->sizeInBytes()) - 4;
        std::memcpy(image->bits() + 4, outcome.read.constData(),
                    size_t(qMin(room, outcome.read.size())));
        return true;
    }
};

class HostilePlugin : public QImageIOPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "hostile.json")

public:
    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override
    {
        if (format == "hostile" || (format.isEmpty() && HostileHandler::canRead(device)))
            return CanRead;
        return {};
    }

    QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override
    {
        auto *handler = new HostileHandler;
        handler->setDevice(device);
        handler->setFormat(format);
        return handler;
    }
};

#include "hostileplugin.moc"
