// Preloaded into the example daemon by the Ctrl-C check: once the process
// has made its own group the terminal's foreground group, it pauses half a
// second before going on, so that the check can type a key in the moment
// right after the switch and find the daemon as ready for it as it is later.
// A switch to another group (the hand-back) goes on at once.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

extern "C" int tcsetpgrp(int terminal, pid_t group)
{
    using Switch = int (*)(int, pid_t);
    static const Switch next = reinterpret_cast<Switch>(dlsym(RTLD_NEXT, "tcsetpgrp"));
    const int result = next(terminal, group);
    if (result == 0 && group == getpgrp()) {
        const struct timespec pause = {0, 500 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return result;
}
