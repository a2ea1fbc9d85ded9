#!/usr/bin/env bash
# Linters over the tree; exits nonzero on any finding.
#   lint.sh          all of them, clang-tidy over every C++ file included
#   lint.sh format   clang-format
#   lint.sh shell    shellcheck on the shell scripts
#   lint.sh python   pyflakes and pycodestyle (120 columns) on the Python
#   lint.sh boundary no include in the product's code past the public headers
#                    (lint.sh boundary FILE...: in those files instead)
#   lint.sh differences
#                    every test that the layer's list of differences names
#                    exists (lint.sh differences FILE: that file's list)
# The native tests run the named ones; CI also runs clang-tidy on the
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

# The list of differences (the comment before "#pragma once" in the layer's
# public declarations) names the tests that pin each difference: a
# GoogleTest case as Suite.Case, an end-to-end case as test_..., a test
# file by its name. Each must exist, or the list says less than it seems.
differences() {
  local list=${1:-platform/win32_posix.h} text sources name missing=0
  text=$(sed -n '1,/^#pragma once/p' "$list")
  sources=$(files 'tests/*.cpp' | xargs -0 cat)
  while read -r name; do
    grep -q -E "^TEST(_F|_P)?\(${name%%.*}, ${name#*.}\)" <<<"$sources" ||
      { echo "differences: no test $name"; missing=1; }
  done < <(grep -o -E '\b[A-Z][A-Za-z0-9]+\.[A-Z][A-Za-z0-9]+\b' <<<"$text" | sort -u)
  while read -r name; do
    grep -q -E "^    def ${name}\(" tests/e2e/test_lister.py || { echo "differences: no test $name"; missing=1; }
  done < <(grep -o -E '\btest_[a-z0-9_]+' <<<"$text" | sort -u)
  while read -r name; do
    [ -n "$(files "*/$name" | tr -d '\0')" ] || { echo "differences: no file $name"; missing=1; }
  done < <(grep -o -E '[a-z0-9_]+_test\.cpp' <<<"$text" | sort -u)
  [ "$missing" -eq 0 ] || { echo "differences: $list names tests that do not exist" >&2; return 1; }
  echo "differences: clean"
}

case "${1:-all}" in
  format) format ;;
  shell) shell ;;
  python) python ;;
  boundary) shift; boundary "$@" ;;
  differences) shift; differences "$@" ;;
  all)
    format
    shell
    python
    boundary
    differences
    cmake --preset native -B build/lint -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON >/dev/null
    # The Windows-only test programs have no native compile command, and the
    # boundary's private probe must not compile at all.
    files '*.cpp' | tr '\0' '\n' |
      grep -v -E '^(\./)?tests/(e2e/(launch|planted)|boundary/private_include)\.cpp$' |
      xargs -P 2 -n 4 clang-tidy -p build/lint --quiet --extra-arg=-Wno-unknown-warning-option
    echo "lint: clean"
    ;;
  *) echo "usage: $0 [format|shell|python|boundary|differences]" >&2; exit 2 ;;
esac
