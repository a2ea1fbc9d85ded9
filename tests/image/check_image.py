#!/usr/bin/env python3
"""Checks a Windows image of lister.exe without running it.

It must be a PE image for its architecture (PE32 for x86, PE32+ for x64)
with the console subsystem, subsystem and OS version 6.0 (Vista, the oldest
Windows its imports allow), aware of terminal servers; import only kernel32
and msvcrt (no MinGW runtime DLLs: it is linked statically; user32 is
loaded at run time for a box, once the DLL search is limited), and of kernel32 only
what the tool and its runtime call; load at a random base with
its relocations kept and data not executable (and, on x64, with high
entropy; on x86 it is large-address aware); carry the application icon
(16, 32, 48 and 256 pixels), the version details of `version` with the
program's name as its description, and an application manifest as
resource 1 of type RT_MANIFEST of the same version that asks for the
level asInvoker with uiAccess false, names the supported systems from Vista
to 10/11, is long-path aware and per-monitor DPI aware, and depends on
Common Controls 6.

    check_image.py --arch x86|x64 --version 1.0.0 lister.exe
        exit 0 when every check holds
"""

import argparse
import os
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

# What the system loads at start, before the tool limits the DLL search:
# kernel32 and the C runtime only (user32 is loaded at run time, after, for a box only).
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
# What it takes of kernel32: the calls of its own, and those of the static
# runtime (start-up, exceptions and their unwinding, thread-local data, the
# win32 thread model's locks). Nothing that handles other threads or
# processes, which it never does, and which some virus scanners hold
# against an unsigned download.
KERNEL32_OWN = {
    "CloseHandle", "CreateFileW", "DeleteFileW", "FindClose", "FindFirstFileW", "FindNextFileW", "FlushFileBuffers",
    "FreeConsole", "GetACP", "GetConsoleProcessList", "GetFileSizeEx", "GetLastError", "GetLocalTime",
    "GetModuleHandleW", "GetProcAddress", "LoadLibraryExW", "LoadLibraryW", "ReadFile", "SetFileInformationByHandle",
    "SetFilePointerEx", "SetLastError", "Sleep", "VirtualAlloc", "VirtualFree", "WideCharToMultiByte", "WriteFile"}
KERNEL32_RUNTIME = {
    "CreateSemaphoreW", "DeleteCriticalSection", "EnterCriticalSection", "FreeLibrary", "GetCurrentThreadId",
    "GetModuleHandleA", "GetStartupInfoW", "InitializeCriticalSection", "IsDBCSLeadByteEx",
    "LeaveCriticalSection", "LoadLibraryA", "MultiByteToWideChar", "RaiseException", "ReleaseSemaphore",
    "SetUnhandledExceptionFilter", "TlsAlloc", "TlsFree", "TlsGetValue", "TlsSetValue", "VirtualProtect",
    "VirtualQuery", "WaitForSingleObject",
    # x64 unwinding
    "RtlCaptureContext", "RtlLookupFunctionEntry", "RtlUnwindEx", "RtlVirtualUnwind", "__C_specific_handler"}
MACHINES = {"x86": 0x14C, "x64": 0x8664}
MAGICS = {"x86": 0x10B, "x64": 0x20B}  # PE32, PE32+
IMAGE_SUBSYSTEM_WINDOWS_CUI = 3
IMAGE_FILE_RELOCS_STRIPPED = 0x1
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x20
DLLCHARACTERISTICS = {"HIGH_ENTROPY_VA": 0x20, "DYNAMIC_BASE": 0x40, "NX_COMPAT": 0x100,
                      "TERMINAL_SERVER_AWARE": 0x8000}
WINDOWS_VERSION = (6, 0)  # Vista
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_SIZES = [16, 32, 48, 256]
# The image says who holds the copyright as LICENSE says it.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "LICENSE"), encoding="utf-8") as _f:
    COPYRIGHT = next(line.strip() for line in _f if line.startswith("Copyright (c) "))
AUTHORS = COPYRIGHT.split(" ", 3)[3]  # after "Copyright (c) <year>"
DESCRIPTION = "Writes a numbered list of its folder's entries"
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
DIRECTORIES = [pefile.DIRECTORY_ENTRY[name] for name in (
    "IMAGE_DIRECTORY_ENTRY_IMPORT", "IMAGE_DIRECTORY_ENTRY_RESOURCE")]


class ImageError(Exception):
    pass


