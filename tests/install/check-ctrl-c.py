#!/usr/bin/env python3
r"""Ctrl-C on a terminal stops the example daemon however it was started in
the foreground: typed directly, through a wrapper shell (sh -c '...; echo
after') and through scripts/run in a wrapper, also the moment the daemon
takes the terminal. The daemon then ends with 0, leaves no process of its
own behind, and the wrapper goes on with the terminal in its hands again,
as it does after a restart command and after a start that fails once the
daemon has taken the terminal. Ctrl-\ and SIGHUP end the daemon as they
would (the wrapper sees 131 and 129) and the wrapper has the terminal back
too. A daemon started in the background of the terminal keeps running after
a Ctrl-C to the foreground.

Each start gets a pseudo-terminal of its own, of which the started program
is the session leader, as a login shell would be. A core dump's limit is 0
there: Ctrl-\ leaves no file.

usage: check-ctrl-c.py SOURCE_DIR BUILD_DIR SLOW_SWITCH_LIBRARY

The library, preloaded into a daemon, holds it half a second right after it
has taken the terminal, so that a key typed at the switch meets that moment.
"""
import fcntl
import os
import pty
import resource
import select
import shlex
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time

# Bounds for a loaded machine under the sanitizers; a stop takes well under
# a second on an idle one.
START_SECONDS = 60
STOP_SECONDS = 20
CALL = None  # the client program, set from the command line


class Terminal:
    """A program run as the session leader of a pseudo-terminal."""

    def __init__(self, argv, env):
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            try:
                resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        self.said = b""

    def read_until(self, text, seconds):
        """True once text has appeared in what the terminal showed."""
        deadline = time.monotonic() + seconds
        while text.encode() not in self.said:
            left = deadline - time.monotonic()
            if left <= 0 or not self._read(left):
                return False
        return True

    def _read(self, seconds):
        ready, _, _ = select.select([self.master], [], [], seconds)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:  # EIO: every process of the terminal has closed it
            return False
        self.said += data
        return bool(data)

    def interrupt(self):
        os.write(self.master, b"\x03")

    def quit(self):
        os.write(self.master, b"\x1c")

    def foreground_group(self):
        """The terminal's foreground process group, as its master sees it;
        0 while the session leader has not yet made it its terminal."""
        try:
            answer = fcntl.ioctl(self.master, termios.TIOCGPGRP, struct.pack("i", 0))
        except OSError:
            return 0
        return struct.unpack("i", answer)[0]

    def switched(self, seconds):
        """True once a group other than the session leader's is the
        terminal's foreground group: looked at every 10 ms, well inside the
        half second the preloaded library holds the daemon after its
        switch. (Looked at every millisecond on two busy cores, the daemon
        at times did not get to run for a minute.)"""
        deadline = time.monotonic() + seconds
        while self.foreground_group() in (0, self.pid):
            if time.monotonic() > deadline:
                return False
            self._read(0.01)
        return True

    def running(self, program, seconds):
        """True once a process of the session has executed program (its
        /proc entry names it): a shell that is still starting it would keep
        a Ctrl-C for itself."""
        deadline = time.monotonic() + seconds
        while not any(comm(pid) == program for pid in self.session_processes()):
            if time.monotonic() > deadline:
                return False
            self._read(0.01)
        return True

    def wait(self, seconds):
        """The session leader's exit status; None when it is still running
        after seconds (what it shows meanwhile is read, so it cannot block
        on a full terminal)."""
        deadline = time.monotonic() + seconds
        while True:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                while self._read(0.1):
                    pass
                return os.waitstatus_to_exitcode(status)
            if time.monotonic() > deadline:
                return None
            self._read(0.05)

    def session_processes(self):
        """The pids still running in the terminal's session."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            # After the name: state, ppid, pgrp, session.
            if int(fields[3]) == self.pid and fields[0] != "Z":
                found.append(int(entry))
        return found

    def left_after(self, seconds):
        """The session's processes still running after seconds: an operator
        process whose director ended without ending it (an exit inside the
        libraries) goes by itself once its link closes."""
        deadline = time.monotonic() + seconds
        while self.session_processes() and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.session_processes()

    def close(self):
        for pid in self.session_processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass
        os.close(self.master)


def comm(pid):
    """The name a process runs under, "" once it is gone."""
    try:
        with open(f"/proc/{pid}/comm") as name:
            return name.read().strip()
    except OSError:
        return ""


def answers_ping(root):
    """True when a client is accepted on the root's socket."""
    path = os.path.join(root, "var/kragent/kracon.sock")
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        try:
            client.connect(path)
        except OSError:
            return False
    return True


failures = []


def fail(case, why, terminal):
    failures.append(f"{case}: {why}\n--- the terminal showed:\n"
                    f"{terminal.said.decode(errors='replace')}\n---")


def ctrl_c(terminal, root):
    terminal.interrupt()


def ctrl_backslash(terminal, root):
    terminal.quit()


def hangup(terminal, root):
    """SIGHUP to the daemon, as scripts/run passes it on."""
    with open(os.path.join(root, "kra_agentd.pid")) as lock:
        os.kill(int(lock.read()), signal.SIGHUP)


def restart(terminal, root):
    """The director's restart command, from a client off the terminal."""
    subprocess.run([CALL, "send", "system", "restart"], env=dict(os.environ, KRA_TMPDIR=root),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=STOP_SECONDS)


def wrapped(command):
    """command in a wrapper shell that reports how it ended and then reads
    the terminal, which it can only while its group is the foreground one
    (else SIGTTIN stops it)."""
    return ["sh", "-c", f"{command}; echo \"after $?\"; read answer; echo \"read $answer\""]


