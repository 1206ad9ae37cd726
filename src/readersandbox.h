#ifndef READERSANDBOX_H
#define READERSANDBOX_H

#include <cstdint>

// The limits that the picture reader puts on itself before it reads a byte of the file,
// with the kernel's own facilities: resource limits on memory and CPU time, no new
// privileges, no sockets (seccomp), a network namespace of its own, and, through Landlock,
// no file but the system's libraries and fonts. Each is taken where the
// kernel offers it; one that is missing leaves the others in force.
//
// Must run while the process has one thread: namespaces and Landlock apply to the calling
// thread and those it starts afterwards.
namespace ReaderSandbox {

// What the sandbox could put in place, for the reader's --limits report.
struct Applied
{
    bool memoryLimit = false;
    bool noNewPrivileges = false;
    bool noSockets = false;
    bool networkNamespace = false;
    int landlockAbi = 0; // 0: no Landlock
    bool landlockNetwork = false;
    bool landlockScopes = false;
};

Applied enter(std::uint64_t memoryBudget, int cpuSeconds);

} // namespace ReaderSandbox

#endif
