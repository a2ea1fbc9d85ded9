#!/usr/bin/env python3
"""The crash sweep from outside: strace fails (once, and with EIO from then
on), or kills the run at, each file-system system call that the real native
tool makes, one at a time, over a private earlier listing (0600) and on a
first run, and each state that it leaves is judged by the one rule
(tests/support/run_rule.h), through the program built from it (RUN_JUDGE):
the bytes under the listing's name, the box and its code, who may read the
listing, and every file left. Here besides: the file outside the folder is
untouched.

    strace_sweep.py LISTER RUN_JUDGE   (exit 77: no strace here, or no tracing allowed)

Unlike the in-process sweep it needs no hook in the tool: it sees the very
binary and every call the C library makes for it.
"""

import errno
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The calls that change or read the folder (glibc makes lstat and fstat as
# newfstatat, and a rename with no flags as renameat; realpath reads links
# and the current folder).
CALLS = ["openat", "linkat", "renameat2", "renameat", "rename", "unlink", "fsync", "write", "close", "flock",
         "newfstatat", "fchown", "fchmod", "fsetxattr", "fremovexattr", "lgetxattr", "getdents64", "lseek",
         "fcntl", "readlink", "getcwd"]
# Each stop at call N, and EIO from then on (strace's N+).
STOPS = [("error=EIO", ""), ("error=ENOSPC", ""), ("error=EACCES", ""), ("error=EIO", "+"), ("signal=KILL", "")]
ERRNOS = {"error=EIO": 5, "error=ENOSPC": 28, "error=EACCES": 13}
EARLIER = b"old listing\r\n"
ENTRIES = ("a.jpg", "b.jpg")


def chmod(path, mode):
    """As os.chmod, but on a file system that keeps no modes (fusefat:
    ENOSYS), the mode is its mount's and stays so."""
    try:
        os.chmod(path, mode)
    except OSError as e:
        if e.errno != errno.ENOSYS:
            raise


def prepare(work, lister, earlier):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "Trip"))
    with open(os.path.join(work, "outside"), "w") as f:
        f.write("keep")
    for name in ENTRIES:
        with open(os.path.join(work, "Trip", name), "w") as f:
            f.write(name)
    if earlier:
        # Private, and a copy beside it as the run finds it, for the judge.
        for path in (os.path.join(work, "Trip", "Trip.txt"), os.path.join(work, "earlier")):
            with open(path, "wb") as f:
                f.write(EARLIER)
            chmod(path, 0o600)
    shutil.copyfile(lister, os.path.join(work, "Trip", "lister"))
    chmod(os.path.join(work, "Trip", "lister"), 0o755)
    return os.path.join(work, "Trip")


def run(trip, strace_args=()):
    command = (["strace", "-qq", "-f", "-o", "/dev/null", *strace_args] if strace_args else []) + \
        [os.path.join(trip, "lister")]
    done = subprocess.run(command, cwd=trip, capture_output=True, timeout=60)
    return done.returncode, done.stderr.decode("utf-8", "replace")