class Image:
    """The parts of a PE image that the checks read, through pefile."""

    def __init__(self, data: bytes):
        try:
            self.pe = pefile.PE(data=data, fast_load=True)
            self.pe.parse_data_directories(directories=DIRECTORIES)
        except (pefile.PEFormatError, struct.error, ValueError) as error:
            raise ImageError(str(error)) from error
        header, optional = self.pe.FILE_HEADER, self.pe.OPTIONAL_HEADER
        self.machine, self.characteristics = header.Machine, header.Characteristics
        self.magic = optional.Magic
        if self.magic not in MAGICS.values():
            raise ImageError(f"optional header magic {self.magic:#x}, neither PE32 nor PE32+")
        self.subsystem, self.dll_characteristics = optional.Subsystem, optional.DllCharacteristics
        self.subsystem_version = (optional.MajorSubsystemVersion, optional.MinorSubsystemVersion)
        self.os_version = (optional.MajorOperatingSystemVersion, optional.MinorOperatingSystemVersion)
        relocations = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]
        self.relocations_size = optional.DATA_DIRECTORY[relocations].Size

    def imported_dlls(self):
        return [entry.dll.decode("ascii") for entry in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", [])]

    def imported_functions(self, dll):
        """The names that the image imports from `dll` (any case)."""
        return [imported.name.decode("ascii") for entry in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", [])
                if entry.dll.decode("ascii").lower() == dll for imported in entry.imports if imported.name]

    def resource_entries(self, type_id):
        """{name id: the data entry of its first language} for `type_id`."""
        found = {}
        root = getattr(self.pe, "DIRECTORY_ENTRY_RESOURCE", None)
        for entry in root.entries if root else []:
            if entry.id != type_id or not hasattr(entry, "directory"):
                continue
            for name in entry.directory.entries:
                if name.id is not None and hasattr(name, "directory") and name.directory.entries:
                    found[name.id] = name.directory.entries[0].data.struct
        return found

    def resources(self, type_id):
        """{name id: data} of every resource of `type_id` (first language)."""
        return {name: self.pe.get_data(data.OffsetToData, data.Size)
                for name, data in self.resource_entries(type_id).items()}

    def resource(self, type_id, name_id):
        return self.resources(type_id).get(name_id)

    def version(self):
        """The fixed file and product versions and the version strings."""
        if not self.resource_entries(RT_VERSION).get(1) or not hasattr(self.pe, "VS_FIXEDFILEINFO"):
            raise ImageError("no VS_VERSIONINFO with a fixed file version")
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        if fixed.Signature != 0xFEEF04BD:
            raise ImageError("no VS_VERSIONINFO with a fixed file version")

        def words(ms, ls):
            return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

        numbers = {"FileVersion": words(fixed.FileVersionMS, fixed.FileVersionLS),
                   "ProductVersion": words(fixed.ProductVersionMS, fixed.ProductVersionLS)}
        strings = {}
        for info in getattr(self.pe, "FileInfo", []):
            for block in info:
                for table in getattr(block, "StringTable", []):
                    strings.update({k.decode("utf-8"): v.decode("utf-8") for k, v in table.entries.items()})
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
    if image.resource(RT_VERSION, 1) is None:
        return ["no version resource (RT_VERSION, ID 1)"]
    try:
        numbers, strings = image.version()
    except (ImageError, ValueError, UnicodeDecodeError) as error:
        return [f"unreadable version resource: {error}"]
    wanted_numbers = tuple(int(n) for n in version.split(".")) + (0,)
    # Windows shows FileDescription as the program's name.
    wanted = {"FileVersion": version, "ProductVersion": version, "ProductName": "lister",
              "OriginalFilename": "lister.exe", "InternalName": "lister", "LegalCopyright": COPYRIGHT,
              "FileDescription": "lister", "Comments": DESCRIPTION, "CompanyName": AUTHORS}
    found = []
    for name, number in numbers.items():
        if number != wanted_numbers:
            found.append(f"version resource {name} {number}, not {wanted_numbers}")
    for name, value in wanted.items():
        if strings.get(name) != value:
            found.append(f"version resource {name} {strings.get(name)!r}, not {value!r}")
    return found


def manifest_problems(manifest, version):
    try:
        root = ET.fromstring(manifest)
    except ET.ParseError as error:
        return [f"manifest is not XML: {error}"]
    found = []
    identity = root.find(f"{ASM_V1}assemblyIdentity")
    own = None if identity is None else identity.get("version")
    if own != version + ".0":
        found.append(f"manifest assemblyIdentity version {own!r}, not {version + '.0'!r}")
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
    except ImageError as error:
        return [f"not a PE image: {error}"]
    found = []
    if image.machine != MACHINES[arch]:
        found.append(f"machine {image.machine:#x}, not {arch}")
    if image.magic != MAGICS[arch]:
        found.append(f"optional header magic {image.magic:#x}, not that of {arch}")
    if image.subsystem != IMAGE_SUBSYSTEM_WINDOWS_CUI:
        found.append(f"subsystem {image.subsystem}, not console (3)")
    for name, value in (("subsystem version", image.subsystem_version), ("OS version", image.os_version)):
        if value != WINDOWS_VERSION:
            found.append(f"{name} {value[0]}.{value[1]}, not {WINDOWS_VERSION[0]}.{WINDOWS_VERSION[1]}")
    wanted_flags = ["DYNAMIC_BASE", "NX_COMPAT", "TERMINAL_SERVER_AWARE"] + (
        ["HIGH_ENTROPY_VA"] if arch == "x64" else [])
    for flag in wanted_flags:
        if not image.dll_characteristics & DLLCHARACTERISTICS[flag]:
            found.append(f"not {flag}")
    if image.characteristics & IMAGE_FILE_RELOCS_STRIPPED or not image.relocations_size:
        found.append("relocations stripped: the image cannot move")
    if arch == "x86" and not image.characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE:
        found.append("not LARGE_ADDRESS_AWARE")
    extra = sorted(d for d in image.imported_dlls() if d.lower() not in SYSTEM_DLLS)
    if extra:
        found.append("imports DLLs other than kernel32 and msvcrt: " + ", ".join(extra))
    unexpected = sorted(set(image.imported_functions("kernel32.dll")) - KERNEL32_OWN - KERNEL32_RUNTIME)
    if unexpected:
        found.append("imports from kernel32 what the tool does not call: " + ", ".join(unexpected))
    try:
        found += icon_problems(image)
        found += version_problems(image, version)
        manifest = image.resource(RT_MANIFEST, 1)
    except (ImageError, pefile.PEFormatError, struct.error) as error:
        return found + [f"unreadable resources: {error}"]
    if manifest is None:
        found.append("no application manifest (RT_MANIFEST, ID 1)")
    else:
        found += manifest_problems(manifest, version)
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
        print(f"{args.image}: {args.arch} console image for Windows 6.0 and later, terminal-server aware, "
              f"system DLLs only, relocatable, icon, version {args.version} in its details and manifest, "
              "manifest as required")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
