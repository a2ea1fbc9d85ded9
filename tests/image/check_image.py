#!/usr/bin/env python3
"""Checks a Windows image of lister.exe without running it.

It must be a PE image for its architecture (PE32 for x86, PE32+ for x64)
with the console subsystem; import only DLLs that every Windows has (no
MinGW runtime DLLs: it is linked statically); load at a random base with
its relocations kept and data not executable (and, on x64, with high
entropy; on x86 it is large-address aware); carry the application icon
(16, 32, 48 and 256 pixels), the version details of `version`, and an
application manifest as resource 1 of type RT_MANIFEST that asks for the
level asInvoker with uiAccess false, names the supported systems from Vista
to 10/11, is long-path aware and per-monitor DPI aware, and depends on
Common Controls 6.

    check_image.py --arch x86|x64 --version 1.0.0 lister.exe
        exit 0 when every check holds
"""

import argparse
import struct
import sys
import xml.etree.ElementTree as ET

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll"}
MACHINES = {"x86": 0x14C, "x64": 0x8664}
MAGICS = {"x86": 0x10B, "x64": 0x20B}  # PE32, PE32+
IMAGE_SUBSYSTEM_WINDOWS_CUI = 3
IMAGE_FILE_RELOCS_STRIPPED = 0x1
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x20
DLLCHARACTERISTICS = {"HIGH_ENTROPY_VA": 0x20, "DYNAMIC_BASE": 0x40, "NX_COMPAT": 0x100}
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_SIZES = [16, 32, 48, 256]
COPYRIGHT = "Copyright (c) 2026 the lister authors"
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10/11",
}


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
        self.machine, sections, _, _, _, optional_size, self.characteristics = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        if self.magic not in MAGICS.values():
            raise ImageError(f"optional header magic {self.magic:#x}, neither PE32 nor PE32+")
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, optional + 68)
        directories = optional + (96 if self.magic == MAGICS["x86"] else 112)
        self.imports_rva = struct.unpack_from("<I", data, directories + 8)[0]
        self.resources_rva = struct.unpack_from("<I", data, directories + 16)[0]
        self.relocations_size = struct.unpack_from("<I", data, directories + 5 * 8 + 4)[0]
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

    def resources(self, type_id):
        """{name id: data} of every resource of `type_id` (first language)."""
        found = {}
        if not self.resources_rva:
            return found
        base = self.offset(self.resources_rva)
        for key, is_dir, target in self._directory(base):
            if key != type_id or not is_dir:
                continue
            for name, name_is_dir, name_target in self._directory(base + target):
                if not name_is_dir:
                    continue
                for _, _, data_entry in self._directory(base + name_target)[:1]:
                    rva, size = struct.unpack_from("<II", self.data, base + data_entry)
                    start = self.offset(rva)
                    found[name] = self.data[start:start + size]
        return found

    def resource(self, type_id, name_id):
        return self.resources(type_id).get(name_id)


def version_strings(block):
    """The fixed file version and the strings of a VS_VERSIONINFO block."""
    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        end = block.index(b"\0\0", at + 6)
        while (end - at) % 2:
            end = block.index(b"\0\0", end + 1)
        key = block[at + 6:end].decode("utf-16-le")
        value_at = (end + 2 + 3) & ~3
        value_size = value_length * (2 if kind == 1 else 1)
        value = block[value_at:value_at + value_size]
        children = []
        child = (value_at + value_size + 3) & ~3
        while child < at + length:
            sub = node(child)
            children.append(sub)
            child = (child + sub[3] + 3) & ~3
        return key, value, children, length

    key, fixed, children, _ = node(0)
    if key != "VS_VERSION_INFO" or len(fixed) < 52 or struct.unpack_from("<I", fixed)[0] != 0xFEEF04BD:
        raise ImageError("no VS_VERSION_INFO with a fixed file version")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", fixed, 8)
    numbers = {
        "FileVersion": (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF),
        "ProductVersion": (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF),
    }
    strings = {}
    for child_key, _, tables, _ in children:
        if child_key == "StringFileInfo":
            for _, _, entries, _ in tables:
                for name, value, _, _ in entries:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    return numbers, strings


def icon_problems(image):
    groups = image.resources(RT_GROUP_ICON)
    if not groups:
        return ["no application icon (RT_GROUP_ICON)"]
    group = groups[min(groups)]  # Explorer shows the first group
    count = struct.unpack_from("<H", group, 4)[0]
    sizes, icons = [], image.resources(RT_ICON)
    found = []
    for i in range(count):
        width, _, _, _, _, _, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        sizes.append(width or 256)
        if icon_id not in icons:
            found.append(f"icon image {icon_id} is missing")
    if sorted(sizes) != ICON_SIZES:
        found.append(f"icon sizes {sorted(sizes)}, not {ICON_SIZES}")
    return found


