#include "readerlaunch.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <linux/landlock.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static QByteArray leftOut; // the walls that readers leave out, for the tests

namespace {

// Where bubblewrap writes the reader's process id, in the launch.
const int infoChannel = 6;
// The launcher's end of the pipe whose hang-up tells it that the viewer has ended the reader
// or has died, above the reader's descriptors.
const int lifelineChannel = 7;

// Only what the decoders need: where their plugins and libraries are, and a locale. The
// viewer's display, session bus, agents and tokens stay with it.
QByteArrayList readerEnvironment()
{
    QByteArrayList environment{"LANG=C.UTF-8"};
    QByteArrayList passed{"QT_PLUGIN_PATH", "LD_LIBRARY_PATH"};
#if defined(__SANITIZE_ADDRESS__)
    passed << "ASAN_OPTIONS" << "LSAN_OPTIONS" << "UBSAN_OPTIONS";
#endif
    for (const QByteArray &name : passed)
        if (qEnvironmentVariableIsSet(name.constData()))
            environment << name + '=' + qgetenv(name.constData());
    return environment;
}

} // namespace

QStringList readableFolders()
{
    QStringList folders{"/usr/lib", "/usr/lib64", "/usr/lib32", "/usr/local/lib",
                        "/lib", "/lib64", "/lib32",
                        QLibraryInfo::location(QLibraryInfo::LibrariesPath),
                        QLibraryInfo::location(QLibraryInfo::PluginsPath),
                        "/etc/ld.so.cache", "/etc/fonts", "/usr/share/fonts",
                        "/usr/local/share/fonts", "/usr/share/fontconfig",
                        "/var/cache/fontconfig"};
    for (const char *variable : {"QT_PLUGIN_PATH", "LD_LIBRARY_PATH"})
        folders += qEnvironmentVariable(variable).split(':', Qt::SkipEmptyParts);
    return folders;
}

