"""The Wine of a configured build tree, for the programs that run Windows
images outside CTest's own wrapper (the end-to-end runner, the benchmarks):
the loader and the prefix that CMake chose for the tree, and the
environment of a run that no window can block.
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
