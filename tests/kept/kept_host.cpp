// A host of the plug-in's code in a library (quillark_kept_module), for the
// benchmark's kept-downloads figures: it makes an instance, keeps a stem in
// it, removes it, waits the time given (the worker folding the stem into
// the index meanwhile) and then unloads the library or exits with it
// loaded. It says what it measured on standard output:
//
//     quillark_kept_host <module> unload|exit <uri> <kept file> <wait ms>
//
//     entries <n>          the index as the instance first read it
//     removal_ms <ms>      the instance's removal, on this thread
//     unload_ms <ms>       dlclose of the library ("unload")
//     unloaded 1|0         whether that unloaded it
//     exiting <ns>         CLOCK_MONOTONIC just before exit() ("exit")
//
// Exits 0 once done, 2 on wrong arguments, 3 when the library did not load.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <time.h>

namespace
{
double nowMs()
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 6)
        return 2;

    const std::string mode (argv[2]);

    if (mode != "unload" && mode != "exit")
        return 2;

    auto* library = dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
    {
        std::fprintf (stderr, "%s\n", dlerror());
        return 3;
    }

    const auto open = reinterpret_cast<int (*)()> (dlsym (library, "quillark_kept_open"));
    const auto remember = reinterpret_cast<void (*) (const char*, const char*)> (dlsym (library, "quillark_kept_remember"));
    const auto remove = reinterpret_cast<void (*)()> (dlsym (library, "quillark_kept_remove"));

    if (open == nullptr || remember == nullptr || remove == nullptr)
        return 3;

    std::printf ("entries %d\n", open());
    remember (argv[3], argv[4]);

    const auto removing = nowMs();
    remove();
    std::printf ("removal_ms %.3f\n", nowMs() - removing);

    std::this_thread::sleep_for (std::chrono::milliseconds (std::atoi (argv[5])));

    if (mode == "exit")
    {
        timespec now {};
        clock_gettime (CLOCK_MONOTONIC, &now);
        std::printf ("exiting %lld\n", (long long) now.tv_sec * 1000000000LL + now.tv_nsec);
        std::fflush (stdout);
        std::exit (0);
    }

    const auto unloading = nowMs();
    const auto closed = dlclose (library);
    std::printf ("unload_ms %.3f\n", nowMs() - unloading);

    // A library the system keeps loaded (a symbol of it shared) would end
    // at the exit instead: no unload was timed.
    std::printf ("unloaded %d\n", dlopen (argv[1], RTLD_NOW | RTLD_NOLOAD) == nullptr ? 1 : 0);
    return closed == 0 ? 0 : 3;
}
