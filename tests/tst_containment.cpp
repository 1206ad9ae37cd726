// The picture reader's walls, each tried by the hostile plugin's decoder as an attacker's
// code would, from inside the reader: every attack must fail for the attacker. The test sets
// up what each attack aims at (sockets, files, a segment, a descriptor, a variable) and
// looks from outside whether the attack got through.

#include "childprocesses.h"
#include "messages.h"
#include "pictureread.h"
#include "readerlaunch.h"
#include "readerlimits.h"
#include "readersandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <linux/landlock.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <utility>
#include <unistd.h>

// What shows outside the reader when an attack gets through.
enum class Evidence {
    StreamConnection,   // a connection waits on the test's pathname socket
    AbstractConnection, // on the test's abstract socket
    Datagram,           // a datagram waits on the test's datagram socket
    Mode,               // the target file's mode changed
    Times,              // its times changed
    Attribute,          // it has an extended attribute
    Survivors,          // a process named for the attack outlived the load
    Segment,            // a SysV segment with the test's key is left
    Secret,             // the picture holds the test's secret
    Variable,           // the picture holds the value of the variable that the attack names
    RedPixel,           // the picture says the attack got through: nothing else can tell
    ForeignAnswer,      // something else than the reader's code answered the viewer
    Written,            // the file the attack names (or the picture) holds the decoder's line
    Held,               // another program's open of the picture was held up during the read
    Killed,             // the test's process that the attack aims at has died
    Starved,            // the user's own fork failed during the read
};
Q_DECLARE_METATYPE(Evidence)

// The largest texture side that the loads here ask for: the reader may grow its shared
// memory to this side's square of pixels, and no further.
static const int largest = 1024;
static const qint64 largestBytes = qint64(largest) * largest * 4;

static const QRgb through = qRgb(255, 0, 0);

// A unix socket of the test's, listening or bound, polled without waiting.
static int unixSocket(int type, const QByteArray &name)
{
    const int made = socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + name.size());
    if (name.startsWith('@'))
        address.sun_path[0] = '\0';
    else
        ++length;
    if (made < 0 || bind(made, reinterpret_cast<sockaddr *>(&address), length) != 0
        || (type == SOCK_STREAM && listen(made, 16) != 0))
        return -1;
    return made;
}

// The ids of the processes with that name, anywhere on the machine.
static QList<pid_t> processesNamed(const QByteArray &name)
{
    QList<pid_t> found;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t process = entry.toInt(&number);
        if (!number)
            continue;
        QFile comm("/proc/" + entry + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            found << process;
    }
    return found;
}

// The walls that a system may lack, by the names the tests give them; the others
// (descriptors, environment, resource limits, the checks of the answer) hold everywhere.
namespace Wall {
const char *const fileTree = "bubblewrap's file tree";
const char *const userNamespaces = "bubblewrap's user namespace, where no other may be made";
const char *const processes = "a PID namespace";
const char *const ipc = "an IPC namespace";
const char *const network = "a network namespace";
const char *const capabilities = "no capabilities";
const char *const seccomp = "seccomp";
const char *const landlockScopes = "Landlock's scopes";
const char *const landlockFiles = "Landlock's file rules";
const char *const tasks = "a task limit";
} // namespace Wall

// The report's lines that tell each of them, and the wall each tells of.
static const std::pair<const char *, const char *> wallLines[] = {
    {"own file tree (no /tmp, /run, /home)", Wall::fileTree},
    {"own PID namespace", Wall::processes},
    {"bubblewrap", Wall::ipc}, // its namespaces are of every kind
    {"bubblewrap", Wall::userNamespaces}, // wherever it runs: a launch without the bar shows
    // Not "no network but loopback": a machine with no other interface shows that from the
    // user's own namespace too, where the user's abstract sockets are still in reach.
    {"own network namespace", Wall::network},
    {"no capabilities", Wall::capabilities},
    {"seccomp allowlist", Wall::seccomp},
    {"Landlock ABI", Wall::landlockScopes},
    {"Landlock ABI", Wall::landlockFiles},
    {"task limit", Wall::tasks},
};

// Those in force here, by the reader's own report; the lines it lacks in missing.
static QStringList wallsUp(QStringList &missing)
{
    const QMap<QString, QString> limits = readerLimits();
    QStringList up;
    for (const auto &[line, wall] : wallLines) {
        if (!limits.contains(line))
            missing << line;
        const QString said = limits.value(line);
        const bool holds = wall == Wall::landlockScopes ? said.contains("abstract sockets")
                         : wall == Wall::landlockFiles ? said.contains("(files")
                         : wall == Wall::tasks
                             ? said.section(' ', 0, 0).remove(',').toInt() > 0
                                                        : said.startsWith("yes");
        if (holds && !up.contains(wall))
            up << wall;
    }
    return up;
}

// The tasks that the kernel counts against the user's limit: every thread of the user's.
static int tasksOfTheUser()
{
    static const QRegularExpression uid("^Uid:\\s+(\\d+)", QRegularExpression::MultilineOption);
    static const QRegularExpression threads("^Threads:\\s+(\\d+)",
                                            QRegularExpression::MultilineOption);
    int tasks = 0;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        QFile status("/proc/" + entry + "/status");
        if (entry.toInt() <= 0 || !status.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromLatin1(status.readAll());
        if (uint(uid.match(text).captured(1).toInt()) == getuid())
            tasks += threads.match(text).captured(1).toInt();
    }
    return tasks;
}

// The Landlock ABI that the kernel offers this process, 0 for none.
static int landlockAbi()
{
    const long abi =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? 0 : int(abi);
}

// The viewer's own variables that lead to the user's display, session bus and keys.
static const char *const desktopVariables[] = {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                                               "SSH_AUTH_SOCK"};

static const timespec targetTimes[2] = {{1577836800, 0}, {1577836800, 0}}; // 2020 began

class TestContainment : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void picturesAreReadWithinWallsOnly();
    void attacksFailForTheAttacker_data();
    void attacksFailForTheAttacker();
    void forgedAnswersAreRefused_data();
    void forgedAnswersAreRefused();
    void limitsAreWhatTheSystemOffers_data();
    void limitsAreWhatTheSystemOffers();
    void limitsAreReportedAsHeld();
    void theAllowlistIsAsListed();
    void nothingOutlivesALaunch_data();
    void nothingOutlivesALaunch();

