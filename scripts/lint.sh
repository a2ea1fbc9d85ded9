#!/usr/bin/env bash
# Linters over the tree; exits nonzero on any finding.
#   lint.sh          all of them, clang-tidy over every C++ file included
#   lint.sh format   clang-format
#   lint.sh shell    shellcheck on the shell scripts
#   lint.sh python   pyflakes and pycodestyle (120 columns) on the Python
#   lint.sh boundary no include in the product's code past the public headers
#                    (lint.sh boundary FILE...: in those files instead)
# The native tests run the three named ones; CI also runs clang-tidy on the
# code under test, through the asan preset. clang-tidy reads the compile
# commands of a native configuration of its own, build/lint, without the
# tests' precompiled header: GCC's is no input for clang, and each file is
# checked with the includes it names itself (GCC-only flags mean nothing to
# clang, hence -Wno-unknown-warning-option).
set -euo pipefail
cd "$(dirname "$0")/.."

# The tree's files of a kind: what git tracks, or, outside a checkout, what
# the folders hold (the build trees left out).
files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z "$@"
  else
    local patterns=()
    for p in "$@"; do patterns+=(-o -name "$p"); done
    find . -path ./build -prune -o -path ./bench/work -prune -o -type f \( -false "${patterns[@]}" \) -print0
  fi
}

format() { files '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror && echo "format: clean"; }
shell() { files '*.sh' | xargs -0 shellcheck && echo "shell: clean"; }
python() {
  files '*.py' | xargs -0 pyflakes3
  files '*.py' | xargs -0 pycodestyle --max-line-length=120
  echo "python: clean"
}
# The product's code names its includes from the repository's root, and
# never a header of the layer's own: a relative path ("../platform/..." or
# <../platform/...>) would get past the public include folders.
boundary() {
  local found
  found=$( (if [ $# -gt 0 ]; then printf '%s\0' "$@"; else
              files 'app/*.cpp' 'app/*.h' 'ravik/*.cpp' 'ravik/*.h' 'platform/win32.h' 'platform/win32_posix.h'; fi) |
          xargs -0 grep -n -E '^\s*#\s*include\s*["<](\.|[^">]*/\.\.|platform/posix/)' || true)
  if [ -n "$found" ]; then
    echo "$found"
    echo "boundary: includes past the public headers" >&2
    return 1
  fi
  echo "boundary: clean"
}

case "${1:-all}" in
  format) format ;;
  shell) shell ;;
  python) python ;;
  boundary) shift; boundary "$@" ;;
  all)
    format
    shell
    python
    boundary
    cmake --preset native -B build/lint -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON >/dev/null
    # The Windows-only test programs have no native compile command, and the
    # boundary's private probe must not compile at all.
    files '*.cpp' | tr '\0' '\n' |
      grep -v -E '^(\./)?tests/(e2e/(launch|planted)|boundary/private_include)\.cpp$' |
      xargs -P 2 -n 4 clang-tidy -p build/lint --quiet --extra-arg=-Wno-unknown-warning-option
    echo "lint: clean"
    ;;
  *) echo "usage: $0 [format|shell|python|boundary]" >&2; exit 2 ;;
esac
