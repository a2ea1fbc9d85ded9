#!/usr/bin/env python3
"""The crash sweep from outside: strace fails, or kills the run at, each
file-system system call that the real native tool makes, one at a time,
over an earlier listing and on a first run, and each state that it leaves
is judged by the one rule of tests/app/crash_test.cpp, by its bytes:

- under the listing's name the earlier listing or the whole new one (after
  a run that ended with a message, the earlier one; without one, the new);
- any other file of the run's holds nothing or the whole new listing, never
  the earlier listing, and, after a run that ended, its message names it;
- the file outside the folder is untouched.

    strace_sweep.py LISTER      (exit 77: no strace here, or no tracing allowed)

Unlike the in-process sweep it needs no hook in the tool: it sees the very
binary and every call the C library makes for it.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

# The calls that change or read the folder (glibc makes lstat and fstat as
# newfstatat, and a rename with no flags as renameat).
CALLS = ["openat", "linkat", "renameat2", "renameat", "rename", "unlink", "fsync", "write", "close", "flock",
         "newfstatat", "fchown", "fchmod", "fsetxattr", "fremovexattr", "lgetxattr", "getdents64", "lseek"]
STOPS = ["error=EIO", "error=ENOSPC", "error=EACCES", "signal=KILL"]
EARLIER = b"old listing\r\n"
ENTRIES = ("a.jpg", "b.jpg")


def prepare(work, lister, earlier):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "Trip"))
    with open(os.path.join(work, "outside"), "w") as f:
        f.write("keep")
    for name in ENTRIES:
        with open(os.path.join(work, "Trip", name), "w") as f:
            f.write(name)
    if earlier:
        with open(os.path.join(work, "Trip", "Trip.txt"), "wb") as f:
            f.write(EARLIER)
    shutil.copy2(lister, os.path.join(work, "Trip", "lister"))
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


def judge(trip, code, box, earlier, fresh, killed):
    """What is wrong with the state a stopped run left (empty: nothing)."""
    wrong = []
    with open(os.path.join(os.path.dirname(trip), "outside")) as f:
        if f.read() != "keep":
            wrong.append("the file outside changed")
    files = {}
    for name in os.listdir(trip):
        with open(os.path.join(trip, name), "rb") as f:
            files[name] = f.read()
    listing = files.get("Trip.txt")
    if listing not in ((EARLIER if earlier else None), fresh):
        wrong.append(f"the listing is {listing!r}")
    ended = not killed and code != 127  # 127: the loader failed, the tool never ran
    if ended and not box and listing != fresh:
        wrong.append("no message, and the new listing is not in place")
    if ended and box and listing != (EARLIER if earlier else None):
        wrong.append("a message, and the earlier listing is not as it was")
    for name, content in files.items():
        if name in ("Trip.txt", "lister") + ENTRIES:
            continue
        if content not in (b"", fresh):
            wrong.append(f"{name} holds {content[:40]!r}")
        elif ended and f"{name} is left behind" not in box:
            wrong.append(f"{name} is left, and no message names it")
    for name in ENTRIES:
        if files.get(name) != name.encode():
            wrong.append(f"{name} changed")
    return wrong


def main():
    if shutil.which("strace") is None or subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"]).returncode:
        print("no strace here, or it may not trace: skipped")
        return 77
    lister = os.path.abspath(sys.argv[1])
    problems = []
    runs = 0
    with tempfile.TemporaryDirectory(prefix="lister-strace-") as work:
        for earlier in (False, True):
            trip = prepare(work, lister, earlier)
            run(trip)
            with open(os.path.join(trip, "Trip.txt"), "rb") as f:
                fresh = f.read()
            for call in CALLS:
                for when in range(1, calls_made(prepare(work, lister, earlier), call) + 1):
                    for stop in STOPS:
                        trip = prepare(work, lister, earlier)
                        code, box = run(trip, ["-e", "trace=" + call, "-e", f"inject={call}:{stop}:when={when}"])
                        runs += 1
                        what = f"{'over an earlier listing' if earlier else 'a first run'}, {call} {stop} " \
                               f"at call {when} (exit {code}, {box.strip()!r})"
                        problems += [f"{what}: {w}" for w in judge(trip, code, box, earlier, fresh,
                                                                   stop == "signal=KILL")]
    print(f"{runs} runs stopped or failed at a call, {len(problems)} states that break the rule")
    for problem in problems:
        print(" ", problem)
    return 1 if problems or runs == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
