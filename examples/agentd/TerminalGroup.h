// The terminal's Ctrl-C for a daemon that leads a process group of its own.
// The director puts its process into a group of its own, as every operator
// does, and a terminal sends Ctrl-C to its foreground group alone. A daemon
// typed at a shell leads its job's group already and keeps the terminal. One
// started in the foreground by a wrapper (sh -c, a script, time, make) is a
// member of the wrapper's group: on its own it would leave the foreground
// group, Ctrl-C would reach the wrapper alone, and the terminal would hang
// on a daemon nobody can stop from it. So such a daemon makes its new group
// the terminal's foreground group and hands the foreground back to the group
// it came from when it ends, so the wrapper goes on. A daemon started in the
// background, without a terminal or by a service manager takes no terminal.
#pragma once

#include <sys/types.h>

namespace kraagentd_terminal {

class ForegroundGroup {
public:
    ForegroundGroup() = default;
    // Gives the foreground back (giveBack).
    ~ForegroundGroup();
    ForegroundGroup(const ForegroundGroup&) = delete;
    ForegroundGroup& operator=(const ForegroundGroup&) = delete;

    // Puts the process into a process group of its own (setpgid(0, 0), as
    // the director will) and, when the process started in its terminal's
    // foreground group without leading it, makes the new group the
    // foreground one; Ctrl-Z is then ignored, as the wrapper, which cannot
    // continue a stopped child, would wait for ever. Nothing else when there
    // is no controlling terminal, the process's group is not the foreground
    // one, or SIGINT was ignored as the process started (what a shell's "&"
    // does without job control). Called before the daemon catches SIGINT,
    // and once.
    void take();

    // Hands the foreground back to the group the process came from, when
    // take() took it and this group has it still; also as the process
    // exits (an exit inside the libraries, where the director cannot
    // listen), but never in a forked child.
    void giveBack();

private:
    int m_terminal = -1;  // the controlling terminal while the foreground is ours
    pid_t m_cameFrom = 0; // the foreground group before take()
};

} // namespace kraagentd_terminal
