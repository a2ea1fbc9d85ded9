#!/usr/bin/env bash
# clang-format and clang-tidy over the tree; exits nonzero on any finding.
# clang-tidy reads the native build's compile commands (GCC-only flags in
# them mean nothing to clang, hence -Wno-unknown-warning-option).
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror $files
[ -f build/native/compile_commands.json ] || cmake --preset native >/dev/null
# launch.cpp is Windows-only and has no native compile command.
git ls-files '*.cpp' | grep -v '^tests/e2e/launch.cpp$' | xargs -P 2 -n 4 clang-tidy -p build/native --quiet --extra-arg=-Wno-unknown-warning-option
echo "lint: clean"
