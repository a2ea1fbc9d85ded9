#!/usr/bin/env python3
"""The native lister is one image, as the Windows one is, and loads at a
random base: a position-independent executable (ELF type ET_DYN) without
an interpreter (no PT_INTERP: no dynamic loader, no shared library), and
two runs map it at two bases where the system randomises (it may not:
/proc/sys/kernel/randomize_va_space 0 says so).

    native_image.py LISTER
"""

import os
import signal
import struct
import subprocess
import sys
import tempfile

ET_DYN = 3
PT_INTERP = 3


def elf_kind(path):
    """The image's ELF type and its program headers' types."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"\x7fELF" and data[4] == 2, "not a 64-bit ELF image"
    e_type, = struct.unpack_from("<H", data, 16)
    e_phoff, = struct.unpack_from("<Q", data, 32)
    e_phentsize, e_phnum = struct.unpack_from("<HH", data, 54)
    kinds = [struct.unpack_from("<I", data, e_phoff + i * e_phentsize)[0] for i in range(e_phnum)]
    return e_type, kinds


def running(exe):
    """The processes that run `exe` now."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            if pid.isdigit() and os.readlink(f"/proc/{pid}/exe") == exe:
                found.append(pid)
        except OSError:
            continue
    return found


def load_base(lister):
    """Where a run maps the image: read from /proc while the run waits in its
    folder's reading (strace holds it there), then the run is ended."""
    with tempfile.TemporaryDirectory(prefix="lister-image-") as work:
        trip = os.path.join(work, "Trip")
        os.mkdir(trip)
        exe = os.path.join(trip, "lister")
        with open(lister, "rb") as src, open(exe, "wb") as dst:
            dst.write(src.read())
        os.chmod(exe, 0o755)
        run = subprocess.Popen(["strace", "-qq", "-o", "/dev/null", "-e", "trace=getdents64", "-e",
                                "inject=getdents64:delay_enter=2000000", exe], cwd=trip, process_group=0,
                               stderr=subprocess.DEVNULL)
        try:
            for _ in range(200):
                for pid in running(exe):
                    try:
                        with open(f"/proc/{pid}/maps") as maps:
                            for line in maps:
                                if line.rstrip().endswith(exe):
                                    return line.split("-", 1)[0]
                    except OSError:
                        continue
                subprocess.run(["sleep", "0.01"])
            return None
        finally:
            # The tracer and the run, its whole group, and only then is
            # the folder removed.
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
            for _ in range(500):
                if not running(exe):
                    break
                subprocess.run(["sleep", "0.01"])


def main():
    lister = os.path.abspath(sys.argv[1])
    e_type, kinds = elf_kind(lister)
    assert e_type == ET_DYN, f"the native lister is ELF type {e_type}, not ET_DYN (position-independent)"
    assert PT_INTERP not in kinds, "the native lister names an interpreter: it is not one static image"
    print("one static, position-independent image")
    with open("/proc/sys/kernel/randomize_va_space") as f:
        randomised = f.read().strip() != "0"
    if not randomised or subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"]).returncode != 0:
        print("load bases not compared: the system does not randomise them, or strace may not trace")
        return 0
    bases = {load_base(lister) for _ in range(3)}
    assert None not in bases, "a run's mapping was not found"
    assert len(bases) > 1, f"three runs loaded at one base: {bases}"
    print(f"three runs, {len(bases)} load bases")
    return 0


if __name__ == "__main__":
    sys.exit(main())
