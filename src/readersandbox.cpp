#include "readersandbox.h"

#include "readerlaunch.h"

#ifdef __linux__

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

bool limit(int resource, rlim_t value, rlim_t hard)
{
    const struct rlimit limits{value, hard};
    return setrlimit(resource, &limits) == 0;
}

bool limit(int resource, rlim_t value) { return limit(resource, value, value); }

#if !defined(__SANITIZE_ADDRESS__)
// The address space mapped now: the program and its libraries, and room for the stack and
// the heap they start with, before any picture. Counted from the loaded objects, as a
// sandbox has no /proc to ask.
std::uint64_t mappedBytes()
{
    std::uint64_t total = std::uint64_t(64) << 20;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            const std::uint64_t page = std::uint64_t(sysconf(_SC_PAGESIZE));
            for (int segment = 0; segment < info->dlpi_phnum; ++segment)
                if (info->dlpi_phdr[segment].p_type == PT_LOAD)
                    *static_cast<std::uint64_t *>(data) += info->dlpi_phdr[segment].p_memsz + page;
            return 0;
        },
        &total);
    return total;
}
#endif

// An empty network namespace has no interface but its own loopback, down. A user who is not
// root may make one inside a user namespace of their own, where allowed; ownUsers tells.
bool ownNetwork(bool &ownUsers)
{
    ownUsers = unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
    return ownUsers || unshare(CLONE_NEWNET) == 0;
}

// Root, or the owner of the user namespace made for the network, holds capabilities that
// no decoder needs: all go, from the bounding set too, so that none can come back.
// None effective or permitted; with the bounding set empty too, none could come back with
// a program run (which no new privileges forbids anyway).
bool holdsNoCapabilities(bool boundingSetToo)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct capabilities[2] = {};
    return syscall(SYS_capget, &header, capabilities) == 0
        && !(capabilities[0].effective | capabilities[1].effective | capabilities[0].permitted
             | capabilities[1].permitted)
        && (!boundingSetToo || prctl(PR_CAPBSET_READ, CAP_SYS_ADMIN) == 0);
}

// Where the kernel counts the reader's tasks with the user's, room for those of the user's
// that start during the read (a build, say), so that the reader is not starved by them.
const int usersRoom = 256;

// The tasks that the kernel counts against the user's limit now: every thread of every
// process whose real user is the reader's; 0 where /proc cannot tell them all, as in a PID
// namespace other than the first, which hides the user's tasks outside it.
int tasksOfTheUser()
{
    // The first PID namespace's number, which the kernel has given it since namespaces came.
    const ino_t firstPidNamespace = 0xEFFFFFFCU;
    struct stat pids{};
    if (stat("/proc/self/ns/pid", &pids) != 0 || pids.st_ino != firstPidNamespace)
        return 0;
    DIR *processes = opendir("/proc");
    if (!processes)
        return 0;
    int tasks = 0;
    while (const dirent *entry = readdir(processes)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        char path[300], status[4096];
        std::snprintf(path, sizeof path, "/proc/%s/status", entry->d_name);
        const int file = open(path, O_RDONLY | O_CLOEXEC);
        if (file < 0)
            continue;
        const ssize_t got = read(file, status, sizeof status - 1);
        close(file);
        if (got <= 0)
            continue;
        status[got] = '\0';
        const char *user = std::strstr(status, "\nUid:");
        const char *threads = std::strstr(status, "\nThreads:");
        if (user && threads && uid_t(std::strtoul(user + 5, nullptr, 10)) == getuid())
            tasks += int(std::strtol(threads + 9, nullptr, 10));
    }
    closedir(processes);
    return tasks;
}