def calls_made(trip, call):
    """How often a clean run makes `call`."""
    summary = os.path.join(os.path.dirname(trip), "summary")
    subprocess.run(["strace", "-qq", "-f", "-c", "-o", summary, "-e", "trace=" + call, os.path.join(trip, "lister")],
                   cwd=trip, capture_output=True, timeout=60)
    with open(summary) as f:
        found = re.search(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?" + call + r"\s*$", f.read(), re.M)
    return int(found.group(1)) if found else 0


def clean_calls(trip):
    """The calls of a clean run, in order: each as strace names it, and as
    the layer's table names it (the names the rule's table of absorbed
    failures knows): the search's opendir (an openat and an fstat), readdir
    and closedir; newfstatat as fstat, lstat or stat; a rename of any kind
    as rename; realpath's readlink and getcwd as realpath."""
    trace = os.path.join(os.path.dirname(trip), "trace")
    subprocess.run(["strace", "-qq", "-f", "-o", trace, "-e", "trace=" + ",".join(CALLS),
                    os.path.join(trip, "lister")], cwd=trip, capture_output=True, timeout=60)
    calls = []
    phase = "start"  # then "search" (opendir seen), "read" (readdir seen), "after"
    with open(trace) as f:
        for line in f:
            found = re.match(r"^(?:\d+\s+)?(\w+)\((.*)", line)
            if not found or found.group(1) not in CALLS:
                continue
            name, args = found.groups()
            table = {"openat": "open", "getdents64": "readdir", "readlink": "realpath", "getcwd": "realpath",
                     "renameat": "rename", "renameat2": "rename"}.get(name, name)
            if name == "newfstatat":
                table = "fstat" if "AT_EMPTY_PATH" in args else "lstat" if "AT_SYMLINK_NOFOLLOW" in args else "stat"
            if phase == "start" and name == "openat" and "O_DIRECTORY" in args:
                table, phase = "opendir", "search"
            elif phase == "search" and name == "newfstatat":
                table = "opendir"
            elif phase in ("search", "read") and name == "getdents64":
                phase = "read"
            elif phase == "read" and name == "close":
                table, phase = "closedir", "after"
            calls.append((name, table))
    return calls


def judge(judge_program, trip, code, box, earlier, fresh, killed, errno, failed=None):
    """What is wrong with the state a stopped run left (empty: nothing)."""
    wrong = []
    work = os.path.dirname(trip)
    with open(os.path.join(work, "outside")) as f:
        if f.read() != "keep":
            wrong.append("the file outside changed")
    for name in ENTRIES:
        with open(os.path.join(trip, name), "rb") as f:
            if f.read() != name.encode():
                wrong.append(f"{name} changed")
    with open(os.path.join(work, "box"), "w") as f:
        f.write(box)
    with open(os.path.join(work, "fresh"), "wb") as f:
        f.write(fresh)
    ended = not killed and code != 127  # 127: the loader failed, the tool never ran
    verdict = subprocess.run([judge_program, trip, "Trip", os.path.join(work, "earlier") if earlier else "-",
                              os.path.join(work, "fresh"), "1" if ended else "0", os.path.join(work, "box"),
                              str(errno), ",".join(ENTRIES + ("lister",)), "0" if ended else "1",
                             *(failed or [])],
                             capture_output=True, text=True, timeout=60)
    if verdict.returncode != 0:
        # The rule's own words: each of its lines begins ": " (no case name).
        wrong += [line[2:] for line in verdict.stdout.splitlines() if line.startswith(": ")] or \
            [verdict.stdout + verdict.stderr]
    return wrong


def sweep(lister, judge_program, work, stops=STOPS):
    """The sweep in the folder `work` (made afresh for each run): the runs
    made, and each state that broke the rule, described."""
    problems = []
    runs = 0
    for earlier in (False, True):
        # The listing of the folder as a run finds it, computed by the rule's
        # own source, not taken from a run.
        fresh = subprocess.run([judge_program, "--listing", prepare(work, lister, earlier), "lister"],
                               capture_output=True, check=True).stdout
        calls = clean_calls(prepare(work, lister, earlier))
        handle, names = tempfile.mkstemp(prefix="lister-calls-")
        with os.fdopen(handle, "w") as f:
            f.write("".join(table + "\n" for _, table in calls))
        for call in CALLS:
            # The places of this call among the clean run's, in order.
            places = [i for i, (name, _) in enumerate(calls) if name == call]
            for when in range(1, calls_made(prepare(work, lister, earlier), call) + 1):
                for stop, onwards in stops:
                    # Natively a box is a write to standard error: every
                    # write failing would take the box with it.
                    if call == "write" and onwards:
                        continue
                    trip = prepare(work, lister, earlier)
                    code, box = run(trip, ["-e", "trace=" + call,
                                           "-e", f"inject={call}:{stop}:when={when}{onwards}"])
                    runs += 1
                    what = f"{'over an earlier listing' if earlier else 'a first run'}, {call} {stop} " \
                           f"at call {when}{' on' if onwards else ''} (exit {code}, {box.strip()!r})"
                    failed = None
                    if stop != "signal=KILL" and when <= len(places):
                        at = places[when - 1:] if onwards else [places[when - 1]]
                        failed = [names, ",".join(map(str, at)), "1" if onwards else "0"]
                    problems += [f"{what}: {w}" for w in judge(judge_program, trip, code, box, earlier, fresh,
                                                               stop == "signal=KILL", ERRNOS.get(stop, 0),
                                                               failed)]
        os.remove(names)
    return runs, problems


def can_trace():
    return shutil.which("strace") is not None and \
        subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"]).returncode == 0


def main():
    if not can_trace():
        print("no strace here, or it may not trace: skipped")
        return 77
    lister = os.path.abspath(sys.argv[1])
    judge_program = os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="lister-strace-") as work:
        runs, problems = sweep(lister, judge_program, work)
    print(f"{runs} runs stopped or failed at a call, {len(problems)} states that break the rule")
    for problem in problems:
        print(" ", problem)
    return 1 if problems or runs == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