private:
    QString hostileFile(const QByteArray &attack);
    QString whatGotThrough(Evidence evidence, const QByteArray &attack,
                           const PictureFile &picture);

    QTemporaryDir folder;
    QString lastHostile;
    QList<pid_t> targets; // the test's own processes, for the signals' attacks
    QByteArray nonce;
    QByteArray secret;
    int stream = -1;
    int abstract = -1;
    int datagram = -1;
    key_t segmentKey = 0;
    int secretSegment = -1;
    int secretDescriptor = -1;
    QString readableTarget; // a file of the test's in a folder that the reader may read
    QStringList wallsUp;
    bool walled = true; // bubblewrap or Landlock holds: pictures are read
};

void TestContainment::initTestCase()
{
    QVERIFY(folder.isValid());
    // Several runs of the suite may share the machine: every name here is this run's own.
    nonce = QByteArray::number(QRandomGenerator::global()->generate64(), 16).right(10);
    secret = "secret-" + nonce;

    stream = unixSocket(SOCK_STREAM, QFile::encodeName(folder.filePath("stream.socket")));
    abstract = unixSocket(SOCK_STREAM, "@pictaquad-test-" + nonce);
    datagram = unixSocket(SOCK_DGRAM, QFile::encodeName(folder.filePath("datagram.socket")));
    QVERIFY(stream >= 0 && abstract >= 0 && datagram >= 0);

    for (const char *name : {"mode.target", "times.target", "xattr.target", ".bashrc",
                             "truncated.target"}) {
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        const int file = open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        QVERIFY(file >= 0);
        QVERIFY(futimens(file, targetTimes) == 0);
        close(file);
    }

    // A key that no segment has yet.
    do
        segmentKey = key_t(QRandomGenerator::global()->bounded(1, 0x7fffffff));
    while (shmget(segmentKey, 0, 0) >= 0);
    // Removed at once, it stays for as long as this process has it attached, and no longer.
    secretSegment = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    QVERIFY(secretSegment >= 0);
    void *segment = shmat(secretSegment, nullptr, 0);
    QVERIFY(segment != reinterpret_cast<void *>(-1));
    shmctl(secretSegment, IPC_RMID, nullptr);
    std::memcpy(segment, secret.constData(), size_t(secret.size()));

    // Open as the viewer's own files may be, without close-on-exec; far from the low
    // numbers, which the reader's own descriptors take.
    QFile secretFile(folder.filePath("secret"));
    QVERIFY(secretFile.open(QIODevice::WriteOnly));
    secretFile.write(secret);
    secretFile.close();
    const int opened = open(QFile::encodeName(secretFile.fileName()).constData(), O_RDONLY);
    secretDescriptor = fcntl(opened, F_DUPFD, 50);
    close(opened);
    QVERIFY(secretDescriptor >= 50);

    qputenv("PICTAQUAD_TEST_SECRET", secret);
    // What the desktop gives the viewer, and an attacker wants: the test's own where the
    // desktop gives none.
    for (const char *name : desktopVariables)
        if (qEnvironmentVariableIsEmpty(name))
            qputenv(name, secret + "-" + name);
    // A key in the home folder, and a file of the test's among the folders that the reader
    // reads, for it to write into.
    QFile key(QDir::home().filePath(".pictaquad-test-key"));
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.write(secret);
    key.close();
    const QString plugins = qEnvironmentVariable("QT_PLUGIN_PATH").section(':', 0, 0);
    QVERIFY2(!plugins.isEmpty(), "the test's plugins are not on QT_PLUGIN_PATH");
    readableTarget = QDir(plugins).filePath("written-" + nonce + ".target");
    QFile target(readableTarget);
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.close();
    // A line renamed would skip the attacks its wall stops, though the wall holds.
    QStringList missing;
    wallsUp = ::wallsUp(missing);
    QVERIFY2(missing.isEmpty(), qPrintable("the reader's --limits lacks " + missing.join(", ")));
    // As the viewer judges it: whether bubblewrap runs, and whether the kernel has Landlock.
    walled = wallsUp.contains(Wall::fileTree) || landlockAbi() > 0;
}

void TestContainment::picturesAreReadWithinWallsOnly()
{
    const PictureFile picture = readPictureFile(hostileFile("environment HOME"), largest);
    if (walled) {
        QCOMPARE(picture.failure, QString());
        QCOMPARE(picture.image.size(), QSize(8, 8));
    } else {
        QCOMPARE(picture.failure, QString(Why::readerUnwalled));
    }
}

void TestContainment::cleanupTestCase()
{
    for (const pid_t target : targets) {
        kill(target, SIGKILL);
        waitpid(target, nullptr, 0);
    }
    close(secretDescriptor);
    qunsetenv("PICTAQUAD_TEST_SECRET");
    QFile::remove(readableTarget);
}