bool dropCapabilities()
{
    for (int capability = 0; prctl(PR_CAPBSET_READ, capability) >= 0; ++capability)
        prctl(PR_CAPBSET_DROP, capability);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    syscall(SYS_capset, &header, none);
    return holdsNoCapabilities(false);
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

// What Landlock must refuse, tried from inside: a folder that no rule names, a TCP
// connection, and an abstract socket and a process from outside its domain.
struct LandlockTrial
{
    int listener = -1;
    sockaddr_un address{};
    socklen_t length = 0;
    int childEnd = -1; // the outsider lives until this closes
    pid_t outsider = -1;

    void prepare()
    {
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address.sun_family = AF_UNIX;
        const std::string name = "@pictaquad-reader-trial-" + std::to_string(getpid());
        std::memcpy(address.sun_path, name.data(), name.size());
        address.sun_path[0] = '\0';
        length = socklen_t(offsetof(sockaddr_un, sun_path) + name.size());
        if (listener >= 0 && (bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0
                              || listen(listener, 1) != 0)) {
            close(listener);
            listener = -1;
        }
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        outsider = fork();
        if (outsider == 0) {
            char byte;
            close(ends[1]);
            _exit(read(ends[0], &byte, 1) < 0 ? 1 : 0);
        }
        close(ends[0]);
        childEnd = ends[1];
    }

    void judge(ReaderSandbox::Applied &applied)
    {
        const int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        applied.landlockFiles = root < 0 && errno == EACCES;
        if (root >= 0)
            close(root);
        const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(9);
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        applied.landlockNetwork = tcp >= 0
            && connect(tcp, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
            && errno == EACCES;
        if (tcp >= 0)
            close(tcp);
        const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool socketRefused = listener >= 0 && client >= 0
            && connect(client, reinterpret_cast<sockaddr *>(&address), length) != 0
            && errno == EPERM;
        const bool signalRefused = outsider > 0 && kill(outsider, 0) != 0 && errno == EPERM;
        applied.landlockScopes = socketRefused && signalRefused;
        for (const int descriptor : {client, listener, childEnd})
            if (descriptor >= 0)
                close(descriptor);
        if (outsider > 0)
            waitpid(outsider, nullptr, 0);
    }
};

int enterLandlock(ReaderSandbox::Applied &applied, bool tried)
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
        applied.landlockNetwork = !tried;
    }
    if (abi >= 6) {
        // Nor may it reach the X server or the session bus by their abstract sockets, or
        // signal any process outside.
        attributes.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
        size = sizeof attributes;
        applied.landlockScopes = !tried;
    }
    applied.landlockFiles = !tried;
    const int ruleset = int(syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
    if (ruleset < 0)
        return 0;

    // Reading only: the libraries and plugins, and the fonts that an SVG's text needs; the
    // picture itself came open. Nothing may be written, made, removed or run.
    const __u64 read = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    QStringList folders = readableFolders();
#if defined(__SANITIZE_ADDRESS__)
    folders << "/proc"; // the sanitizers read the process's own maps there
#endif
    for (const QString &folder : folders)
        allowBeneath(ruleset, QFile::encodeName(folder).constData(), read);

    LandlockTrial trial;
    if (tried)
        trial.prepare();
    const bool entered = syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    close(ruleset);
    if (tried)
        trial.judge(applied);
    return entered ? abi : 0;
}

// The calls the reader makes, found by tracing it (strace -f) over pictures of every format
// that the installed plugins read, plain and sanitized, and those of the paths that good
// pictures do not take: a signal handler's return, a wait, a spin. Everything else is
// refused, but for the few with rules of their own below.
const char *const allowedList[] = {
    // Memory: the process's own only.
    "brk", "get_mempolicy", "madvise", "mmap", "mprotect", "mremap", "munmap", "set_mempolicy",
    // Threads and waiting (clone has its rule below).
    "exit", "exit_group", "futex", "gettid", "restart_syscall", "rseq", "sched_getaffinity",
    "sched_yield", "set_robust_list",
    // Time.
    "clock_gettime", "clock_nanosleep", "getrusage", "nanosleep", "pause", "sysinfo",
    // Its own signals' handling (sending one has its rule below).
    "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack",
    // Reading the picture and its libraries, writing the answer and the pixels. Opening,
    // fcntl and ioctl have their rules below.
    "access", "close", "eventfd2", "fadvise64", "fstatfs", "ftruncate", "getdents64",
    "lseek", "newfstatat", "pipe2", "pread64", "read", "readlink", "statx", "write",
    "fstat", // Debian 13's C library asks it for fstat(), Debian 12's newfstatat
    "recvmsg", // the picture's descriptor, from the viewer, before a byte of it is read
    // Who it is, and randomness for the toolkit's hashes.
    "getgid", "getpid", "getrandom", "getuid",
};

// Refused by ending the reader: no decoder has a use for them, and an attacker has.
const char *const fatalList[] = {
    "bpf", "io_uring_enter", "io_uring_register", "io_uring_setup", "kexec_load",
    "perf_event_open", "process_vm_writev", "ptrace",
};

// A call allowed only where one argument, masked, has one value; any other is refused.
struct ArgumentRule
{
    const char *call;
    const char *what; // for the policy's report
    unsigned argument;
    scmp_datum_t mask;
    scmp_datum_t value;
};

// An int argument: the kernel reads its low 32 bits only.
const scmp_datum_t wholeInt = 0xFFFFFFFFu;
// No opening that could change a file: none for writing, creating, truncating or appending.
const scmp_datum_t writingFlags =
    O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);

