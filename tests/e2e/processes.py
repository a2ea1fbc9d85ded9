"""The processes of a run, and those that the tests left behind.

A run starts in a process group of its own, so that every process it makes
is in it: under Wine the loader that the test starts hands the program to a
process of its own (the emulated 32-bit one under qemu-i386), which
outlives the loader when the loader is killed. The run's processes are
those of its group that work in a test folder: a run may also start one of
Wine's session-wide helpers (explorer.exe for the desktop, at the first
message box), which joins the group, works in the prefix, and serves every
later run until the prefix's server ends. Killing the run is killing its
processes; a run has ended when none of them is alive (a zombie has ended:
init reaps it).

As a program, it is the check at the end of a preset's tests:

    processes.py [--wineserver PATH --prefix DIR]

ends the prefix's Wine server where it is given (and waits for it), then
fails, naming each, if a process is still alive whose working folder lies
under a test folder, or a Wine server or emulator of that prefix.

The test folders lie in the temporary folder, which CTest makes the build
tree's own (TMPDIR): a process of another checkout's tests, or one that
merely works in a folder of that name elsewhere, is none of these tests'.
"""

import argparse
import os
import signal
import sys
import tempfile
import time

# The folders that the end-to-end runner makes its runs in (the unit tests'
# own may still be busy beside the check: each waits for its children).
TEST_FOLDERS = ("lister-e2e-",)


def _stat(pid):
    """(state, process group) of `pid`, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return fields[0], int(fields[2])


def _pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def describe(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            command = cmdline.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
    except OSError:
        command = "?"
    try:
        cwd = os.readlink(f"/proc/{pid}/cwd")
    except OSError:
        cwd = "?"
    return f"{pid} [{command[-160:]}] in {cwd}"


def run_processes(pgid):
    """The processes of the run whose group is `pgid` that have not ended."""
    found = []
    for pid in _pids():
        stat = _stat(pid)
        if stat is not None and stat[1] == pgid and stat[0] != "Z" and _under_test_folder(pid):
            found.append(pid)
    return found


def _kill(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def kill_run(pgid):
    """Kills every process of the run at once, as Task Manager ends a
    program, until none is left (a loader killed as it hands the program on
    may leave a child that the first look missed). Gives what was killed."""
    killed = []
    deadline = time.monotonic() + 10
    while True:
        alive = run_processes(pgid)
        if not alive:
            return killed
        if time.monotonic() > deadline:
            raise AssertionError(f"processes of the run survived the kill: {[describe(pid) for pid in alive]}")
        killed += [describe(pid) for pid in alive]
        _kill(alive)
        time.sleep(0.02)


def end_of_run(pgid, timeout):
    """Waits until no process of the run whose group is `pgid` is alive.
    Those still alive after `timeout` seconds are killed and named: a
    process of the run outlived it."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            os.killpg(pgid, 0)  # the quick answer: no process at all in the group
        except ProcessLookupError:
            return
        alive = run_processes(pgid)
        if not alive:
            return
        if time.monotonic() > deadline:
            names = [describe(pid) for pid in alive]
            _kill(alive)
            raise AssertionError(f"processes of the run outlived it: {names}")
        time.sleep(0.02)


def _under_test_folder(pid):
    try:
        cwd = os.readlink(f"/proc/{pid}/cwd")
    except OSError:
        return False
    temp = tempfile.gettempdir()
    if not cwd.startswith(temp + "/"):
        return False
    return cwd[len(temp) + 1:].startswith(TEST_FOLDERS)


def _of_prefix(pid, prefix):
    try:
        with open(f"/proc/{pid}/environ", "rb") as environ:
            return f"WINEPREFIX={prefix}".encode() in environ.read().split(b"\0")
    except OSError:
        return False


def left_behind(prefix=None):
    me = os.getpid()
    left = []
    for pid in _pids():
        stat = _stat(pid)
        if pid == me or stat is None or stat[0] == "Z":
            continue
        if _under_test_folder(pid) or (prefix and _of_prefix(pid, prefix)):
            left.append(pid)
    return left


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wineserver")
    parser.add_argument("--prefix")
    args = parser.parse_args()
    prefix = os.path.abspath(args.prefix) if args.prefix else None
    if args.wineserver and prefix:
        import subprocess

        env = dict(os.environ, WINEPREFIX=prefix)
        subprocess.run([args.wineserver, "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([args.wineserver, "-w"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
    # A process that is ending may take a moment to go.
    deadline = time.monotonic() + 10
    left = left_behind(prefix)
    while left and time.monotonic() < deadline:
        time.sleep(0.1)
        left = left_behind(prefix)
    if left:
        for pid in left:
            print("left behind:", describe(pid))
        return 1
    print("no process of the tests is left")
    return 0


if __name__ == "__main__":
    sys.exit(main())