def listening(terminal):
    """"" once the daemon listens, else what went wrong."""
    if terminal.read_until("kra_agentd: listening on", START_SECONDS):
        return ""
    return "the daemon did not listen"


def at_the_switch(terminal):
    """"" the moment the daemon's group takes the terminal."""
    if terminal.switched(START_SECONDS):
        return ""
    return "the daemon did not take the terminal"


def ended(case, argv, env, root, stop, status_wanted=0, wrapper=True, when=listening):
    """Starts argv on a terminal; once when says so (the daemon listens),
    stop ends it (with stop None the start is to fail by itself). Then
    nothing of the daemon may be left, and a wrapper must go on, see the
    daemon's status and read the terminal."""
    terminal = Terminal(argv, env)
    try:
        if stop:
            not_yet = when(terminal)
            if not_yet:
                return fail(case, not_yet, terminal)
            stop(terminal, root)
        started = time.monotonic()
        if wrapper:
            after = f"after {status_wanted}"
            if not terminal.read_until(after, STOP_SECONDS):
                return fail(case, f"no '{after}' {STOP_SECONDS} s later", terminal)
            os.write(terminal.master, b"yes\n")
        status = terminal.wait(STOP_SECONDS)
        took = time.monotonic() - started
        if status is None:
            return fail(case, f"still running {STOP_SECONDS} s later"
                        + (": the wrapper did not get the terminal back" if wrapper else ""),
                        terminal)
        left = terminal.left_after(STOP_SECONDS)
        if left:
            return fail(case, f"processes left behind: {left}", terminal)
        if wrapper and "read yes" not in terminal.said.decode(errors="replace"):
            return fail(case, "the wrapper did not read the terminal", terminal)
        if not wrapper and status != status_wanted:
            return fail(case, f"ended with {status}", terminal)
        print(f"{case}: ended {took:.1f} s later")
    finally:
        terminal.close()


def background(case, argv, env, root):
    """A daemon started with & keeps running after Ctrl-C ends the shell
    in the foreground."""
    terminal = Terminal(argv, env)
    try:
        if not terminal.read_until("kra_agentd: listening on", START_SECONDS):
            return fail(case, "the daemon did not listen", terminal)
        with open(os.path.join(root, "kra_agentd.pid")) as lock:
            daemon = int(lock.read())
        if not terminal.running("sleep", START_SECONDS):
            return fail(case, "the foreground shell did not start sleep", terminal)
        terminal.interrupt()
        if terminal.wait(STOP_SECONDS) is None:
            return fail(case, "the foreground shell did not end on Ctrl-C", terminal)
        time.sleep(1)
        try:
            os.kill(daemon, 0)
        except ProcessLookupError:
            return fail(case, "the background daemon ended on Ctrl-C", terminal)
        if not answers_ping(root):
            return fail(case, "the background daemon does not listen", terminal)
        os.kill(daemon, signal.SIGTERM)
        print(f"{case}: the background daemon kept running")
    finally:
        terminal.close()


def main():
    global CALL
    source_dir, build_dir, slow_switch = (os.path.abspath(path) for path in sys.argv[1:4])
    daemon = shlex.quote(os.path.join(build_dir, "examples/kra_agentd"))
    CALL = os.path.join(build_dir, "examples/kra_call")
    run = shlex.quote(os.path.join(source_dir, "scripts/run"))
    env = dict(os.environ, KRA_BUILD_DIR=build_dir)
    env.pop("KRA_TMPDIR", None)
    # The sanitizers' runtime would refuse to come after a preloaded library.
    asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    slowed = f"LD_PRELOAD={shlex.quote(slow_switch)} ASAN_OPTIONS={shlex.quote(asan)} {daemon}"
    # In /tmp itself, whatever TMPDIR is: the daemons' socket paths hold the roots.
    with tempfile.TemporaryDirectory(dir="/tmp") as work:
        def root(name):
            return os.path.join(work, name)

        def on(name):
            return f"--root {shlex.quote(root(name))}"

        ended("Ctrl-C, typed directly", shlex.split(f"{daemon} {on('direct')}"), env,
              root("direct"), ctrl_c, wrapper=False)
        ended("Ctrl-C, through sh -c", wrapped(f"{daemon} {on('sh')}"), env, root("sh"), ctrl_c)
        ended("Ctrl-C, through scripts/run in sh -c", wrapped(f"{run} {on('run')}"), env,
              root("run"), ctrl_c)
        ended("Ctrl-C at the switch, through sh -c", wrapped(f"{slowed} {on('early')}"), env,
              root("early"), ctrl_c, when=at_the_switch)
        ended("Ctrl-\\ at the switch, through sh -c", wrapped(f"{slowed} {on('early-quit')}"),
              env, root("early-quit"), ctrl_backslash, status_wanted=131, when=at_the_switch)
        ended("Ctrl-\\, through sh -c", wrapped(f"{daemon} {on('quit')}"), env, root("quit"),
              ctrl_backslash, status_wanted=131)
        ended("SIGHUP, through sh -c", wrapped(f"{daemon} {on('hup')}"), env, root("hup"), hangup,
              status_wanted=129)
        ended("restart, through sh -c", wrapped(f"{daemon} {on('restart')}"), env,
              root("restart"), restart)
        # The director cannot listen where a file stands at kracon.sock and
        # ends the process from inside the libraries.
        os.makedirs(root("taken") + "/var/kragent", mode=0o700)
        open(root("taken") + "/var/kragent/kracon.sock", "w").close()
        ended("a failed start, through sh -c", wrapped(f"{daemon} {on('taken')}"), env,
              root("taken"), None, status_wanted=1)
        background("started in the background",
                   ["sh", "-c", f"{daemon} {on('bg')} & sleep 600"], env, root("bg"))
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
