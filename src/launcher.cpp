// pictaquad-launcher: starts bubblewrap for the viewer, and ends everything it started
// when the viewer ends, however it ends.
//
//     pictaquad-launcher BWRAP ARGUMENTS...
//
// bubblewrap's sandboxed child ties itself to bubblewrap only some way into its start-up,
// and as the first process of its namespaces it ignores every signal but SIGKILL. A
// bubblewrap killed before that leaves the child behind for good, waiting on a start-up
// that never comes. So the viewer starts this small program instead, which outlives a
// viewer killed at any moment: it starts bubblewrap with the descriptors it was given, 3
// and on, and waits until bubblewrap ends or descriptor 7 hangs up, which the viewer holds
// the other end of and closes when it ends the reader or dies. Then it kills bubblewrap
// and, as the subreaper of its whole tree, whatever bubblewrap left, and exits with
// bubblewrap's status (128 + the signal, had a signal ended it).

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const int lifeline = 7;          // its other end is the viewer's
const int firstOfTheReaders = 3; // 3-6 are for bubblewrap and the reader

// Every process this one is the parent of, bubblewrap's orphans among them: the first process
// of the sandbox's namespaces takes all of those with it. They are not waited for, so that
// the viewer does not wait while a big picture's memory is given back: SIGKILL cannot be
// refused, and once this process has ended, whoever reaps its orphans reaps them.
void killChildren()
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/children", int(getpid()));
    FILE *list = std::fopen(path, "r");
    if (!list)
        return;
    int child = 0;
    while (std::fscanf(list, "%d", &child) == 1)
        kill(child, SIGKILL);
    std::fclose(list);
}

int statusOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    // Orphans anywhere below come to this process, not to init, to be killed; and bubblewrap
    // is not reaped unseen, with its status, as it would be were SIGCHLD ignored by whoever
    // started this one.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    signal(SIGCHLD, SIG_DFL);
    fcntl(lifeline, F_SETFD, FD_CLOEXEC);

    pid_t bwrap = -1;
    if (posix_spawn(&bwrap, argv[1], nullptr, nullptr, argv + 1, environ) != 0)
        return 127;
    for (int descriptor = firstOfTheReaders; descriptor < lifeline; ++descriptor)
        close(descriptor); // the viewer sees the reader's pipe close when the reader's does

    // A pidfd polls readable once bubblewrap has ended; without one, it is asked now and then.
    const int ended = int(syscall(SYS_pidfd_open, bwrap, 0));
    pollfd watched[2] = {{lifeline, POLLIN, 0}, {ended, POLLIN, 0}};
    int status = 0;
    pid_t reaped = 0;
    while (reaped == 0) {
        const int ready = poll(watched, ended >= 0 ? 2 : 1, ended >= 0 ? -1 : 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (watched[0].revents != 0)
            break;
        if (ended < 0 || watched[1].revents != 0)
            reaped = waitpid(bwrap, &status, WNOHANG);
    }
    if (reaped != bwrap) {
        kill(bwrap, SIGKILL);
        while (waitpid(bwrap, &status, 0) < 0 && errno == EINTR) {
        }
    }
    killChildren(); // once bubblewrap is reaped, all it left has come here
    return statusOf(status);
}