const ArgumentRule argumentRules[] = {
    {"open", "for reading only", 1, writingFlags, 0},
    {"openat", "for reading only", 2, writingFlags, 0},
    // The picture's descriptor moved into place; the toolkit's descriptors' flags. Leases,
    // locks, owners, signals, notifications and pipe sizes reach beyond the reader.
    {"fcntl", "F_DUPFD", 1, wholeInt, F_DUPFD},
    {"fcntl", "F_DUPFD_CLOEXEC", 1, wholeInt, F_DUPFD_CLOEXEC},
    {"fcntl", "F_GETFD", 1, wholeInt, F_GETFD},
    {"fcntl", "F_SETFD", 1, wholeInt, F_SETFD},
    {"fcntl", "F_GETFL", 1, wholeInt, F_GETFL},
    // Whether a descriptor is a terminal, nothing that types into one.
    {"ioctl", "TCGETS", 1, wholeInt, TCGETS},
    {"prctl", "PR_SET_NAME", 0, wholeInt, PR_SET_NAME}, // a thread's name
    // Threads, but no process: a new one would outlive the reader's limits.
    {"clone", "threads", 0, CLONE_THREAD, CLONE_THREAD},
};

// Signals to itself only (an abort, a thread's), whether or not a PID namespace hides the
// other processes: the value is its own pid.
const ArgumentRule ownSignals[] = {
    {"tgkill", "to itself", 0, wholeInt, 0},
};

// Refused with a mark: a decoder that tries to start another program (see programRefused()).
const char *const programCalls[] = {"execve", "execveat", "fork", "vfork"};

volatile sig_atomic_t programWasRefused = 0;

// A refused attempt to start a program answers EPERM, as any refused call, and leaves a mark.
void refuseProgram(int, siginfo_t *, void *context)
{
    programWasRefused = 1;
    auto *registers = &static_cast<ucontext_t *>(context)->uc_mcontext;
#if defined(__x86_64__)
    registers->gregs[REG_RAX] = -EPERM;
#elif defined(__aarch64__)
    registers->regs[0] = std::uint64_t(-EPERM);
#endif
}

bool addRules(scmp_filter_ctx filter)
{
    bool added = true;
    const auto rule = [&](uint32_t action, const char *name, unsigned count = 0,
                          scmp_arg_cmp condition = {}) {
        const int call = seccomp_syscall_resolve_name(name);
        if (call == __NR_SCMP_ERROR)
            return; // not a call of this architecture
        added = added && (count ? seccomp_rule_add(filter, action, call, 1, condition)
                                : seccomp_rule_add(filter, action, call, 0)) == 0;
    };
    const auto argumentRule = [&](const ArgumentRule &allowed, scmp_datum_t value) {
        rule(SCMP_ACT_ALLOW, allowed.call, 1,
             SCMP_CMP(allowed.argument, SCMP_CMP_MASKED_EQ, allowed.mask, value));
    };
    for (const char *name : allowedList)
        rule(SCMP_ACT_ALLOW, name);
    for (const char *name : fatalList)
        rule(SCMP_ACT_KILL_PROCESS, name);
    for (const ArgumentRule &allowed : argumentRules)
        argumentRule(allowed, allowed.value);
    for (const ArgumentRule &allowed : ownSignals)
        argumentRule(allowed, scmp_datum_t(getpid()));
    rule(SCMP_ACT_TRAP, "clone", 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    for (const char *name : programCalls)
        rule(SCMP_ACT_TRAP, name);
    // Its flags are out of a filter's reach: glibc falls back to clone on ENOSYS.
    rule(SCMP_ACT_ERRNO(ENOSYS), "clone3");
    return added;
}

} // namespace

bool ReaderSandbox::confine()
{
    struct sigaction trap{};
    trap.sa_sigaction = refuseProgram;
    trap.sa_flags = SA_SIGINFO;
    sigaction(SIGSYS, &trap, nullptr);

    // Calls of another architecture (32-bit, x32) end the reader: their numbers differ.
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!filter)
        return false;
    const bool loaded = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) == 0
                     && seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0
                     && addRules(filter) && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return loaded;
}

bool ReaderSandbox::filtered(int statusFile)
{
    char status[4096];
    const ssize_t got = statusFile < 0 ? -1 : pread(statusFile, status, sizeof status - 1, 0);
    if (got > 0) {
        status[got] = '\0';
        const char *mode = std::strstr(status, "\nSeccomp:");
        if (!mode || std::strtol(mode + 9, nullptr, 10) != SECCOMP_MODE_FILTER)
            return false;
    }
    // No reader needs its parent's id; only a filter refuses it.
    errno = 0;
    return syscall(SYS_getppid) < 0 && errno == EPERM;
}

int ReaderSandbox::allowedCalls() { return int(sizeof allowedList / sizeof allowedList[0]); }

