#ifndef READERSANDBOX_H
#define READERSANDBOX_H

#include <cstdint>
#include <string>
#include <vector>

// The limits that the picture reader puts on itself, a second wall inside bubblewrap's and
// the only one where bubblewrap cannot run: resource limits on memory, file sizes and
// processor time, no new privileges, a network namespace of its own, Landlock's rule of
// no file but the system's libraries and fonts, and a seccomp allowlist of system calls.
// Each is taken where the kernel offers it; one that is missing leaves the others in force.
namespace ReaderSandbox {

struct Budget
{
    std::uint64_t memoryBytes = 0; // beyond the program and its libraries
    std::uint64_t fileBytes = 0;   // the most that any write may make a file, or the pixels
    int cpuSeconds = 0;
    int tasks = 0; // threads, the first one too
    bool landlock = true; // false for the tests only, which see the other walls alone
    bool tried = false;   // for the --limits report: each wall tried once it is up
};

// What the sandbox could put in place, for the reader's --limits report (which asks the
// kernel for the resource limits themselves). Landlock's parts are what the kernel refused
// when tried, where the budget asked for that.
struct Applied
{
    int tasks = 0; // 0: no limit, for want of a user namespace of its own (or as root)
    bool tasksBesideTheUsers = false; // counted with the user's other tasks
    bool networkNamespace = false;
    bool noCapabilities = false; // none held once set up, however the reader was started
    int landlockAbi = 0; // 0: no Landlock
    bool landlockFiles = false;
    bool landlockNetwork = false;
    bool landlockScopes = false;
};

// Must run while the process has one thread: namespaces and Landlock apply to the calling
// thread and those it starts afterwards.
Applied enter(const Budget &budget);

// The seccomp allowlist, for every thread: after the reader's own set-up, before it reads a
// byte of the picture. False where the kernel or libseccomp refused it.
bool confine();
// Whether a seccomp filter holds this process, as the kernel tells: its status where there
// is a /proc (statusFile, opened before, or -1), and a call that the allowlist refuses, tried.
bool filtered(int statusFile);
// How many calls the allowlist names.
int allowedCalls();
// The filter, a line for each call it names: "allow NAME", "allow NAME" and its argument
// rule, "kill NAME" (ends the reader), "trap NAME" (refused with a mark), "ENOSYS NAME".
std::vector<std::string> policy();

// Whether a decoder tried to start another program (as the EPS decoder runs Ghostscript),
// which the allowlist refuses.
bool programRefused();

// What a reader finds around itself as it starts, before its own limits: bubblewrap's
// namespaces seen from inside.
struct Surroundings
{
    bool ownPids = false;        // it is the first process of its own PID namespace
    bool noNetwork = false;      // no network interface but the loopback
    bool ownTree = false;        // none of the host's /tmp, /run or /home
    bool noCapabilities = false;
    bool ownSession = false;     // no terminal to push keys into
    std::string environment;     // the names of the variables it was given
};
Surroundings look();

} // namespace ReaderSandbox

#endif
