#!/usr/bin/env python3
"""Checks the release image of lister.exe without running it.

It must be a PE32 image for x86 with the console subsystem, import only
DLLs that every Windows has (no MinGW runtime DLLs: it is linked
statically), and carry an application manifest as resource 1 of type
RT_MANIFEST that asks for the level asInvoker with uiAccess false.

    check_image.py lister.exe      exit 0 when every check holds
"""

import struct
import sys
import xml.etree.ElementTree as ET

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll"}
IMAGE_FILE_MACHINE_I386 = 0x14C
PE32_MAGIC = 0x10B
IMAGE_SUBSYSTEM_WINDOWS_CUI = 3
RT_MANIFEST = 24
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"


class ImageError(Exception):
    pass


class Image:
    def __init__(self, data: bytes):
        self.data = data
        if data[:2] != b"MZ":
            raise ImageError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ImageError("no PE signature")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        if self.magic != PE32_MAGIC:
            raise ImageError(f"optional header magic {self.magic:#x}, not PE32")
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        directories = optional + 96
        self.imports_rva = struct.unpack_from("<I", data, directories + 8)[0]
        self.resources_rva = struct.unpack_from("<I", data, directories + 16)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, vsize, vaddr, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((vaddr, max(vsize, rsize), raw))

    def offset(self, rva):
        for vaddr, size, raw in self.sections:
            if vaddr <= rva < vaddr + size:
                return raw + rva - vaddr
        raise ImageError(f"RVA {rva:#x} lies in no section")

    def cstring(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imported_dlls(self):
        dlls = []
        at = self.offset(self.imports_rva)
        while True:
            descriptor = struct.unpack_from("<IIIII", self.data, at)
            if not any(descriptor):
                return dlls
            dlls.append(self.cstring(descriptor[3]))
            at += 20

    def _directory(self, at):
        """Entries of a resource directory: (id or None, is_dir, target)."""
        named, ids = struct.unpack_from("<HH", self.data, at + 12)
        entries = []
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
            key = None if name & 0x80000000 else name
            entries.append((key, bool(target & 0x80000000), target & 0x7FFFFFFF))
        return entries

    def resource(self, type_id, name_id):
        if not self.resources_rva:
            return None
        base = self.offset(self.resources_rva)
        for key, is_dir, target in self._directory(base):
            if key != type_id or not is_dir:
                continue
            for name, name_is_dir, name_target in self._directory(base + target):
                if name != name_id or not name_is_dir:
                    continue
                for _, _, data_entry in self._directory(base + name_target):
                    rva, size = struct.unpack_from("<II", self.data, base + data_entry)
                    start = self.offset(rva)
                    return self.data[start:start + size]
        return None


def problems(data: bytes):
    """Every check that fails, as text; empty when the image is fine."""
    try:
        image = Image(data)
    except (ImageError, struct.error, ValueError) as error:
        return [f"not a PE32 image: {error}"]
    found = []
    if image.machine != IMAGE_FILE_MACHINE_I386:
        found.append(f"machine {image.machine:#x}, not x86")
    if image.subsystem != IMAGE_SUBSYSTEM_WINDOWS_CUI:
        found.append(f"subsystem {image.subsystem}, not console (3)")
    try:
        extra = sorted(d for d in image.imported_dlls() if d.lower() not in SYSTEM_DLLS)
    except (ImageError, ValueError) as error:
        extra = [f"(unreadable import table: {error})"]
    if extra:
        found.append("imports DLLs that Windows does not ship: " + ", ".join(extra))
    try:
        manifest = image.resource(RT_MANIFEST, 1)
    except (ImageError, struct.error) as error:
        manifest, found = None, found + [f"unreadable resources: {error}"]
    if manifest is None:
        found.append("no application manifest (RT_MANIFEST, ID 1)")
    else:
        try:
            levels = ET.fromstring(manifest).findall(f".//{ASM_V3}requestedExecutionLevel")
        except ET.ParseError as error:
            levels, found = [], found + [f"manifest is not XML: {error}"]
        wanted = [{"level": "asInvoker", "uiAccess": "false"}]
        if [dict(level.attrib) for level in levels] != wanted:
            found.append(f"manifest asks for {[level.attrib for level in levels]}, not {wanted}")
    return found


def main():
    with open(sys.argv[1], "rb") as f:
        found = problems(f.read())
    for problem in found:
        print(f"{sys.argv[1]}: {problem}")
    if not found:
        print(f"{sys.argv[1]}: PE32 x86, console, system DLLs only, manifest asInvoker/uiAccess=false")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
