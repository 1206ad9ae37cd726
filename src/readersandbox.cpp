#include "readersandbox.h"

#ifdef __linux__

#include <QByteArray>
#include <QByteArrayList>
#include <QLibraryInfo>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <link.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Landlock grew with the kernel; older kernel headers (Debian 12's) lack the later parts.
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace {

// The kernel's ruleset attribute as of Landlock 6; an older kernel is handed the part it
// knows.
struct RulesetAttributes
{
    __u64 handledAccessFs;
    __u64 handledAccessNet;
    __u64 scoped;
};

void limit(int resource, rlim_t value)
{
    const struct rlimit limits{value, value};
    setrlimit(resource, &limits);
}

#if !defined(__SANITIZE_ADDRESS__)
// The address space mapped now: the program and its libraries, before any picture.
std::uint64_t mappedBytes()
{
    std::uint64_t total = 0;
    const int file = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    char text[128] = {};
    if (read(file, text, sizeof text - 1) > 0)
        total = std::strtoull(text, nullptr, 10) * std::uint64_t(sysconf(_SC_PAGESIZE));
    close(file);
    return total;
}
#endif

bool forbidSockets()
{
#if defined(__x86_64__)
    const __u32 nativeArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    const __u32 nativeArchitecture = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    // Any other calling convention (32-bit, x32) is refused whole: it has calls of its own
    // that open sockets.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nativeArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#if defined(__x86_64__)
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1), // x32
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{sizeof program / sizeof program[0], program};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#endif
}

bool ownNetwork()
{
    // An empty network namespace has no interface but its own loopback, down. A user who
    // is not root may make one inside a user namespace of their own, where allowed.
    return unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 || unshare(CLONE_NEWNET) == 0;
}

int landlockAbi()
{
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0,
                             LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? 0 : int(abi);
}

void allowBeneath(int ruleset, const char *path, __u64 access)
{
    const int directory = open(path, O_PATH | O_CLOEXEC);
    if (directory < 0)
        return;
    landlock_path_beneath_attr rule{};
    rule.allowed_access = access;
    rule.parent_fd = directory;
    syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    close(directory);
}

// Where the reader's libraries and the toolkit's plugins come from, wherever this system
// keeps them.
QByteArrayList libraryFolders()
{
    QByteArrayList folders{"/usr/lib", "/usr/lib64", "/usr/lib32", "/usr/local/lib", "/lib",
                           "/lib64", "/lib32",
                           QLibraryInfo::location(QLibraryInfo::PluginsPath).toLocal8Bit()};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            const QByteArray library(info->dlpi_name);
            const int slash = library.lastIndexOf('/');
            if (slash > 0)
                static_cast<QByteArrayList *>(data)->append(library.left(slash));
            return 0;
        },
        &folders);
    for (const char *variable : {"QT_PLUGIN_PATH", "LD_LIBRARY_PATH"})
        folders += qgetenv(variable).split(':');
    return folders;
}

int enterLandlock(ReaderSandbox::Applied &applied)
{
    const int abi = landlockAbi();
    if (abi < 1)
        return 0;
    __u64 fileAccess = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE
                     | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR
                     | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE
                     | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR
                     | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK
                     | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK
                     | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2)
        fileAccess |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3)
        fileAccess |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 5)
        fileAccess |= LANDLOCK_ACCESS_FS_IOCTL_DEV;

    RulesetAttributes attributes{fileAccess, 0, 0};
    size_t size = offsetof(RulesetAttributes, handledAccessNet);
    if (abi >= 4) {
        // No TCP rule follows: every bind and connect is refused.
        attributes.handledAccessNet = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
        size = offsetof(RulesetAttributes, scoped);
        applied.landlockNetwork = true;
    }
    if (abi >= 6) {
        // Nor may it reach the X server or the session bus by their abstract sockets, or
        // signal any process outside.
        attributes.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
        size = sizeof attributes;
        applied.landlockScopes = true;
    }
    const int ruleset = int(syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
    if (ruleset < 0)
        return 0;

    // Reading only: the libraries and plugins, and the fonts that an SVG's text needs; the
    // picture itself came open. Nothing may be written, made, removed or run.
    const __u64 read = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    QByteArrayList folders = libraryFolders();
    folders << "/etc/ld.so.cache" << "/etc/fonts" << "/usr/share/fonts"
            << "/usr/local/share/fonts" << "/usr/share/fontconfig" << "/var/cache/fontconfig";
#if defined(__SANITIZE_ADDRESS__)
    folders << "/proc"; // the sanitizers read the process's own maps there
#endif
    for (const QByteArray &folder : folders)
        if (!folder.isEmpty())
            allowBeneath(ruleset, folder.constData(), read);

    const bool entered = syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    close(ruleset);
    return entered ? abi : 0;
}

} // namespace

ReaderSandbox::Applied ReaderSandbox::enter(std::uint64_t memoryBudget, int cpuSeconds)
{
    Applied applied;

    // Gone with the viewer, should it die first.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    limit(RLIMIT_CORE, 0); // a crashed decoder leaves no core file behind
    limit(RLIMIT_CPU, rlim_t(cpuSeconds));
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers reserve terabytes of address space for their own bookkeeping.
    const std::uint64_t mapped = mappedBytes();
    if (mapped > 0) {
        limit(RLIMIT_AS, rlim_t(mapped + memoryBudget));
        applied.memoryLimit = true;
    }
#else
    (void)memoryBudget;
#endif

    applied.noNewPrivileges = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    applied.networkNamespace = ownNetwork();
    applied.landlockAbi = enterLandlock(applied);
    // Last: seccomp needs no new privileges, and the steps above open sockets of no kind.
    applied.noSockets = applied.noNewPrivileges && forbidSockets();
    return applied;
}

#else

ReaderSandbox::Applied ReaderSandbox::enter(std::uint64_t, int)
{
    return Applied();
}

#endif
