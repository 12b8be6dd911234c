#!/usr/bin/env python3
"""Ctrl-C on a terminal stops the example daemon however it was started in
the foreground: typed directly, through a wrapper shell (sh -c '...; echo
after') and through scripts/run in a wrapper. The daemon then ends with 0,
leaves no process of its own behind, and the wrapper goes on. A daemon
started in the background of the terminal keeps running after a Ctrl-C to
the foreground.

Each start gets a pseudo-terminal of its own, of which the started program
is the session leader, as a login shell would be.

usage: check-ctrl-c.py SOURCE_DIR BUILD_DIR
"""
import os
import pty
import select
import shlex
import signal
import socket
import sys
import tempfile
import time

# Bounds for a loaded machine under the sanitizers; a stop takes well under
# a second on an idle one.
START_SECONDS = 60
STOP_SECONDS = 20


class Terminal:
    """A program run as the session leader of a pseudo-terminal."""

    def __init__(self, argv, env):
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            try:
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


def interrupted(case, argv, env, root, after):
    """Starts argv on a terminal, presses Ctrl-C once the daemon listens,
    and checks how everything ended. after: the wrapper's last words."""
    terminal = Terminal(argv, env)
    try:
        if not terminal.read_until("kra_agentd: listening on", START_SECONDS):
            return fail(case, "the daemon did not listen", terminal)
        started = time.monotonic()
        terminal.interrupt()
        status = terminal.wait(STOP_SECONDS)
        if status is None:
            return fail(case, f"still running {STOP_SECONDS} s after Ctrl-C", terminal)
        took = time.monotonic() - started
        left = terminal.session_processes()
        if left:
            return fail(case, f"processes left behind: {left}", terminal)
        if after and after not in terminal.said.decode(errors="replace"):
            return fail(case, f"the wrapper did not go on: no '{after}'", terminal)
        if status != 0:
            return fail(case, f"ended with {status}", terminal)
        print(f"{case}: stopped {took:.1f} s after Ctrl-C")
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
    source_dir, build_dir = (os.path.abspath(path) for path in sys.argv[1:3])
    daemon = os.path.join(build_dir, "examples/kra_agentd")
    run = os.path.join(source_dir, "scripts/run")
    env = dict(os.environ, KRA_BUILD_DIR=build_dir)
    env.pop("KRA_TMPDIR", None)
    with tempfile.TemporaryDirectory() as work:
        def root(name):
            return os.path.join(work, name)

        def wrapped(command):
            return ["sh", "-c", f"{command}; echo \"after $?\""]

        interrupted("typed directly", [daemon, "--root", root("direct")], env,
                    root("direct"), None)
        interrupted("through sh -c",
                    wrapped(f"{shlex.quote(daemon)} --root {shlex.quote(root('sh'))}"),
                    env, root("sh"), "after 0")
        interrupted("through scripts/run in sh -c",
                    wrapped(f"{shlex.quote(run)} --root {shlex.quote(root('run'))}"),
                    env, root("run"), "after 0")
        background("started in the background",
                   ["sh", "-c", f"{shlex.quote(daemon)} --root {shlex.quote(root('bg'))} & "
                                "sleep 600"],
                   env, root("bg"))
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
