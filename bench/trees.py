"""Where the benchmarks find the tree: its root, and the build tree's Wine
as cmake/wine_tree.py reads it, loaded by its path so that a benchmark
runs from anywhere."""

import os
import runpy
from types import SimpleNamespace

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
wine_tree = SimpleNamespace(**runpy.run_path(os.path.join(ROOT, "cmake", "wine_tree.py")))
