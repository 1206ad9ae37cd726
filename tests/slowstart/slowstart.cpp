// Loaded into bubblewrap with LD_PRELOAD, for the tests only. Once bubblewrap's first process
// has started its sandboxed child and tied itself to its own parent, it names itself
// SLOWSTART_NAME and sleeps before it lets the child go on. A parent that dies meanwhile
// takes bubblewrap with it and leaves the child waiting for good, as a busy machine's
// timing can by chance.

#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

static const long firstProcess = syscall(SYS_getpid); // the child is a copy made later
// Read as bubblewrap starts: it clears its environment later, with --clearenv.
static const char *const given = std::getenv("SLOWSTART_NAME");
static const std::string name = given ? given : "";

extern "C" int prctl(int option, ...)
{
    va_list list;
    va_start(list, option);
    unsigned long arguments[4];
    for (unsigned long &argument : arguments)
        argument = va_arg(list, unsigned long);
    va_end(list);
    using Prctl = int (*)(int, ...);
    static const Prctl real = reinterpret_cast<Prctl>(dlsym(RTLD_NEXT, "prctl"));
    const int result = real(option, arguments[0], arguments[1], arguments[2], arguments[3]);
    if (option == PR_SET_PDEATHSIG && syscall(SYS_getpid) == firstProcess) {
        real(PR_SET_NAME, name.c_str(), 0UL, 0UL, 0UL);
        sleep(600);
    }
    return result;
}