std::vector<std::string> ReaderSandbox::policy()
{
    std::vector<std::string> lines;
    for (const char *name : allowedList)
        lines.push_back(std::string("allow ") + name);
    for (const ArgumentRule &allowed : argumentRules)
        lines.push_back(std::string("allow ") + allowed.call + " " + allowed.what);
    for (const ArgumentRule &allowed : ownSignals)
        lines.push_back(std::string("allow ") + allowed.call + " " + allowed.what);
    for (const char *name : fatalList)
        lines.push_back(std::string("kill ") + name);
    for (const char *name : programCalls)
        lines.push_back(std::string("trap ") + name);
    lines.push_back("trap clone processes");
    lines.push_back("ENOSYS clone3");
    return lines;
}

bool ReaderSandbox::programRefused() { return programWasRefused; }

ReaderSandbox::Surroundings ReaderSandbox::look()
{
    Surroundings seen;
    seen.ownPids = getpid() == 1;
    if (struct if_nameindex *interfaces = if_nameindex()) {
        seen.noNetwork = true;
        for (struct if_nameindex *interface = interfaces; interface->if_index != 0; ++interface)
            seen.noNetwork = seen.noNetwork && std::strcmp(interface->if_name, "lo") == 0;
        if_freenameindex(interfaces);
    }
    // The folders on the way to the reader's own executable are there, in /tmp or /home
    // say, but none of what the host keeps beside them.
    seen.ownTree = true;
    for (const char *hostPlace : {"/run", "/tmp/.X11-unix", "/etc/passwd"})
        seen.ownTree = seen.ownTree && access(hostPlace, F_OK) != 0;
    seen.noCapabilities = holdsNoCapabilities(true);
    seen.ownSession = getsid(0) == getpid();
    for (char **variable = environ; *variable; ++variable) {
        const char *equals = std::strchr(*variable, '=');
        seen.environment += (seen.environment.empty() ? "" : " ")
                          + std::string(*variable, equals ? equals - *variable : 0);
    }
    return seen;
}

// The first process of a namespace ignores every signal it has no handler for, the kernel's
// limit on processor time too: there that limit ends it as its signal would have.
static void endedByProcessorLimit(int) { _exit(128 + SIGXCPU); }

ReaderSandbox::Applied ReaderSandbox::enter(const Budget &budget)
{
    Applied applied;

    // Gone with the viewer, should it die first.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    limit(RLIMIT_CORE, 0); // a crashed decoder leaves no core file behind
    // The soft limit's signal is the reason the viewer gives; the hard one kills a decoder
    // that ignores it.
    if (getpid() == 1)
        signal(SIGXCPU, endedByProcessorLimit);
    limit(RLIMIT_CPU, rlim_t(budget.cpuSeconds), rlim_t(budget.cpuSeconds + 5));
    // No write may grow the shared memory, or any file, past the largest picture.
    limit(RLIMIT_FSIZE, rlim_t(budget.fileBytes));
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers reserve terabytes of address space for their own bookkeeping.
    const std::uint64_t mapped = mappedBytes();
    if (mapped > 0)
        limit(RLIMIT_AS, rlim_t(mapped + budget.memoryBytes));
#endif

    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    // Inside bubblewrap (where the reader is its namespaces' first process) the network and
    // the user namespace are its own already, and another user namespace would hand back
    // every capability.
    bool ownUsers = getpid() == 1;
    applied.networkNamespace = ownUsers || ownNetwork(ownUsers);
    // The kernel counts a user's tasks in each user namespace: in the reader's own, its own
    // threads only, so that a flood of them leaves the user's processes room to fork. (Root
    // is counted against no limit.)
    if (ownUsers && limit(RLIMIT_NPROC, rlim_t(budget.tasks)))
        applied.tasks = budget.tasks;
    // Elsewhere it counts the user's every task with the reader's: the limit is then those
    // of the user's there now, the reader's own and room for the user's that start during
    // the read, so that a flood takes no more than that.
    rlimit held{};
    const int users = ownUsers || getuid() == 0 ? 0 : tasksOfTheUser();
    const int share = budget.tasks + usersRoom;
    const rlim_t shared = rlim_t(users + share);
    if (users > 0 && getrlimit(RLIMIT_NPROC, &held) == 0
        && (held.rlim_cur == RLIM_INFINITY || shared < held.rlim_cur)
        && limit(RLIMIT_NPROC, shared)) {
        applied.tasks = share;
        applied.tasksBesideTheUsers = true;
    }
    applied.landlockAbi = budget.landlock ? enterLandlock(applied, budget.tried) : 0;
    applied.noCapabilities = dropCapabilities();
    return applied;
}

#else

ReaderSandbox::Applied ReaderSandbox::enter(const Budget &)
{
    return Applied();
}

bool ReaderSandbox::confine() { return false; }
bool ReaderSandbox::filtered(int) { return false; }
int ReaderSandbox::allowedCalls() { return 0; }
std::vector<std::string> ReaderSandbox::policy() { return {}; }
bool ReaderSandbox::programRefused() { return false; }
ReaderSandbox::Surroundings ReaderSandbox::look() { return Surroundings(); }

#endif
