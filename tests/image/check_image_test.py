#!/usr/bin/env python3
"""The image check must fail for each way the release can be broken.

Each case breaks one property of a copy of the good image, the way a wrong
build would (GUI subsystem, a MinGW runtime DLL, no or another manifest),
and expects check_image to name that problem and only that one.

    check_image_test.py lister.exe
"""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_image  # noqa: E402

GOOD = None


def pe_offsets(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return pe, pe + 24


def set_subsystem(data, value):
    _, optional = pe_offsets(data)
    struct.pack_into("<H", data, optional + 68, value)


def rename_import(data, old, new):
    assert len(old) == len(new)
    at = data.index(old)
    data[at:at + len(old)] = new


def retype_manifest(data, new_type):
    image = check_image.Image(bytes(data))
    base = image.offset(image.resources_rva)
    named, ids = struct.unpack_from("<HH", data, base + 12)
    for i in range(named + ids):
        entry = base + 16 + 8 * i
        if struct.unpack_from("<I", data, entry)[0] == check_image.RT_MANIFEST:
            struct.pack_into("<I", data, entry, new_type)
            return
    raise AssertionError("no manifest entry")


def replace_in_manifest(data, old, new):
    assert len(old) == len(new)
    manifest = check_image.Image(bytes(data)).resource(check_image.RT_MANIFEST, 1)
    start = bytes(data).index(manifest)
    at = manifest.index(old)
    data[start + at:start + at + len(old)] = new


class Breakage(unittest.TestCase):
    def problems_after(self, damage):
        data = bytearray(GOOD)
        damage(data)
        return check_image.problems(bytes(data))

    def test_good_image_passes(self):
        self.assertEqual(check_image.problems(GOOD), [])

    def test_each_breakage_is_named(self):
        cases = [
            ("GUI subsystem", lambda d: set_subsystem(d, 2), "subsystem 2"),
            ("runtime DLL", lambda d: rename_import(d, b"msvcrt.dll", b"libgcc.dll"), "libgcc.dll"),
            ("no manifest", lambda d: retype_manifest(d, 23), "no application manifest"),
            ("other level", lambda d: replace_in_manifest(d, b'"asInvoker"', b'"asInvokeX"'), "asInvokeX"),
            ("uiAccess", lambda d: replace_in_manifest(d, b'uiAccess="false"', b'uiAccess="true" '), "true"),
            ("not x86", lambda d: struct.pack_into("<H", d, pe_offsets(d)[0] + 4, 0x8664), "not x86"),
        ]
        for name, damage, expected in cases:
            with self.subTest(name):
                found = self.problems_after(damage)
                self.assertEqual(len(found), 1, found)
                self.assertIn(expected, found[0])


if __name__ == "__main__":
    with open(sys.argv.pop(1), "rb") as f:
        GOOD = f.read()
    unittest.main(verbosity=2)
