// The sanitizer's leak check, while threads hold blocks of a later library's thread-local
// storage 16 bytes past a page: the runtime's guess at where such a block starts can send
// the check to read memory that is not there. Run in the tests' environment, it must live.
#include <sanitizer/lsan_interface.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>
#include <thread>
#include <vector>

// The exit code that ctest is told to take as skipped.
const int skipped = 77;

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    void *library = dlopen(argv[1], RTLD_NOW);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const auto touchBlock = reinterpret_cast<void *(*)()>(dlsym(library, "touchBlock"));

    // Each thread takes its block and waits until the check is over.
    const int threadCount = 64;
    std::mutex mutex;
    std::condition_variable changed;
    int holding = 0;
    int pastAPage = 0;
    bool checked = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back([&] {
            const auto block = reinterpret_cast<std::uintptr_t>(touchBlock());
            std::unique_lock<std::mutex> lock(mutex);
            pastAPage += block % 4096 == 16;
            ++holding;
            changed.notify_all();
            changed.wait(lock, [&] { return checked; });
        });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return holding == threadCount; });
    }
    std::printf("%d of %d blocks 16 bytes past a page\n", pastAPage, threadCount);
    std::fflush(stdout);

    const int leaked = __lsan_do_recoverable_leak_check();

    {
        std::lock_guard<std::mutex> lock(mutex);
        checked = true;
    }
    changed.notify_all();
    for (std::thread &thread : threads)
        thread.join();
    // A check with no such block proves nothing: an allocator that places them otherwise
    // skips the test.
    if (pastAPage == 0) {
        std::printf("no block lay 16 bytes past a page\n");
        return skipped;
    }
    return leaked;
}
