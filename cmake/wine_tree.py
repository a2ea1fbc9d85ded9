"""The Wine of a configured build tree, for the programs that run Windows
images outside CTest's own wrapper (the end-to-end runner, the benchmarks):
the loader and the prefix that CMake chose for the tree, the environment of
a run that no window can block, and what a run's relay trace shows (its
message boxes, the calls that cmake/wine-prefix.sh has traced, and the DLLs
that the program loaded).
"""

import os
import re


def cache_value(tree, name):
    """A value of the tree's CMakeCache.txt."""
    with open(os.path.join(tree, "CMakeCache.txt")) as cache:
        found = re.search(rf"^{name}:[A-Z]+=(.*)$", cache.read(), re.MULTILINE)
    if not found:
        raise RuntimeError(f"{tree} is not configured for Windows: no {name}")
    return found.group(1)


def configured(tree):
    """The tree's Wine loader (wine64; for the 32-bit tree the one of the
    emulated 32-bit Wine) and its prefix."""
    return cache_value(tree, "LISTER_WINE"), cache_value(tree, "LISTER_WINE_PREFIX")


def environment(prefix, debug="-all", **extra):
    """The environment of a run in `prefix`: no display, Wine's own chatter
    as `debug` says, and `extra` variables."""
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG=debug, **extra)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


_RELAY_CALL = re.compile(r"Call user32\.MessageBoxW\((.*)\) ret=")
_RELAY_ANY = re.compile(r"^([0-9a-f]+):Call \w+\.(\w+)\(([^)]*)\)")
# Calls that only the tool makes: Wine's helper processes, whose traces
# share the output, flush files of their own.
_TOOLS_OWN = {"FreeConsole", "MessageBoxW", "SetFileInformationByHandle"}
_LOADED = re.compile(r'^([0-9a-f]+):trace:loaddll:\w+ Loaded L"((?:[^"\\]|\\.)*)"')
_WIDE = re.compile(r'L"((?:[^"\\]|\\.)*)"')
_ESCAPE = re.compile(r"\\(x[0-9a-fA-F]{4}|[0-9a-fA-F]{4}|.)")


def _unescape(text: str) -> str:
    """Reverses Wine's debug-string escapes: \\n, \\", \\\\, \\XXXX."""
    simple = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}

    def one(match):
        code = match.group(1)
        if len(code) == 1:
            return simple.get(code, code)
        return chr(int(code.lstrip("x"), 16))

    return _ESCAPE.sub(one, text)


def relay_boxes(trace: str):
    boxes = []
    for line in trace.splitlines():
        call = _RELAY_CALL.search(line)
        if not call:
            continue
        strings = _WIDE.findall(call.group(1))
        assert len(strings) == 2, line
        text, caption = (_unescape(s) for s in strings)
        boxes.append((caption, text))
    return boxes


def relay_calls(trace: str):
    """The tool's traced calls, in the order it made them, as (name, first
    argument) pairs: the calls of the thread that made the first call of
    the tool's own."""
    calls = [(call.group(1), call.group(2), call.group(3).split(",")[0])
             for call in map(_RELAY_ANY.search, trace.splitlines()) if call]
    tool = next((thread for thread, name, _ in calls if name in _TOOLS_OWN), None)
    return [(name, first) for thread, name, first in calls if thread == tool]


def loaded_dlls(trace: str, exe_name: str):
    """The modules that the program `exe_name` loaded, in order, by their
    lower-case file names (a +loaddll trace): those of the thread that
    loaded the program's image, its main thread, which also runs its
    LoadLibrary calls. None when the trace shows no such image."""
    loads = [(found.group(1), _unescape(found.group(2)).rsplit("\\", 1)[-1].lower())
             for found in map(_LOADED.search, trace.splitlines()) if found]
    thread = next((thread for thread, name in loads if name == exe_name.lower()), None)
    if thread is None:
        return None
    return [name for t, name in loads if t == thread and name != exe_name.lower()]
