#!/usr/bin/env bash
# clang-format and clang-tidy over the tree; exits nonzero on any finding.
#   lint.sh          both, over every C++ file git knows
#   lint.sh format   clang-format only (what the native tests run)
# CI also runs clang-tidy on the code under test, through the asan preset.
# clang-tidy reads the native build's compile commands (GCC-only flags in
# them mean nothing to clang, hence -Wno-unknown-warning-option).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror
[ "${1:-}" = format ] && { echo "format: clean"; exit 0; }
[ -f build/native/compile_commands.json ] || cmake --preset native >/dev/null
# The Windows-only test programs have no native compile command.
git ls-files '*.cpp' | grep -v -E '^tests/e2e/(launch|planted)\.cpp$' |
  xargs -P 2 -n 4 clang-tidy -p build/native --quiet --extra-arg=-Wno-unknown-warning-option
echo "lint: clean"