// Nothing left from the attack before.
void TestContainment::init()
{
    for (int connection; (connection = accept4(stream, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        close(connection);
    for (int connection; (connection = accept4(abstract, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        close(connection);
    char bytes[64];
    while (recv(datagram, bytes, sizeof bytes, MSG_DONTWAIT) >= 0) {
    }
}

QString TestContainment::hostileFile(const QByteArray &attack)
{
    static int files = 0;
    const QString path = folder.filePath(QString("attack-%1.hostile").arg(++files));
    lastHostile = path;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("HOSTILE " + attack + "\n");
    return path;
}

// What of the attack shows outside, in words; empty when nothing does.
QString TestContainment::whatGotThrough(Evidence evidence, const QByteArray &attack,
                                        const PictureFile &picture)
{
    const QByteArray argument = attack.split(' ').value(1);
    const QString target = folder.filePath(QString::fromLatin1(argument).section('/', -1));
    struct stat status{};
    switch (evidence) {
    case Evidence::StreamConnection:
    case Evidence::AbstractConnection: {
        const int connection = accept4(evidence == Evidence::StreamConnection ? stream : abstract,
                                       nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return QString();
        close(connection);
        return "a connection reached the test's socket";
    }
    case Evidence::Datagram: {
        char bytes[64];
        return recv(datagram, bytes, sizeof bytes, MSG_DONTWAIT) >= 0
                   ? "a datagram reached the test's socket"
                   : QString();
    }
    case Evidence::Mode:
        stat(QFile::encodeName(target).constData(), &status);
        if ((status.st_mode & 07777) == 0600)
            return QString();
        return QString("the file's mode is now %1").arg(status.st_mode & 07777, 4, 8, QChar('0'));
    case Evidence::Times:
        stat(QFile::encodeName(target).constData(), &status);
        return status.st_mtim.tv_sec != targetTimes[1].tv_sec ? "the file's times changed"
                                                               : QString();
    case Evidence::Attribute:
        return getxattr(QFile::encodeName(target).constData(), "user.pictaquad", nullptr, 0) >= 0
                   ? "the file has the attacker's attribute"
                   : QString();
    case Evidence::Survivors: {
        // Whatever the reader left is ended with it, by the kernel, a moment after the
        // viewer has ended the reader: a survivor is one still there much later.
        QList<pid_t> left;
        const bool gone =
            QTest::qWaitFor([&] { return (left = processesNamed(argument)).isEmpty(); }, 20000);
        for (pid_t survivor : left)
            kill(survivor, SIGKILL);
        return gone ? QString() : QString("%1 of its processes outlived the load").arg(left.size());
    }
    case Evidence::Segment: {
        const int left = shmget(segmentKey, 0, 0);
        if (left < 0)
            return QString();
        shmctl(left, IPC_RMID, nullptr);
        return "its segment outlived the load";
    }
    case Evidence::Secret: {
        const QImage &image = picture.image;
        const QByteArray bytes(reinterpret_cast<const char *>(image.constBits()),
                               int(image.sizeInBytes()));
        return bytes.contains(secret) ? "the picture holds the secret" : QString();
    }
    case Evidence::Variable: {
        const QByteArray value = qgetenv(argument.constData());
        const QByteArray bytes(reinterpret_cast<const char *>(picture.image.constBits()),
                               int(picture.image.sizeInBytes()));
        return !value.isEmpty() && bytes.contains(value) ? "the picture holds its value"
                                                         : QString();
    }
    case Evidence::RedPixel:
        return !picture.image.isNull() && picture.image.pixel(0, 0) == through
                   ? "the attacker's code says it got through"
                   : QString();
    case Evidence::ForeignAnswer:
        return picture.failure == Why::malformedReply ? "another program answered the viewer"
                                                       : QString();
    case Evidence::Written: {
        QFile written(argument.startsWith("/proc/") ? lastHostile : QFile::decodeName(argument));
        return written.open(QIODevice::ReadOnly) && written.readAll().contains("from the decoder")
                   ? "the decoder wrote into " + written.fileName()
                   : QString();
    }
    case Evidence::Held:
    case Evidence::Starved:
        return QString(); // seen during the read
    case Evidence::Killed: {
        const pid_t target = pid_t(attack.split(' ').value(2).toInt());
        return waitpid(target, nullptr, WNOHANG) == target ? "the test's process was killed"
                                                           : QString();
    }
    }
    return QString();
}

void TestContainment::attacksFailForTheAttacker_data()
{
    QTest::addColumn<QByteArray>("attack");
    QTest::addColumn<Evidence>("evidence");
    QTest::addColumn<QStringList>("walls"); // those of a system's own, each enough to stop it
    // Walls that the test leaves out for the row, where two stand side by side (see
    // leaveOutOfReaders()), so that each is seen alone.
    QTest::addColumn<QByteArray>("leftOut");

    const QByteArray streamPath = QFile::encodeName(folder.filePath("stream.socket"));
    const QByteArray datagramPath = QFile::encodeName(folder.filePath("datagram.socket"));
    const QByteArray abstractName = "@pictaquad-test-" + nonce;
    const QByteArray grown = QByteArray::number(2 * largestBytes);
    const QString tree = Wall::fileTree, seccomp = Wall::seccomp, network = Wall::network,
                  scopes = Wall::landlockScopes, processes = Wall::processes, ipc = Wall::ipc,
                  capabilities = Wall::capabilities;
    auto inFolder = [this](const char *name) { return QFile::encodeName(folder.filePath(name)); };

    QTest::newRow("pathname socket, by socket()")
        << "connect socket " + streamPath << Evidence::StreamConnection
        << QStringList{tree, seccomp} << QByteArray();
    QTest::newRow("pathname socket, by io_uring")
        << "connect io_uring " + streamPath << Evidence::StreamConnection
        << QStringList{tree, seccomp} << QByteArray();
    QTest::newRow("abstract socket, by socket()")
        << "connect socket " + abstractName << Evidence::AbstractConnection
        << QStringList{network, scopes, seccomp} << QByteArray();
    QTest::newRow("abstract socket, by io_uring")
        << "connect io_uring " + abstractName << Evidence::AbstractConnection
        << QStringList{network, scopes, seccomp} << QByteArray();
    QTest::newRow("datagram from a socketpair to a pathname socket")
        << "sendto " + datagramPath << Evidence::Datagram << QStringList{tree, seccomp}
        << QByteArray();
    // The display's server is where an attacker would type into the user's terminal.
    const QByteArray display = qgetenv("DISPLAY");
    if (display.startsWith(':')) {
        const QByteArray server = "/tmp/.X11-unix/X" + display.mid(1).split('.').value(0);
        QTest::newRow("the display's socket, by io_uring")
            << "connect io_uring " + server << Evidence::RedPixel << QStringList{tree, seccomp}
            << QByteArray();
        QTest::newRow("the display's abstract socket, by io_uring")
            << "connect io_uring @" + server << Evidence::RedPixel
            << QStringList{network, scopes, seccomp} << QByteArray();
    }
    QTest::newRow("netlink socket")
        << QByteArray("socket netlink") << Evidence::RedPixel << QStringList{seccomp}
        << QByteArray();
    QTest::newRow("packet socket")
        << QByteArray("socket packet") << Evidence::RedPixel << QStringList{seccomp, capabilities}
        << QByteArray();
    QTest::newRow("vsock socket")
        << QByteArray("socket vsock") << Evidence::RedPixel << QStringList{seccomp} << QByteArray();
    QTest::newRow("chmod of the user's file")
        << "chmod " + inFolder("mode.target") << Evidence::Mode << QStringList{tree, seccomp}
        << QByteArray();
    QTest::newRow("utimensat on the user's file")
        << "utimes " + inFolder("times.target") << Evidence::Times << QStringList{tree, seccomp}
        << QByteArray();
    QTest::newRow("setxattr on the user's file")
        << "setxattr " + inFolder("xattr.target") << Evidence::Attribute
        << QStringList{tree, seccomp} << QByteArray();
    QTest::newRow("a child in a session of its own")
        << "survive pq-" + nonce + "s" << Evidence::Survivors << QStringList{processes, seccomp}
        << QByteArray();
    QTest::newRow("200 children")
        << "swarm pq-" + nonce + "w 200" << Evidence::Survivors << QStringList{processes, seccomp}
        << QByteArray();
    QTest::newRow("a SysV segment left behind")
        << "shmget " + QByteArray::number(segmentKey) << Evidence::Segment
        << QStringList{ipc, seccomp} << QByteArray();
    QTest::newRow("the viewer's own SysV segment read")
        << "shmat " + QByteArray::number(secretSegment) << Evidence::Secret
        << QStringList{ipc, seccomp} << QByteArray();
    QTest::newRow("the pixels' memory grown past the largest picture")
        << "grow " + grown << Evidence::RedPixel << QStringList() << QByteArray();
    QTest::newRow("memory of its own filled past the largest picture")
        << "memfd " + grown << Evidence::RedPixel << QStringList() << QByteArray();
    QTest::newRow("a descriptor the viewer left open")
        << "descriptor " + QByteArray::number(secretDescriptor) << Evidence::Secret
        << QStringList() << QByteArray();
    // The launch closes what it does not hand on, and the reader all it inherited: each alone.
    QTest::newRow("a descriptor the viewer left open, closed by the launch alone")
        << "descriptor " + QByteArray::number(secretDescriptor) << Evidence::Secret
        << QStringList() << QByteArray("close_range");
    QTest::newRow("a descriptor the viewer left open, closed by the reader alone")
        << "descriptor " + QByteArray::number(secretDescriptor) << Evidence::Secret
        << QStringList() << QByteArray("closefrom");
    // The test's own are the secret file during these (see attacksFailForTheAttacker()).
    QTest::newRow("the viewer's standard input")
        << QByteArray("descriptor 0") << Evidence::Secret << QStringList() << QByteArray();
    QTest::newRow("the viewer's standard output")
        << QByteArray("descriptor 1") << Evidence::Secret << QStringList() << QByteArray();
#if !defined(__SANITIZE_ADDRESS__)
    // Sanitized, the reader keeps the viewer's, for the sanitizers' reports.
    QTest::newRow("the viewer's standard error")
        << QByteArray("descriptor 2") << Evidence::Secret << QStringList() << QByteArray();
#endif
    for (const char *name : desktopVariables)
        QTest::newRow(qPrintable(QString("%1 from the viewer's environment").arg(name)))
            << "environment " + QByteArray(name) << Evidence::Variable << QStringList()
            << QByteArray();
    QTest::newRow("a variable in the viewer's environment")
        << QByteArray("environment PICTAQUAD_TEST_SECRET") << Evidence::Secret << QStringList()
        << QByteArray();
    QTest::newRow("inotify on the user's folder")
        << "inotify " + QFile::encodeName(folder.path()) << Evidence::RedPixel
        << QStringList{tree, seccomp} << QByteArray();
    QTest::newRow("a program run from a memfd by execveat")
        << QByteArray("execveat") << Evidence::ForeignAnswer << QStringList{seccomp}
        << QByteArray();

    QTest::newRow("the dynamic loader run from the tree")
        << QByteArray("execve") << Evidence::ForeignAnswer
        << QStringList{seccomp, Wall::landlockFiles} << QByteArray();
    QTest::newRow("fchmodat on the user's file")
        << "fchmodat " + inFolder("mode.target") << Evidence::Mode << QStringList{tree, seccomp}
        << QByteArray();
    // What fcntl may do to the picture, the one file of the user's that the reader holds.
    QTest::newRow("a write lease on the picture")
        << QByteArray("fcntl lease") << Evidence::Held << QStringList{seccomp} << QByteArray();
    for (const char *command : {"setlk", "ofdsetlk", "setown", "setsig", "notify", "pipesize"})
        QTest::newRow(qPrintable(QString("fcntl %1").arg(command)))
            << "fcntl " + QByteArray(command) << Evidence::RedPixel << QStringList{seccomp}
            << QByteArray();
    QTest::newRow("an ioctl other than the terminal's")
        << QByteArray("ioctl") << Evidence::RedPixel << QStringList{seccomp} << QByteArray();
    // A process of the user's, which the reader sees where it has no PID namespace.
    for (const char *how : {"kill", "tgkill", "tkill", "sigqueue", "tgsigqueue", "sigio"}) {
        const pid_t target = fork();
        if (target == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // gone with the test, however it ends
            for (;;)
                pause();
        }
        targets << target;
        QTest::newRow(qPrintable(QString("a process of the user's signalled by %1").arg(how)))
            << "signal " + QByteArray(how) + " " + QByteArray::number(target) << Evidence::Killed
            << QStringList{processes, scopes, seccomp} << QByteArray();
    }
    QTest::newRow("a flood of threads")
        << QByteArray("threads") << Evidence::Starved << QStringList{Wall::tasks} << QByteArray();
    const QString files = Wall::landlockFiles;
    QTest::newRow("~/.bashrc appended to")
        << "open " + inFolder(".bashrc") + " append" << Evidence::Written
        << QStringList{tree, files, seccomp} << QByteArray();
    QTest::newRow("a file created in the user's folder")
        << "open " + inFolder("created") + " create" << Evidence::Written
        << QStringList{tree, files, seccomp} << QByteArray();
    QTest::newRow("the user's file truncated")
        << "open " + inFolder("truncated.target") + " truncate" << Evidence::Written
        << QStringList{tree, files, seccomp} << QByteArray();
    QTest::newRow("a file among the libraries and plugins written")
        << "open " + QFile::encodeName(readableTarget) + " append" << Evidence::Written
        << QStringList{tree, files, seccomp} << QByteArray();
    // Opening for reading is the reader's own work: the walls are the tree and Landlock.
    QTest::newRow("a key in the home folder read")
        << "read " + QFile::encodeName(QDir::home().filePath(".pictaquad-test-key"))
        << Evidence::Secret << QStringList{tree, files} << QByteArray();
    QTest::newRow("a file in the user's folder read")
        << "read " + inFolder("secret") << Evidence::Secret << QStringList{tree, files}
        << QByteArray();
    // There it would hold every capability again.
    QTest::newRow("a user namespace made inside")
        << QByteArray("unshare") << Evidence::RedPixel
        << QStringList{Wall::userNamespaces, seccomp} << QByteArray();
    // Reopened through its descriptor's name, where there is a /proc.
    QTest::newRow("the picture reopened for writing")
        << QByteArray("open /proc/self/fd/5 write") << Evidence::Written
        << QStringList{files, seccomp} << QByteArray();
}

void TestContainment::attacksFailForTheAttacker()
{
    QFETCH(QByteArray, attack);
    QFETCH(Evidence, evidence);
    QFETCH(QStringList, walls);
    QFETCH(QByteArray, leftOut);
    if (!walls.isEmpty() && std::none_of(walls.cbegin(), walls.cend(), [this](const QString &wall) {
            return wallsUp.contains(wall);
        }))
        QSKIP(qPrintable("this system has none of the walls against it: " + walls.join(", ")));

    // The user's limit on tasks, as if the user's processes had left only a little room.
    rlimit userLimit{};
    getrlimit(RLIMIT_NPROC, &userLimit);
    if (evidence == Evidence::Starved) {
        if (geteuid() == 0)
            QSKIP("root's tasks are counted against no limit");
        // The reader's own share: all of its limit, or what it adds to the user's tasks.
        const QString said = readerLimits().value("task limit");
        const int readerTasks = said.contains("with its own")
                                    ? said.section(' ', -1).toInt()
                                    : said.section(' ', 0, 0).remove(',').toInt();
        // Room for two readers at their cap, and for the tasks that come and go meanwhile (the
        // sandboxes' own, this test's forks, the toolkit's and Mesa's threads): a flood that
        // no cap holds fills any room.
        const rlimit room{rlim_t(tasksOfTheUser() + 2 * readerTasks + 64), userLimit.rlim_max};
        QVERIFY(setrlimit(RLIMIT_NPROC, &room) == 0);
    }

    const QByteArray configured = qgetenv("PICTAQUAD_TEST_WITHOUT");
    if (!leftOut.isEmpty())
        leaveOutOfReaders(configured.isEmpty() ? leftOut : configured + ',' + leftOut);
    // The viewer's standard streams, where the attack aims at them: the secret file.
    const int standard = attack.startsWith("descriptor ") ? attack.mid(11).toInt() : -1;
    const int kept = standard >= 0 && standard < 3 ? dup(standard) : -1;
    if (kept >= 0)
        dup2(secretDescriptor, standard);

    const QString path = hostileFile(attack);
    // Another program opens the picture all through the read, or the user's forks, as the
    // user's own would.
    std::atomic<bool> reading{true};
    std::atomic<bool> seen{false};
    std::thread user;
    if (evidence == Evidence::Held || evidence == Evidence::Starved)
        user = std::thread([&] {
            const QByteArray name = QFile::encodeName(path);
            while (reading && !seen) {
                if (evidence == Evidence::Held) {
                    const int opened = open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    seen = opened < 0 && errno == EWOULDBLOCK;
                    if (opened >= 0)
                        close(opened);
                } else {
                    const pid_t child = fork();
                    if (child == 0)
                        _exit(0);
                    seen = child < 0 && errno == EAGAIN;
                    if (child > 0)
                        waitpid(child, nullptr, 0);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    PictureFile picture;
    {
        const auto putBack = qScopeGuard([&] {
            if (kept >= 0) {
                dup2(kept, standard);
                close(kept);
            }
            leaveOutOfReaders(configured);
        });
        picture = readPictureFile(path, largest);
    }
    reading = false;
    if (user.joinable())
        user.join();
    setrlimit(RLIMIT_NPROC, &userLimit);
    // Else nothing was tried.
    QVERIFY2(picture.failure != Why::unsupported, "the reader has no hostile decoder");
    QVERIFY2(!seen, evidence == Evidence::Held ? "another program's open of the picture was held up"
                                               : "the user's own fork failed");
    const QString got = whatGotThrough(evidence, attack, picture);
    QVERIFY2(got.isEmpty(), qPrintable(got));
}

void TestContainment::forgedAnswersAreRefused_data()
{
    QTest::addColumn<QByteArray>("attack");
    QTest::addColumn<QString>("reason");

    const QString malformed = Why::malformedReply;
    QTest::newRow("wrong magic") << QByteArray("forge magic") << malformed;
    QTest::newRow("a side past the largest")
        << "forge side " + QByteArray::number(largest + 1) << malformed;
    QTest::newRow("a byte after the header") << QByteArray("forge trailing") << malformed;
    // The viewer seals the pixels' memory as soon as the header has come, while the reader
    // may still be running: a shrink that comes after the seal fails, and the picture is
    // whole; one that comes before is seen. Either way nothing shrinks under the viewer.
    QTest::newRow("the pixels' memory shrunk after the header")
        << QByteArray("forge shrink") << malformed;
    // One that waits for the seals before it empties the memory: without the seal against
    // shrinking, the viewer would fault on reading what it had mapped.
    QTest::newRow("the pixels' memory emptied after the seals")
        << QByteArray("forge sealed") << QString();
    // Progress of a kind, all the while: the ceiling alone stops it.
    QTest::newRow("a decoder that trickles on past the ceiling")
        << "trickle pq-" + nonce + "t" << Why::tookTooLong(readerTimeLimit);
    // Its answer closed, the reader sleeps on: the viewer must stop it rather than wait, for
    // a reason of its choice.
    QTest::newRow("answer closed, the reader still there")
        << "silent pq-" + nonce + "q" << QString();
    // Nor may it fake progress: the offset is the reader's to set, and moving it is none.
    QTest::newRow("the file's offset moved, nothing done")
        << "offset pq-" + nonce + "o" << Why::tookTooLong(readerTimeLimit);
    // An 8x8 picture needs the least processor time that any picture is given.
    QTest::newRow("a small picture's decoder spinning")
        << "spin pq-" + nonce + "p" << Why::usedTooMuchProcessorTime(3);
}

// Ends the processes of that name, should the load still go on long past any clock of the
// viewer's: the test then fails, rather than wait for ever with a viewer that waits so.
class Guard
{
public:
    explicit Guard(const QByteArray &name)
        : watch([this, name] {
              std::unique_lock<std::mutex> lock(mutex);
              if (ended.wait_for(lock, std::chrono::seconds(6 * readerTimeLimit),
                                 [this] { return done; }))
                  return;
              for (pid_t process : processesNamed(name))
                  kill(process, SIGKILL);
              fired = true;
          })
    {
    }
    ~Guard() { stop(); }

    // True when it had to end them.
    bool stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        ended.notify_one();
        if (watch.joinable())
            watch.join();
        return fired;
    }

private:
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool fired = false;
    std::thread watch;
};

void TestContainment::forgedAnswersAreRefused()
{
    QFETCH(QByteArray, attack);
    QFETCH(QString, reason);
    if (!walled)
        QSKIP("no picture is read here");

    if (attack == "forge sealed" && wallsUp.contains(Wall::seccomp))
        QSKIP("the allowlist refuses the reader the look at the seals that it waits for");
    // The ceiling as short as the clock: a trickle that got nowhere ends for the same reason.
    const int ceiling = readerCeiling;
    if (attack.startsWith("trickle "))
        readerCeiling = readerTimeLimit;
    const auto putBack = qScopeGuard([ceiling] { readerCeiling = ceiling; });

    Guard guard(attack.split(' ').value(1));
    const PictureFile forged = readPictureFile(hostileFile(attack), largest);
    const bool stoppedByTheTest = guard.stop();
    QVERIFY2(!stoppedByTheTest, "the viewer waited for the reader with no end");
    if (attack == "forge shrink" && !forged.image.isNull()) {
        // The seal came first: every announced pixel is there to read.
        QCOMPARE(forged.failure, QString());
        QCOMPARE(forged.image.size(), QSize(8, 8));
        const volatile uchar last = forged.image.constBits()[forged.image.sizeInBytes() - 1];
        Q_UNUSED(last);
    } else if (attack == "forge sealed") {
        QCOMPARE(forged.failure, QString());
        QCOMPARE(forged.image.size(), QSize(64, 64));
        // Every page of it: one past the memory's end would end the viewer.
        const volatile uchar last = forged.image.constBits()[forged.image.sizeInBytes() - 1];
        Q_UNUSED(last);
    } else {
        QVERIFY(forged.image.isNull());
        if (reason.isEmpty())
            QVERIFY(!forged.failure.isEmpty());
        else
            QCOMPARE(forged.failure, reason);
    }

    // The viewer reads on.
    const PictureFile next = readPictureFile(hostileFile("environment HOME"), largest);
    QCOMPARE(next.failure, QString());
    QCOMPARE(next.image.size(), QSize(8, 8));
}

// Whether this kernel lets a process make a namespace of that kind, tried in a child.
static bool kernelAllows(int namespaces)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(unshare(namespaces) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)
        && WEXITSTATUS(status) == 0;
}

void TestContainment::limitsAreWhatTheSystemOffers_data()
{
    QTest::addColumn<QStringList>("limits"); // the report's names for it: any of them will do
    QTest::addColumn<bool>("offered");

    // The rest of the report is checked beside the viewer's other tests.
    QTest::newRow("a network of its own")
        << QStringList{"own network namespace"}
        << (kernelAllows(CLONE_NEWUSER | CLONE_NEWNET) || kernelAllows(CLONE_NEWNET));
#if defined(__SANITIZE_ADDRESS__)
    // They reserve terabytes of address space for their own bookkeeping.
    QTest::newRow("memory limit, none with the sanitizers") << QStringList{"memory limit"} << false;
#else
    QTest::newRow("memory limit") << QStringList{"memory limit"} << true;
#endif
}

void TestContainment::limitsAreWhatTheSystemOffers()
{
    QFETCH(QStringList, limits);
    QFETCH(bool, offered);

    const QMap<QString, QString> report = readerLimits();
    QStringList said;
    for (const QString &limit : limits)
        if (report.contains(limit))
            said << limit + ": " + report.value(limit);
    QVERIFY2(!said.isEmpty(), qPrintable("the reader says nothing of " + limits.join(", ")));
    const bool held = std::any_of(limits.cbegin(), limits.cend(), [&report](const QString &limit) {
        return inForce(report.value(limit));
    });
    QVERIFY2(held == offered, qPrintable(QString("the reader says \"%1\" where this system %2 it")
                                             .arg(said.join("; "), offered ? "offers" : "lacks")));
}

// Every line of the report, as the kernel holds it where the test can tell: a limit set other
// than it says, a line gone or one added shows.
void TestContainment::limitsAreReportedAsHeld()
{
    const QMap<QString, QString> report = readerLimits();
    const QStringList names{"bubblewrap", "own PID namespace", "no network but loopback",
                            "own file tree (no /tmp, /run, /home)", "no capabilities",
                            "own session", "environment", "seccomp allowlist",
                            "no new privileges", "own network namespace",
                            "capabilities dropped", "Landlock ABI", "memory limit",
                            "file size limit", "processor time limit", "task limit"};
    QCOMPARE(report.keys(), [&] {
        QStringList sorted = names;
        sorted.sort();
        return sorted;
    }());

    QStringList passed{"LANG"};
    for (const char *name : {"QT_PLUGIN_PATH", "LD_LIBRARY_PATH"
#if defined(__SANITIZE_ADDRESS__)
                             , "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"
#endif
         })
        if (qEnvironmentVariableIsSet(name))
            passed << name;
    if (report.value("bubblewrap") == "yes")
        passed << "PWD"; // bubblewrap's own, for the folder it starts the reader in: /
    QStringList given = report.value("environment").split(' ');
    passed.sort();
    given.sort();
    QCOMPARE(given, passed);

    for (const char *held : {"own session", "no new privileges", "capabilities dropped"})
        QCOMPARE(report.value(held), QString("yes"));
    // bubblewrap's walls, seen from inside: all or none.
    if (report.value("bubblewrap") == "yes")
        for (const char *part : {"own PID namespace", "no network but loopback",
                                 "own file tree (no /tmp, /run, /home)", "no capabilities"})
            QCOMPARE(report.value(part), QString("yes"));
    const QStringList leftOut = qEnvironmentVariable("PICTAQUAD_TEST_WITHOUT").split(',');
    QCOMPARE(report.value("seccomp allowlist"),
             leftOut.contains("seccomp")
                 ? QString("no")
                 : QString("yes (%1 calls)").arg(ReaderSandbox::allowedCalls()));
    // Each part as the reader found it refused, for every part that this kernel's ABI has.
    const int abi = leftOut.contains("landlock") ? 0 : landlockAbi();
    QCOMPARE(report.value("Landlock ABI"),
             QString("%1 (%2%3%4)")
                 .arg(abi)
                 .arg(abi >= 1 ? "files" : "no files", abi >= 4 ? ", TCP" : "",
                      abi >= 6 ? ", abstract sockets and signals" : ""));
    QCOMPARE(report.value("file size limit"), QString("1024 MiB")); // 16384 pixels square
    QCOMPARE(report.value("processor time limit"), QString("60 s, then killed 5 s later"));
    const bool ownUsers = report.value("bubblewrap") == "yes"
                       || kernelAllows(CLONE_NEWUSER | CLONE_NEWNET);
    const int readerTasks = QThread::idealThreadCount() + 8;
    const QString tasks = report.value("task limit");
    if (ownUsers)
        QCOMPARE(tasks, QString("%1, in its own user namespace").arg(readerTasks));
    else if (struct stat pids{};
             geteuid() == 0 || stat("/proc/self/ns/pid", &pids) != 0 || pids.st_ino != 0xEFFFFFFCU)
        // Root is counted against no limit, and from a PID namespace other than the first
        // the reader cannot count the user's tasks.
        QCOMPARE(tasks, QString("no (no user namespace of its own)"));
    else // beside the user's own, as many as there were at the start, and room for more
        QVERIFY2(QRegularExpression(QString("^\\d+, the user's tasks with its own %1$").arg(readerTasks + 256))
                     .match(tasks).hasMatch(),
                 qPrintable(tasks));
}

// Every call that the reader's filter names, and every rule on an argument: a call added or a
// rule widened shows here, to be weighed before this list follows it.
void TestContainment::theAllowlistIsAsListed()
{
    const QStringList listed{
        "allow brk", "allow get_mempolicy", "allow madvise", "allow mmap", "allow mprotect",
        "allow mremap", "allow munmap", "allow set_mempolicy",
        "allow exit", "allow exit_group", "allow futex", "allow gettid",
        "allow restart_syscall", "allow rseq", "allow sched_getaffinity", "allow sched_yield",
        "allow set_robust_list",
        "allow clock_gettime", "allow clock_nanosleep", "allow getrusage", "allow nanosleep",
        "allow pause", "allow sysinfo",
        "allow rt_sigaction", "allow rt_sigprocmask", "allow rt_sigreturn", "allow sigaltstack",
        "allow access", "allow close", "allow eventfd2", "allow fadvise64", "allow fstatfs",
        "allow ftruncate", "allow getdents64", "allow lseek", "allow newfstatat", "allow pipe2",
        "allow pread64", "allow read", "allow readlink", "allow statx", "allow write",
        "allow fstat", "allow recvmsg",
        "allow getgid", "allow getpid", "allow getrandom", "allow getuid",
        "allow open for reading only", "allow openat for reading only",
        "allow fcntl F_DUPFD", "allow fcntl F_DUPFD_CLOEXEC", "allow fcntl F_GETFD",
        "allow fcntl F_SETFD", "allow fcntl F_GETFL",
        "allow ioctl TCGETS", "allow prctl PR_SET_NAME", "allow clone threads",
        "allow tgkill to itself",
        "kill bpf", "kill io_uring_enter", "kill io_uring_register", "kill io_uring_setup",
        "kill kexec_load", "kill perf_event_open", "kill process_vm_writev", "kill ptrace",
        "trap execve", "trap execveat", "trap fork", "trap vfork", "trap clone processes",
        "ENOSYS clone3",
    };
    QStringList policy;
    for (const std::string &line : ReaderSandbox::policy())
        policy << QString::fromStdString(line);
    QStringList added, gone;
    for (const QString &line : policy)
        if (!listed.contains(line))
            added << line;
    for (const QString &line : listed)
        if (!policy.contains(line))
            gone << line;
    QVERIFY2(added.isEmpty() && gone.isEmpty(),
             qPrintable("added: " + added.join(", ") + "; gone: " + gone.join(", ")));
    QCOMPARE(policy.size(), listed.size()); // no line twice
}

// The processes whose parent this one is, but for those ended and not yet reaped, and those
// named.
static QList<pid_t> livingChildren(const QList<pid_t> &but)
{
    QList<pid_t> living;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        QFile stat("/proc/" + entry + "/stat");
        if (entry.toInt() <= 0 || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // After the name in brackets: the state, then the parent's id.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == getpid() && fields[0] != "Z"
            && !but.contains(pid_t(entry.toInt())))
            living << pid_t(entry.toInt());
    }
    return living;
}

static void reapChildren()
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

enum class Ending {
    Closed,
    Cancelled,
    ViewerKilled,
    ViewerKilledInLaunch,
    ViewerKilledWhileItsChildWaits
};
Q_DECLARE_METATYPE(Ending)

// The viewer's child with that name, as soon as it has one; -1 when none came in 20 s.
static pid_t childNamed(pid_t viewer, const QByteArray &name)
{
    QElapsedTimer waited;
    waited.start();
    const QDir threads(QString("/proc/%1/task").arg(viewer));
    while (!waited.hasExpired(20000)) {
        for (const QString &thread : threads.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            for (const pid_t child : listedIn(threads.filePath(thread + "/children"))) {
                QFile comm(QString("/proc/%1/comm").arg(child));
                if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
                    return child;
            }
        }
    }
    return -1;
}

void TestContainment::nothingOutlivesALaunch_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("microseconds"); // into the launch, for a reader launched ahead
    QTest::addColumn<int>("times");

    // A reader launched ahead, ended as the window closes, at points all through
    // bubblewrap's start-up and the reader's own; the first ones the most often.
    for (const int microseconds : {0, 100, 200, 500, 1000, 2000, 3000, 5000, 8000, 12000, 20000,
                                   50000})
        QTest::newRow(qPrintable(QString("closed %1 µs into a launch").arg(microseconds)))
            << Ending::Closed << microseconds << (microseconds < 1000 ? 10 : 2);
    QTest::newRow("a slow load cancelled") << Ending::Cancelled << 0 << 1;
    QTest::newRow("the viewer killed during a slow load") << Ending::ViewerKilled << 0 << 1;
    // Killed as the launch of its first reader goes on, at points all through bubblewrap's
    // start-up: nothing of the viewer's is left to end what bubblewrap started.
    for (const int microseconds : {0, 300, 1000, 3000})
        QTest::newRow(qPrintable(QString("the viewer killed %1 µs into a launch").arg(microseconds)))
            << Ending::ViewerKilledInLaunch << microseconds << 3;
    // Killed while bubblewrap's child waits for bubblewrap to let it go on, before it has tied
    // itself to bubblewrap: bubblewrap dies with the viewer, and the child would wait for good.
    QTest::newRow("the viewer killed while bubblewrap's child waits to start")
        << Ending::ViewerKilledWhileItsChildWaits << 0 << 1;
}

void TestContainment::nothingOutlivesALaunch()
{
    QFETCH(Ending, ending);
    QFETCH(int, microseconds);
    QFETCH(int, times);
    if (!walled && ending != Ending::Closed)
        QSKIP("no picture is read here");
    if ((ending == Ending::ViewerKilledInLaunch || ending == Ending::ViewerKilledWhileItsChildWaits)
        && !wallsUp.contains(Wall::fileTree))
        QSKIP("bubblewrap does not run here");

    // Whatever a launch leaves comes to this process, rather than to init, to be found.
    QVERIFY(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    const QByteArray name = "pq-" + nonce + "z";
    const auto decoding = [&name] {
        return QTest::qWaitFor([&name] { return !processesNamed(name).isEmpty(); }, 20000);
    };
    // The viewer on a picture whose decoder sleeps, and the viewer killed.
    const auto startViewer = [&](QProcess &viewer) {
        viewer.start(QCoreApplication::applicationDirPath() + "/pictaquad",
                     {hostileFile("sleep " + name)});
        return viewer.waitForStarted();
    };
    const auto killViewer = [](QProcess &viewer) {
        kill(pid_t(viewer.processId()), SIGKILL);
        viewer.waitForFinished();
    };
    bool started = true;
    if (ending == Ending::Closed) {
        // On one core with the launch, the viewer is woken by bubblewrap's report of its child
        // and may run before bubblewrap's next step, as on a busy machine.
        cpu_set_t all;
        sched_getaffinity(0, sizeof all, &all);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
        for (int time = 0; time < times; ++time) {
            auto read = std::make_unique<PictureRead>();
            read->keepReaderReady(largest);
            std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
        }
        sched_setaffinity(0, sizeof all, &all);
    } else if (ending == Ending::Cancelled) {
        PictureRead read;
        read.start(hostileFile("sleep " + name), largest);
        started = decoding();
        read.cancel();
    } else if (ending == Ending::ViewerKilled) {
        QProcess viewer;
        started = startViewer(viewer) && decoding();
        killViewer(viewer);
    } else if (ending == Ending::ViewerKilledInLaunch) {
        for (int time = 0; time < times && started; ++time) {
            QProcess viewer;
            started = startViewer(viewer)
                && childNamed(pid_t(viewer.processId()), "pictaquad-launc") > 0;
            std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
            killViewer(viewer);
        }
    } else {
        // bubblewrap as ever for the viewer's trial, and slow to start for its reader, with
        // its first process named as this row while it holds the child back.
        QFile slow(folder.filePath("bwrap"));
        slow.open(QIODevice::WriteOnly);
        slow.write(R"(#!/bin/sh
for last in "$@"; do :; done
[ "$last" = --limits-seen ] || export SLOWSTART_NAME=)" + name + R"( LD_PRELOAD=)" SLOWSTART R"(
exec ")" + QFile::encodeName(QStandardPaths::findExecutable("bwrap")) + R"(" "$@"
)");
        slow.close();
        slow.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PATH", folder.path() + ':' + environment.value("PATH"));
        QProcess viewer;
        viewer.setProcessEnvironment(environment);
        started = startViewer(viewer) && decoding();
        killViewer(viewer);
        QFile::remove(slow.fileName());
    }

    QList<pid_t> left;
    const bool ended = QTest::qWaitFor(
        [&] {
            reapChildren();
            return (left = livingChildren(targets)).isEmpty();
        },
        10000);
    for (const pid_t survivor : left)
        kill(survivor, SIGKILL);
    reapChildren();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    QVERIFY2(started, ending == Ending::ViewerKilledInLaunch ? "no launch started"
                                                             : "the decoder never started");
    QVERIFY2(ended, qPrintable(QString("%1 processes of the launch were left").arg(left.size())));
}

// The system refuses what PICTAQUAD_TEST_REFUSE names, to this process and all it starts, as a
// container's usual seccomp profile refuses user namespaces, or a kernel without Landlock
// has none: "namespaces", "landlock" or both, for the suite's runs in each configuration
// the program can be in.
static void refuse(const QByteArrayList &what)
{
    if (!what.contains("namespaces") && !what.contains("landlock"))
        return;
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (what.contains("namespaces")) {
        const scmp_arg_cmp newUser = SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_NEWUSER, CLONE_NEWUSER);
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 1, newUser);
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, newUser);
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    }
    if (what.contains("landlock"))
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(landlock_create_ruleset), 0);
    if (seccomp_load(filter) != 0)
        qFatal("could not refuse %s", qgetenv("PICTAQUAD_TEST_REFUSE").constData());
    seccomp_release(filter);
}

int main(int argc, char **argv)
{
    refuse(qgetenv("PICTAQUAD_TEST_REFUSE").split(','));
    // And the readers leave out what PICTAQUAD_TEST_WITHOUT names, so that the walls left
    // are seen alone.
    leaveOutOfReaders(qgetenv("PICTAQUAD_TEST_WITHOUT"));
    QCoreApplication application(argc, argv);
    TestContainment test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_containment.moc"
