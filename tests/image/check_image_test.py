#!/usr/bin/env python3
"""The image check must fail for each way a Windows image can be broken.

Each case breaks one property of a copy of the good image, the way a wrong
build would (GUI subsystem, a MinGW runtime DLL, a lost flag, stripped
relocations, a missing or wrong icon, version or manifest), and expects
check_image to name that problem and only that one.

    check_image_test.py --arch x86|x64 --version 1.0.0 lister.exe
"""

import argparse
import struct
import sys
import unittest

import check_image

GOOD = None
ARCH = None
VERSION = None


def pe_offsets(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return pe, pe + 24


def set_subsystem(data, value):
    _, optional = pe_offsets(data)
    struct.pack_into("<H", data, optional + 68, value)


def set_word(data, optional_offset, value):
    """A 16-bit field of the optional header: 40/42 OS version, 48/50
    subsystem version (major/minor)."""
    _, optional = pe_offsets(data)
    struct.pack_into("<H", data, optional + optional_offset, value)


def rename_import(data, old, new):
    assert len(old) == len(new)
    at = data.index(old)
    data[at:at + len(old)] = new


def retype_resource(data, old_type, new_type):
    image = check_image.Image(bytes(data))
    for entry in image.pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == old_type:
            struct.pack_into("<I", data, entry.struct.get_file_offset(), new_type)
            return
    raise AssertionError(f"no resource of type {old_type}")


def replace_in_resource(data, type_id, old, new):
    assert len(old) == len(new)
    resource = check_image.Image(bytes(data)).resource(type_id, 1)
    start = bytes(data).index(resource)
    at = resource.index(old)
    data[start + at:start + at + len(old)] = new


def replace_in_manifest(data, old, new):
    replace_in_resource(data, check_image.RT_MANIFEST, old, new)


def flip(data, field_offset, bit, width="<H"):
    value = struct.unpack_from(width, data, field_offset)[0]
    struct.pack_into(width, data, field_offset, value ^ bit)


def characteristics(data):
    return pe_offsets(data)[0] + 22


def dll_characteristics(data):
    return pe_offsets(data)[1] + 70


def resize_icon(data, old, new):
    group = check_image.Image(bytes(data)).resource(check_image.RT_GROUP_ICON, 1)
    start = bytes(data).index(group)
    count = struct.unpack_from("<H", group, 4)[0]
    for i in range(count):
        if group[6 + 14 * i] == old:
            data[start + 6 + 14 * i] = new
            return
    raise AssertionError(f"no {old} pixel icon")


def bump_file_version(data):
    block = check_image.Image(bytes(data)).resource(check_image.RT_VERSION, 1)
    start = bytes(data).index(block) + block.index(struct.pack("<I", 0xFEEF04BD))
    flip(data, start + 12, 1, "<I")  # the low half of the file version's first word


class Breakage(unittest.TestCase):
    def problems_after(self, damage):
        data = bytearray(GOOD)
        damage(data)
        return check_image.problems(bytes(data), ARCH, VERSION)

    def test_good_image_passes(self):
        self.assertEqual(check_image.problems(GOOD, ARCH, VERSION), [])

    def test_each_breakage_is_named(self):
        other_machine = 0x8664 if ARCH == "x86" else 0x14C

        def utf16(text):
            return text.encode("utf-16-le")

        cases = [
            ("GUI subsystem", lambda d: set_subsystem(d, 2), "subsystem 2"),
            ("runtime DLL", lambda d: rename_import(d, b"msvcrt.dll", b"libgcc.dll"), "libgcc.dll"),
            ("another process's call", lambda d: rename_import(d, b"FreeConsole", b"OpenProcess"), "OpenProcess"),
            ("user32 at start", lambda d: rename_import(d, b"msvcrt.dll", b"user32.dll"), "user32.dll"),
            ("other machine", lambda d: struct.pack_into("<H", d, pe_offsets(d)[0] + 4, other_machine),
             f"not {ARCH}"),
            ("fixed base", lambda d: flip(d, dll_characteristics(d), 0x40), "DYNAMIC_BASE"),
            ("executable data", lambda d: flip(d, dll_characteristics(d), 0x100), "NX_COMPAT"),
            ("relocations stripped", lambda d: flip(d, characteristics(d), 0x1), "relocations stripped"),
            ("no icon", lambda d: retype_resource(d, check_image.RT_GROUP_ICON, 13), "no application icon"),
            ("no 48 pixel icon", lambda d: resize_icon(d, 48, 47), "icon sizes"),
            ("no version", lambda d: retype_resource(d, check_image.RT_VERSION, 17), "no version resource"),
            ("other file version", bump_file_version, "FileVersion"),
            ("other file name",
             lambda d: replace_in_resource(d, check_image.RT_VERSION, utf16("lister.exe"), utf16("listex.exe")),
             "OriginalFilename"),
            ("other copyright",
             lambda d: replace_in_resource(d, check_image.RT_VERSION, utf16("2026"), utf16("2025")),
             "LegalCopyright"),
            ("no manifest", lambda d: retype_resource(d, check_image.RT_MANIFEST, 23), "no application manifest"),
            ("subsystem for NT 4", lambda d: set_word(d, 48, 4), "subsystem version 4.0"),
            ("subsystem minor", lambda d: set_word(d, 50, 1), "subsystem version 6.1"),
            ("OS for NT 4", lambda d: set_word(d, 40, 4), "OS version 4.0"),
            ("not terminal-server aware", lambda d: flip(d, dll_characteristics(d), 0x8000),
             "TERMINAL_SERVER_AWARE"),
            ("sentence as the name",
             lambda d: replace_in_resource(d, check_image.RT_VERSION, utf16("\0lister\0"),
                                           utf16("\0listex\0")), "FileDescription"),
            ("other authors",
             # The first of the two, CompanyName's; the copyright's is the other.
             lambda d: replace_in_resource(d, check_image.RT_VERSION, utf16("the lister authors"),
                                           utf16("the listex authors")), "CompanyName"),
            ("other comment",
             lambda d: replace_in_resource(d, check_image.RT_VERSION, utf16("numbered"), utf16("numbereD")),
             "Comments"),
            ("other manifest version",
             lambda d: replace_in_manifest(d, b'name="Lister" version=', b'name="Lister" versioX='),
             "assemblyIdentity version"),
            ("other level", lambda d: replace_in_manifest(d, b'"asInvoker"', b'"asInvokeX"'), "asInvokeX"),
            ("uiAccess", lambda d: replace_in_manifest(d, b'uiAccess="false"', b'uiAccess="true" '), "true"),
            ("Windows 7 missing", lambda d: replace_in_manifest(d, b"35138b9a", b"35138b9b"), "Windows 7"),
            ("short paths", lambda d: replace_in_manifest(d, b">true</longPathAware", b">TRUE</longPathAware"),
             "longPathAware"),
            ("blurred on other monitors",
             lambda d: replace_in_manifest(d, b"PerMonitorV2", b"PerMonitorV1"), "dpiAwareness"),
            ("system DPI only", lambda d: replace_in_manifest(d, b"true/pm", b"true/xx"), "dpiAware "),
            ("old controls", lambda d: replace_in_manifest(d, b"Common-Controls", b"Common-Controlz"),
             "Common Controls 6"),
        ]
        if ARCH == "x86":
            cases.append(("2 GiB only", lambda d: flip(d, characteristics(d), 0x20), "LARGE_ADDRESS_AWARE"))
        else:
            cases.append(("low entropy", lambda d: flip(d, dll_characteristics(d), 0x20), "HIGH_ENTROPY_VA"))
        for name, damage, expected in cases:
            with self.subTest(name):
                found = self.problems_after(damage)
                self.assertEqual(len(found), 1, found)
                self.assertIn(expected, found[0])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("image")
    args, rest = parser.parse_known_args()
    ARCH, VERSION = args.arch, args.version
    with open(args.image, "rb") as f:
        GOOD = f.read()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)
