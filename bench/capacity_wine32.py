#!/usr/bin/env python3
"""How large a folder the release image itself lists, under the emulated
32-bit Wine that the windows-x86 tests use (scripts/setup.sh wine32).

    bench/capacity_wine32.py [--start 1000000] [--resolution 100000] [--work DIR]
    bench/capacity_wine32.py --sizes 2312500,2375000


One folder, grown and shrunk by whole files (names of about 30 characters,
as bench/run.py makes them): the size doubles from --start until a run
fails, then bisects to --resolution; with --sizes, each size given is
tried once, and what it showed said (the message past the capacity). A run succeeds when the release image,
started by its full path in the folder, writes the complete listing and
shows nothing; a failure shows its message (a relay trace of MessageBoxW).
Not part of the tests: the largest runs take minutes each. Needs what
scripts/setup.sh test installs.
"""

import argparse
import os
import shutil
import subprocess
import sys

from trees import HERE, ROOT, wine_tree
WINDOWS_X86_TREE = os.path.join(ROOT, "build", "windows-x86")
PATTERN = "IMG_20260714_{i:07d}_holiday.jpg"


def build():
    """Builds the release image; gives the 32-bit Wine's loader that the
    build tree was configured with, and its prefix, made ready."""
    subprocess.run(["cmake", "--preset", "windows-x86"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "windows-x86", "--target", "lister"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    wine, prefix = wine_tree.configured(WINDOWS_X86_TREE)
    subprocess.run([os.path.join(ROOT, "cmake", "wine-prefix.sh"), wine, prefix], check=True,
                   stdout=subprocess.DEVNULL)
    return wine, prefix


def resize(folder, have, want):
    """Grows or shrinks the folder from `have` files to `want`."""
    for i in range(have, want):
        os.close(os.open(os.path.join(folder, PATTERN.format(i=i)), os.O_CREAT | os.O_WRONLY, 0o644))
    for i in range(want, have):
        os.remove(os.path.join(folder, PATTERN.format(i=i)))
    return want


def lists(folder, entries, wine, prefix):
    """Whether the release image lists the folder of `entries` files whole;
    the message it showed otherwise."""
    listing = os.path.join(folder, os.path.basename(folder) + ".txt")
    if os.path.exists(listing):
        os.remove(listing)  # or it would be listed too
    env = wine_tree.environment(prefix, "-all,+relay")
    done = subprocess.run([os.path.join(ROOT, "cmake", "wine-run.sh"), wine, prefix,
                           os.path.join(folder, "lister.exe")], cwd=folder, env=env, capture_output=True)
    boxes = wine_tree.relay_boxes(done.stderr.decode("utf-8", "replace"))
    if boxes:
        return False, boxes[0][1]
    if not os.path.exists(listing):
        return False, f"no listing (exit {done.returncode})"
    with open(listing, "rb") as f:
        lines = f.read().count(b"\r\n")
    return lines == entries, f"{lines} lines"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--start", type=int, default=1000000)
    parser.add_argument("--resolution", type=int, default=100000)
    parser.add_argument("--work", default=os.path.join(HERE, "work"))
    parser.add_argument("--sizes", help="only these sizes, each tried once")
    args = parser.parse_args()
    wine, prefix = build()
    folder = os.path.join(args.work, "Capacity32")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy2(os.path.join(WINDOWS_X86_TREE, "app", "lister.exe"), os.path.join(folder, "lister.exe"))
    have = 0
    if args.sizes:
        for size in (int(s) for s in args.sizes.split(",")):
            have = resize(folder, have, size)
            ok, what = lists(folder, size, wine, prefix)
            print(f"{size:,} entries: {'listed' if ok else 'not listed: ' + what}", flush=True)
        shutil.rmtree(folder)
        return
    good, bad = 0, None
    size = args.start
    while bad is None or bad - good > args.resolution:
        have = resize(folder, have, size)
        ok, what = lists(folder, size, wine, prefix)
        print(f"{size:,} entries: {'listed' if ok else 'not listed: ' + what}", file=sys.stderr, flush=True)
        if ok:
            good = size
        else:
            bad = size
        size = size * 2 if bad is None else (good + bad) // 2
    print(f"The release image under emulated 32-bit Wine lists {good:,} entries and not {bad:,}.")
    shutil.rmtree(folder)


if __name__ == "__main__":
    main()
