#!/usr/bin/env python3
"""A power cut on a real file system, right after a run that placed its
listing. The folder lies on an ext4 image mounted through a loop device;
as soon as the run has ended, the image's bytes are copied as the disk
holds them (what the file system has not written out yet is not in them:
that is the cut), and the copy, mounted again with its journal replayed,
must hold the new listing, where the earlier one lay.

usage: ext4_cut.py TOOL

Needs root and a loop device; elsewhere it is skipped (exit 77), saying why.
"""

import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
EARLIER = b"old listing\r\n"


def skip(why):
    print(f"skipped: {why}")
    sys.exit(SKIPPED)


def run(*command):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)


def main():
    tool = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        skip("mounting an image needs root")
    for command in ("mkfs.ext4", "mount", "umount"):
        if shutil.which(command) is None:
            skip(f"{command} is missing")
    with tempfile.TemporaryDirectory(prefix="lister-ext4-") as work:
        image = os.path.join(work, "disk.img")
        cut = os.path.join(work, "cut.img")
        mount_point = os.path.join(work, "mnt")
        os.mkdir(mount_point)
        with open(image, "wb") as disk:
            disk.truncate(64 << 20)
        made = run("mkfs.ext4", "-q", "-F", image)
        assert made.returncode == 0, made.stdout
        mounted = run("mount", "-o", "loop", image, mount_point)
        if mounted.returncode != 0:
            skip(f"no loop mount here: {mounted.stdout.decode(errors='replace').strip()}")
        try:
            trip = os.path.join(mount_point, "Trip")
            os.mkdir(trip)
            for name in ("a.jpg", "b.jpg"):
                with open(os.path.join(trip, name), "wb") as file:
                    file.write(name.encode())
            with open(os.path.join(trip, "Trip.txt"), "wb") as file:
                file.write(EARLIER)
            shutil.copy(tool, os.path.join(trip, "lister"))
            os.sync()  # the folder as the run finds it is on the disk
            done = subprocess.run([os.path.join(trip, "lister")], cwd=trip, stderr=subprocess.PIPE, check=False)
            shutil.copyfile(image, cut)  # the power goes now
            assert done.returncode == 0 and done.stderr == b"", done
            with open(os.path.join(trip, "Trip.txt"), "rb") as file:
                placed = file.read()
            assert placed != EARLIER and b". a.jpg\r\n" in placed, placed
        finally:
            run("umount", mount_point)
        remounted = run("mount", "-o", "loop", cut, mount_point)  # replays the journal
        assert remounted.returncode == 0, remounted.stdout
        try:
            with open(os.path.join(mount_point, "Trip", "Trip.txt"), "rb") as file:
                after = file.read()
            names = sorted(os.listdir(os.path.join(mount_point, "Trip")))
        finally:
            run("umount", mount_point)
    assert after == placed, f"after the cut the listing is {after!r}, not the run's {placed!r}"
    assert names == ["Trip.txt", "a.jpg", "b.jpg", "lister"], names
    print("the new listing outlived a power cut right after the run")


if __name__ == "__main__":
    main()