namespace {

// What the reader may see, for bubblewrap: namespaces of its own for everything, no
// capability, a tree of its own with the libraries, plugins and fonts read-only, and no
// /tmp, /run, home or host /proc.
QByteArrayList sandbox(const QByteArray &reader)
{
    QByteArrayList arguments{
        "--unshare-all",     // IPC, PID, network, UTS and cgroup
        "--unshare-user",    // and a user namespace, in which no other may be made: there
        "--disable-userns",  // the reader would hold every capability again
        "--cap-drop", "ALL",
        "--new-session",     // no way to push keys into the viewer's terminal
        "--die-with-parent",
        "--as-pid-1",        // its whole tree ends with it
        "--clearenv",
        "--chdir", "/",
    };
    for (const QByteArray &variable : readerEnvironment()) {
        const int equals = variable.indexOf('=');
        arguments << "--setenv" << variable.left(equals) << variable.mid(equals + 1);
    }
    QStringList bound;
    for (const QString &folder : readableFolders()) {
        const QFileInfo place(folder);
        const QByteArray path = QFile::encodeName(folder);
        // A folder inside one bound already comes with it.
        if (std::any_of(bound.cbegin(), bound.cend(), [&](const QString &outer) {
                return folder == outer || folder.startsWith(outer + '/');
            }))
            continue;
        bound << folder;
        if (place.isSymLink())
            arguments << "--symlink" << QFile::encodeName(place.symLinkTarget()) << path;
        else if (place.exists())
            arguments << "--ro-bind" << QFile::encodeName(place.canonicalFilePath()) << path;
    }
    arguments << "--ro-bind" << reader << reader;
#if defined(__SANITIZE_ADDRESS__)
    arguments << "--proc" << "/proc"; // the sanitizers read the process's own maps there
#endif
    return arguments;
}

QByteArray bubblewrap()
{
    const QString found = QStandardPaths::findExecutable("bwrap");
    if (!found.isEmpty())
        return QFile::encodeName(found);
    return QFileInfo::exists("/usr/bin/bwrap") ? "/usr/bin/bwrap" : QByteArray();
}

struct Command
{
    QByteArrayList arguments;
    bool sandboxed = false;
};

QVector<char *> pointers(const QByteArrayList &strings)
{
    QVector<char *> list;
    for (const QByteArray &string : strings)
        list << const_cast<char *>(string.constData());
    list << nullptr;
    return list;
}

// What a launched program's 0-2 are: /dev/null (Silent), or for the reader's report this
// process's own (Kept). A reader's (Quiet) are /dev/null, but that in the sanitized build its
// standard error stays the viewer's, for the sanitizers' reports: bubblewrap has been seen
// to run there without a word by then.
enum class Streams { Silent, Quiet, Kept };

// descriptors: what the reader gets as 3, 4, 5 and on, in order; -1 leaves one closed.
pid_t spawn(const QByteArrayList &command, const QList<int> &descriptors,
            Streams streams = Streams::Quiet)
{
    QVector<char *> arguments = pointers(command);
    const QByteArrayList environmentList = readerEnvironment();
    QVector<char *> environment = pointers(environmentList);

    // The decoders' own chatter goes nowhere, but for the sanitizers' reports. Every other
    // descriptor of the viewer's stays behind, close-on-exec or not.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
#if defined(__SANITIZE_ADDRESS__)
    const bool errorsKept = streams != Streams::Silent;
#else
    const bool errorsKept = streams == Streams::Kept;
#endif
    if (streams != Streams::Kept) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (!errorsKept)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Copies above them all first, so that no descriptor is overwritten by another's move.
    const int first = 3 + int(descriptors.size());
    QList<int> moved;
    for (const int descriptor : descriptors)
        moved << (descriptor >= 0 ? fcntl(descriptor, F_DUPFD_CLOEXEC, first) : -1);
    for (int target = 3; target < first; ++target) {
        if (moved[target - 3] >= 0)
            posix_spawn_file_actions_adddup2(&actions, moved[target - 3], target);
        else
            posix_spawn_file_actions_addclose(&actions, target);
    }
    if (!leftOut.split(',').contains("closefrom"))
        posix_spawn_file_actions_addclosefrom_np(&actions, first);

    // A session of its own: no terminal to type into.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    pid_t process = -1;
    if (posix_spawn(&process, arguments[0], &actions, &attributes, arguments.data(),
                    environment.data()) != 0)
        process = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    for (const int copy : moved)
        if (copy >= 0)
            close(copy);
    return process;
}

struct Launch
{
    pid_t pid = -1;
    int lifeline = -1;
};

// Starts bubblewrap through the launcher, which ends bubblewrap's whole tree once the
// lifeline hangs up: when the viewer closes it, or dies at any point of the start-up.
// descriptors: the reader's 3 to 6, as for spawn(). The launcher is found beside the reader.
Launch launch(const QByteArray &reader, const QByteArrayList &bwrapCommand,
              QList<int> descriptors, Streams streams)
{
    const QByteArray launcher =
        QFile::encodeName(QFileInfo(QFile::decodeName(reader)).path() + "/pictaquad-launcher");
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return Launch();
    while (descriptors.size() < lifelineChannel - 3)
        descriptors << -1;
    descriptors << ends[0];
    Launch started{spawn(QByteArrayList{launcher} + bwrapCommand, descriptors, streams), ends[1]};
    close(ends[0]);
    if (started.pid < 0) {
        close(ends[1]);
        started.lifeline = -1;
    }
    return started;
}

// The process's exit status, or -1.
int endOf(pid_t process)
{
    int status = 0;
    while (process > 0 && waitpid(process, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return process > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A launch waited for to its end, its lifeline closed after: its exit status, or -1.
int endOf(const Launch &started)
{
    const int status = endOf(started.pid);
    if (started.lifeline >= 0)
        close(started.lifeline);
    return status;
}

// Whether bubblewrap runs here: missing, or refused its namespaces (a chroot, a container,
// a system that allows them to no one), it ends before the reader starts, with words of its
// own on standard error that are not the user's to read. Asked once per run.
bool sandboxRuns(const QByteArray &bwrap, const QByteArray &reader)
{
    static const bool runs = [&] {
        if (bwrap.isEmpty())
            return false;
        const QByteArrayList trial = QByteArrayList{bwrap} + sandbox(reader)
                                     + QByteArrayList{"--", reader, "--limits-seen"};
        return endOf(launch(reader, trial, {}, Streams::Silent)) == 0;
    }();
    return runs;
}

QByteArray readerPath()
{
    return QFile::encodeName(QCoreApplication::applicationDirPath() + "/pictaquad-reader");
}

Command command(const QByteArray &reader, const QByteArrayList &arguments, int infoFd)
{
    const QByteArray bwrap = bubblewrap();
    if (!sandboxRuns(bwrap, reader))
        return Command{QByteArrayList{reader} + arguments, false};
    QByteArrayList full = QByteArrayList{bwrap} + sandbox(reader);
    if (infoFd >= 0)
        full << "--info-fd" << QByteArray::number(infoFd);
    return Command{full + QByteArrayList{"--", reader} + arguments, true};
}

// The reader's process id as bubblewrap reports it, {"child-pid": 1234}, as soon as it
// has; -1 when bubblewrap ended first.
pid_t childOf(int info)
{
    static const QRegularExpression child("\"child-pid\"\\s*:\\s*(\\d+)");
    QByteArray report;
    char buffer[256];
    while (!report.contains('}')) {
        const ssize_t got = read(info, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        report.append(buffer, int(got));
    }
    const QRegularExpressionMatch match = child.match(QString::fromLatin1(report));
    return match.hasMatch() ? pid_t(match.captured(1).toInt()) : -1;
}

} // namespace

int runReader(const QByteArray &reader, const QByteArrayList &arguments)
{
    const Command run = command(reader, arguments, -1);
    if (!run.sandboxed)
        return endOf(spawn(run.arguments, {}, Streams::Kept));
    return endOf(launch(reader, run.arguments, {}, Streams::Kept));
}

ReaderWalls readerWalls()
{
    ReaderWalls walls;
    walls.bubblewrap = sandboxRuns(bubblewrap(), readerPath());
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0,
                             LANDLOCK_CREATE_RULESET_VERSION);
    walls.landlockAbi = abi < 0 ? 0 : int(abi);
    return walls;
}

void leaveOutOfReaders(const QByteArray &walls) { leftOut = walls; }

ReaderProcess launchReader(int largestSide, int replyPipe, int pixels, int pictureSocket)
{
    const QByteArray reader = readerPath();
    QByteArrayList arguments{QByteArray::number(largestSide)};
    if (!leftOut.isEmpty())
        arguments << "--without" << leftOut;
    const Command run = command(reader, arguments, infoChannel);
    ReaderProcess process;
    if (!run.sandboxed) {
        process.pid = spawn(run.arguments, {replyPipe, pixels, pictureSocket});
        process.decoder = process.pid;
        return process;
    }
    int info[2];
    if (pipe2(info, O_CLOEXEC) != 0)
        return process;
    const Launch started = launch(reader, run.arguments,
                                  {replyPipe, pixels, pictureSocket, info[1]}, Streams::Quiet);
    process.pid = started.pid;
    process.lifeline = started.lifeline;
    close(info[1]);
    if (process.pid > 0)
        process.decoder = childOf(info[0]);
    close(info[0]);
    // bubblewrap reaps its child only once it has ended: the pid is still that child's.
    if (process.decoder > 0)
        process.decoderFd = int(syscall(SYS_pidfd_open, process.decoder, 0));
    if (process.decoder < 0)
        process.decoder = process.pid;
    return process;
}

void endReader(ReaderProcess &process)
{
    if (process.decoderFd >= 0) {
        syscall(SYS_pidfd_send_signal, process.decoderFd, SIGKILL, nullptr, 0);
        close(process.decoderFd);
        process.decoderFd = -1;
    }
    // The launcher ends bubblewrap and all it left once its lifeline hangs up.
    if (process.lifeline >= 0) {
        close(process.lifeline);
        process.lifeline = -1;
    } else if (process.pid > 0) {
        kill(process.pid, SIGKILL);
    }
    if (process.pid > 0) {
        while (waitpid(process.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        process.pid = -1;
    }
}

bool sendPicture(int pictureSocket, int pictureFile, const QString &suffix)
{
    // The suffix with its terminating zero, cut to what a file name can hold.
    QByteArray text = suffix.toUtf8().left(255);
    text.append('\0');
    iovec data{text.data(), size_t(text.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &pictureFile, sizeof pictureFile);
    ssize_t sent;
    do {
        // A reader that has ended refuses it, with no signal to end the viewer too.
        sent = sendmsg(pictureSocket, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == text.size();
}
