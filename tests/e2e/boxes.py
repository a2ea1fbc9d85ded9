"""What a run of the tool showed: its exit code and its message boxes, read
from standard error natively ("Error: <text>") and, under Wine, from the
relay trace of user32.MessageBoxW (cmake/wine_tree.py reads the trace);
under Wine also the traced calls in their order.
"""

import re
from dataclasses import dataclass, field


@dataclass
class Result:
    exit_code: int
    boxes: list = field(default_factory=list)  # (caption, text) pairs
    calls: list = None  # the traced calls in order, (name, first argument), where a trace shows them
    dlls: list = None  # the DLLs that the tool loaded, by lower-case name, where a trace shows them
    said: str = ""  # what the system itself wrote (Wine's own messages), for a failure's report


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
