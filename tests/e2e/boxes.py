"""What a run of the tool showed: its exit code and its message boxes, read
from standard error natively ("Error: <text>") and, under Wine, from the
relay trace of user32.MessageBoxW; under Wine also the traced calls in
their order (MessageBoxW, FreeConsole).
"""

import re
from dataclasses import dataclass, field


@dataclass
class Result:
    exit_code: int
    boxes: list = field(default_factory=list)  # (caption, text) pairs
    calls: list = None  # the traced calls' names in order, where a trace shows them


def native_boxes(stderr: str):
    """MessageBoxW of the POSIX layer writes "caption: text\\n" per box."""
    boxes = []
    if not stderr:
        return boxes
    assert stderr.endswith("\n"), repr(stderr)
    for chunk in re.split(r"\n(?=Error: )", stderr[:-1]):
        caption, sep, text = chunk.partition(": ")
        assert sep, repr(stderr)
        boxes.append((caption, text))
    return boxes


_RELAY_CALL = re.compile(r"Call user32\.MessageBoxW\((.*)\) ret=")
_RELAY_ANY = re.compile(r"^([0-9a-f]+):Call \w+\.(\w+)\(")
# Calls that only the tool makes: Wine's helper processes, whose traces
# share the output, flush files of their own.
_TOOLS_OWN = {"FreeConsole", "MessageBoxW", "SetFileInformationByHandle"}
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
    """The names of the tool's traced calls, in the order it made them: the
    calls of the thread that made the first call of the tool's own."""
    calls = [(call.group(1), call.group(2)) for call in map(_RELAY_ANY.search, trace.splitlines()) if call]
    tool = next((thread for thread, name in calls if name in _TOOLS_OWN), None)
    return [name for thread, name in calls if thread == tool]
