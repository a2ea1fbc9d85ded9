#!/usr/bin/env python3
"""How large a folder lister lists within an address-space limit.

    bench/capacity.py [--sizes 100000,1000000] [--work DIR] [--check N]

For each folder size (names of about 30 characters, as bench/run.py makes
them) it finds by bisection the smallest address-space limit (RLIMIT_AS)
under which the native lister still writes the complete listing, then fits
the line limit = base + per_entry * entries through the sizes and states the
largest folder that fits in 2 GiB and in 4 GiB: the 32-bit release's address
space without and with LARGE_ADDRESS_AWARE. --check N lists a folder of N
entries under both limits, to see the figures hold.
"""

import argparse
import contextlib
import os
import shutil
import subprocess

import run  # the benchmark's build and folders

GIB = 1 << 30
STEP = 1 << 20  # bisection to a MiB


@contextlib.contextmanager
def placed(folder):
    """The tool copied into `folder` for the time of the block."""
    lister = os.path.join(folder, "lister")
    shutil.copy2(os.path.join(run.BUILD, "app", "lister"), lister)
    try:
        yield lister
    finally:
        os.remove(lister)


def lists_within(lister, folder, entries, limit):
    """Whether lister, under `limit` bytes of address space, writes the
    complete listing of `folder` and shows nothing."""
    listing = os.path.join(folder, os.path.basename(folder) + ".txt")
    # Every run starts from the same folder: a listing that an earlier run
    # left, complete or not, would be listed too.
    if os.path.exists(listing):
        os.remove(listing)
    # prlimit sets the limit and execs the tool: no Python in the child.
    done = subprocess.run(["prlimit", f"--as={limit}:{limit}", "--", lister], cwd=folder, capture_output=True)
    if done.returncode != 0 or done.stderr or not os.path.exists(listing):
        return False
    with open(listing, "rb") as f:
        lines = f.read().count(b"\r\n")
    return lines == entries - 10  # the benchmark folders hold 10 plain directories


def smallest_limit(lister, folder, entries):
    low, high = 16 << 20, 16 * GIB  # fails, lists
    if not lists_within(lister, folder, entries, high):
        raise RuntimeError(f"{folder} is not listed even within {high} bytes")
    while high - low > STEP:
        middle = (low + high) // 2
        if lists_within(lister, folder, entries, middle):
            high = middle
        else:
            low = middle
    return high


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="100000,1000000")
    parser.add_argument("--work", default=os.path.join(run.HERE, "work"))
    parser.add_argument("--check", type=int)
    args = parser.parse_args()
    run.build()
    os.makedirs(args.work, exist_ok=True)
    points = []
    for entries in (int(s) for s in args.sizes.split(",")):
        folder = run.make_folder(args.work, entries)
        with placed(folder) as lister:
            limit = smallest_limit(lister, folder, entries)
        points.append((entries, limit))
        print(f"{entries:>10,} entries: listed within {limit / (1 << 20):,.0f} MiB")
    (n1, l1), (n2, l2) = points[0], points[-1]
    per_entry = (l2 - l1) / (n2 - n1)
    base = l1 - per_entry * n1
    print(f"address space: {base / (1 << 20):.0f} MiB + {per_entry:.0f} bytes per entry")
    for space in (2 * GIB, 4 * GIB):
        print(f"largest folder within {space // GIB} GiB: {int((space - base) / per_entry):,} entries")
    if args.check:
        folder = run.make_folder(args.work, args.check)
        with placed(folder) as lister:
            for space in (2 * GIB, 4 * GIB):
                print(f"{args.check:,} entries within {space // GIB} GiB:",
                      "listed" if lists_within(lister, folder, args.check, space) else "not listed")


if __name__ == "__main__":
    main()
