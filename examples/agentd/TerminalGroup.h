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
//
// "When it ends" covers the signals that end a process unless caught: the
// daemon's own stop signals are caught by its loop before the terminal is
// taken, and each other one that is at its default (Ctrl-\, SIGHUP, ...)
// gives the terminal back and then ends the process as it would have, with
// the same status and core dump. SIGKILL and a crash end the process where
// it stands, the terminal left to a group that is gone.
#pragma once

namespace kraagentd_terminal {

class ForegroundGroup {
public:
    // Notes whether SIGINT was ignored as the process started (what a
    // shell's "&" does without job control): made before the daemon catches
    // SIGINT, which hides that.
    ForegroundGroup();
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
    // one, or SIGINT was ignored as the process started. Called once, after
    // the daemon catches the signals it stops on: from the moment the
    // terminal is taken, a Ctrl-C stops the daemon as any Ctrl-C does.
    void take();

    // Hands the foreground back to the group the process came from, when
    // take() took it and this group has it still; also as the process
    // exits (an exit inside the libraries, where the director cannot
    // listen), but never in a forked child.
    void giveBack();

private:
    bool m_startedInBackground;
};

} // namespace kraagentd_terminal
