#!/usr/bin/env python3
"""The file systems of USB sticks, as Linux mounts them through FUSE: exFAT
(exfat-fuse, on a loop device) at mounts that give every file 0777, 0755
and 0700, and vfat (fusefat, on an image file), which gives 0700. On each:
five runs in a row over an earlier listing each place the whole new
listing and say nothing; six runs at once each do, and leave nothing else;
and the sweep from outside (tests/crash/strace_sweep.py) kills the run at
each of its file-system calls and fails each once with EIO, every state
judged by the one rule.

usage: fat_mounts.py TOOL RUN_JUDGE

Needs root, /dev/fuse, a loop device, the drivers and their mkfs
(scripts/setup.sh test installs them) and strace; elsewhere it is skipped
(exit 77), saying why.
"""

import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import strace_sweep

SKIPPED = 77
EARLIER = b"old listing\r\n"
ENTRIES = ("a.jpg", "b.jpg")
# Each mount: its name, how its image is made, how it is mounted (the
# image's path and the mount point follow), and the mode it gives.
EXFAT = ["mkfs.exfat"]
MOUNTS = [
    ("exFAT, default mount", EXFAT, ["mount.exfat-fuse"], 0o777),
    ("exFAT, umask=022", EXFAT, ["mount.exfat-fuse", "-o", "umask=022"], 0o755),
    ("exFAT, umask=077", EXFAT, ["mount.exfat-fuse", "-o", "umask=077"], 0o700),
    ("vfat", ["mkfs.vfat"], ["fusefat", "-o", "rw+"], 0o700),
]
# Killed at each call, and each call failed once: the stops that differ
# most (the tmpfs sweep runs every stop).
STOPS = [("error=EIO", ""), ("signal=KILL", "")]


def skip(why):
    print(f"skipped: {why}")
    sys.exit(SKIPPED)


def run(*command):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)


@contextlib.contextmanager
def mounted(work, make, mount, loop):
    """The file system made on a fresh image and mounted: its mount point."""
    image = os.path.join(work, "stick.img")
    point = os.path.join(work, "stick")
    os.makedirs(point, exist_ok=True)
    with open(image, "wb") as disk:
        disk.truncate(64 << 20)
    made = run(*make, image)
    assert made.returncode == 0, made.stdout
    device = image
    if loop:
        # Another test may take the free device in the same moment: again.
        for _ in range(5):
            attached = run("losetup", "--find", "--show", image)
            if attached.returncode == 0:
                break
            time.sleep(0.2)
        if attached.returncode != 0:
            skip(f"no loop device here: {attached.stdout.decode(errors='replace').strip()}")
        device = attached.stdout.decode().strip()
    try:
        done = run(*mount, device, point)
        if done.returncode != 0:
            skip(f"{mount[0]} could not mount here: {done.stdout.decode(errors='replace').strip()}")
        try:
            yield point
        finally:
            run("umount", point)
    finally:
        if loop:
            run("losetup", "--detach", device)
        os.remove(image)


def folder_with_earlier_listing(work, tool):
    shutil.rmtree(work, ignore_errors=True)
    trip = os.path.join(work, "Trip")
    os.makedirs(trip)
    for name in ENTRIES:
        with open(os.path.join(trip, name), "wb") as f:
            f.write(name.encode())
    with open(os.path.join(trip, "Trip.txt"), "wb") as f:
        f.write(EARLIER)
    # Copied anew, never over a file (fusefat refuses to empty one).
    shutil.copyfile(tool, os.path.join(trip, "lister"))
    strace_sweep.chmod(os.path.join(trip, "lister"), 0o755)
    return trip


def start(trip):
    done = subprocess.run([os.path.join(trip, "lister")], cwd=trip, capture_output=True, timeout=60)
    return done.returncode, done.stderr.decode("utf-8", "replace")


def listing_of(judge, trip):
    return subprocess.run([judge, "--listing", trip, "lister"], capture_output=True, check=True).stdout


def check_placed(judge, trip, results, mode, what):
    """Each run said nothing; the listing is whole, with the mount's mode;
    nothing else of theirs is left."""
    problems = [f"{what}: exit {code}, {box.strip()!r}" for code, box in results if code != 0 or box]
    with open(os.path.join(trip, "Trip.txt"), "rb") as f:
        listing = f.read()
    lines = listing.split(b"\r\n")
    numbered = [line.split(b". ", 1) + [b""] for line in lines[:-1]]
    # Another run's new file, which has its name from its making here, may
    # have been there when a run read the folder: it is listed like any
    # other entry.
    names = sorted(name for _, name, *_ in numbered if not re.fullmatch(rb"Trip\.~\d+", name))
    if lines[-1] != b"" or [n for n, *_ in numbered] != [b"%d" % i for i in range(1, len(numbered) + 1)] or \
            names != sorted([b"Trip.txt", *(e.encode() for e in ENTRIES)]):
        problems.append(f"{what}: the listing is not whole: {listing!r}")
    left = sorted(set(os.listdir(trip)) - {"Trip.txt", "lister", *ENTRIES})
    if left:
        problems.append(f"{what}: left {left}")
    got = os.stat(os.path.join(trip, "Trip.txt")).st_mode & 0o777
    if got != mode:
        problems.append(f"{what}: the listing's mode is 0{got:o}, not the mount's 0{mode:o}")
    return problems


def runs_in_a_row(tool, judge, work, mode):
    trip = folder_with_earlier_listing(work, tool)
    problems = []
    for i in range(5):
        expected = listing_of(judge, trip)
        problems += check_placed(judge, trip, [start(trip)], mode, f"run {i + 1} in a row")
        with open(os.path.join(trip, "Trip.txt"), "rb") as f:
            if f.read() != expected:
                problems.append(f"run {i + 1} in a row: not the folder's listing")
    return problems


def runs_at_once(tool, judge, work, mode):
    trip = folder_with_earlier_listing(work, tool)
    results = [None] * 6

    def one(i):
        results[i] = start(trip)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(results))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return check_placed(judge, trip, results, mode, "six runs at once")


def main():
    tool = os.path.abspath(sys.argv[1])
    judge = os.path.abspath(sys.argv[2])
    if os.geteuid() != 0:
        skip("mounting a FUSE file system on a loop device needs root")
    if not os.path.exists("/dev/fuse"):
        skip("no /dev/fuse here")
    for command in ("mkfs.exfat", "mount.exfat-fuse", "mkfs.vfat", "fusefat", "losetup", "umount"):
        if shutil.which(command) is None:
            skip(f"{command} is missing (scripts/setup.sh test installs it)")
    if not strace_sweep.can_trace():
        skip("no strace here, or it may not trace")
    problems = []
    runs = 0
    with tempfile.TemporaryDirectory(prefix="lister-fat-") as work:
        for name, make, mount, mode in MOUNTS:
            with mounted(work, make, mount, loop=mount[0] == "mount.exfat-fuse") as point:
                here = os.path.join(point, "work")
                found = runs_in_a_row(tool, judge, here, mode) + runs_at_once(tool, judge, here, mode)
                swept, broken = strace_sweep.sweep(tool, judge, here, STOPS)
                runs += 11 + swept
                found += broken
                print(f"{name}: {11 + swept} runs, {len(found)} problems")
                problems += [f"{name}: {problem}" for problem in found]
    for problem in problems:
        print(" ", problem)
    return 1 if problems or runs == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