def version_problems(image, version):
    block = image.resource(RT_VERSION, 1)
    if block is None:
        return ["no version resource (RT_VERSION, ID 1)"]
    try:
        numbers, strings = version_strings(block)
    except (ImageError, ValueError, struct.error, UnicodeDecodeError) as error:
        return [f"unreadable version resource: {error}"]
    wanted_numbers = tuple(int(n) for n in version.split(".")) + (0,)
    wanted = {"FileVersion": version, "ProductVersion": version, "ProductName": "lister",
              "OriginalFilename": "lister.exe", "InternalName": "lister", "LegalCopyright": COPYRIGHT}
    found = []
    for name, number in numbers.items():
        if number != wanted_numbers:
            found.append(f"version resource {name} {number}, not {wanted_numbers}")
    for name, value in wanted.items():
        if strings.get(name) != value:
            found.append(f"version resource {name} {strings.get(name)!r}, not {value!r}")
    if not strings.get("FileDescription"):
        found.append("version resource has no FileDescription")
    return found


def manifest_problems(manifest):
    try:
        root = ET.fromstring(manifest)
    except ET.ParseError as error:
        return [f"manifest is not XML: {error}"]
    found = []
    levels = [dict(level.attrib) for level in root.iter(f"{ASM_V3}requestedExecutionLevel")]
    wanted = [{"level": "asInvoker", "uiAccess": "false"}]
    if levels != wanted:
        found.append(f"manifest asks for {levels}, not {wanted}")
    systems = {os.get("Id", "").lower() for os in root.iter(f"{COMPATIBILITY}supportedOS")}
    missing = [name for guid, name in SUPPORTED_OS.items() if guid not in systems]
    if missing:
        found.append("manifest does not name Windows " + ", ".join(missing) + " as supported")
    settings = {
        "longPathAware": (SETTINGS_2016, {"true"}),
        "dpiAware": (SETTINGS_2005, {"true/pm", "true/PM"}),
        "dpiAwareness": (SETTINGS_2016, {"PerMonitorV2", "PerMonitorV2, PerMonitor"}),
    }
    for name, (namespace, values) in settings.items():
        texts = [(e.text or "").strip() for e in root.iter(namespace + name)]
        if texts != [t for t in texts if t in values] or not texts:
            found.append(f"manifest {name} is {texts}, not one of {sorted(values)}")
    controls = [e.attrib for e in root.iter(f"{ASM_V1}assemblyIdentity")
                if e.get("name") == "Microsoft.Windows.Common-Controls"]
    if not any(c.get("version") == "6.0.0.0" and c.get("publicKeyToken") == "6595b64144ccf1df"
               for c in controls):
        found.append("manifest does not depend on Common Controls 6")
    return found


def problems(data: bytes, arch="x86", version="1.0.0"):
    """Every check that fails, as text; empty when the image is fine."""
    try:
        image = Image(data)
    except (ImageError, struct.error, ValueError) as error:
        return [f"not a PE image: {error}"]
    found = []
    if image.machine != MACHINES[arch]:
        found.append(f"machine {image.machine:#x}, not {arch}")
    if image.magic != MAGICS[arch]:
        found.append(f"optional header magic {image.magic:#x}, not that of {arch}")
    if image.subsystem != IMAGE_SUBSYSTEM_WINDOWS_CUI:
        found.append(f"subsystem {image.subsystem}, not console (3)")
    wanted_flags = ["DYNAMIC_BASE", "NX_COMPAT"] + (["HIGH_ENTROPY_VA"] if arch == "x64" else [])
    for flag in wanted_flags:
        if not image.dll_characteristics & DLLCHARACTERISTICS[flag]:
            found.append(f"not {flag}")
    if image.characteristics & IMAGE_FILE_RELOCS_STRIPPED or not image.relocations_size:
        found.append("relocations stripped: the image cannot move")
    if arch == "x86" and not image.characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE:
        found.append("not LARGE_ADDRESS_AWARE")
    try:
        extra = sorted(d for d in image.imported_dlls() if d.lower() not in SYSTEM_DLLS)
    except (ImageError, ValueError) as error:
        extra = [f"(unreadable import table: {error})"]
    if extra:
        found.append("imports DLLs that Windows does not ship: " + ", ".join(extra))
    try:
        found += icon_problems(image)
        found += version_problems(image, version)
        manifest = image.resource(RT_MANIFEST, 1)
    except (ImageError, struct.error) as error:
        return found + [f"unreadable resources: {error}"]
    if manifest is None:
        found.append("no application manifest (RT_MANIFEST, ID 1)")
    else:
        found += manifest_problems(manifest)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", choices=sorted(MACHINES), required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("image")
    args = parser.parse_args()
    with open(args.image, "rb") as f:
        found = problems(f.read(), args.arch, args.version)
    for problem in found:
        print(f"{args.image}: {problem}")
    if not found:
        print(f"{args.image}: {args.arch} console image, system DLLs only, relocatable, icon, version "
              f"{args.version}, manifest as required")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
