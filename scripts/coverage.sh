#!/usr/bin/env bash
# Where no test goes: a native build of its own with --coverage
# (build/coverage, unoptimized so that lines map to code), the native tests
# (those labelled scale aside: they reach nothing the others do not), and
# gcovr's per-file tables of the product's lines and branches, with the
# lines that no test ran: app/, ravik/ and platform/posix/ (its testing/
# aside), throw branches left out (the compiler's, not the code's).
#   scripts/coverage.sh
# A tool for finding untested behaviour, not a gate: there is no figure to
# reach, and a line that a test runs without asserting what it does is no
# better covered than one it does not run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/setup.sh coverage
tree=build/coverage
cmake --preset native -B "$tree" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON \
  -DCMAKE_C_FLAGS=--coverage -DCMAKE_CXX_FLAGS=--coverage -DCMAKE_EXE_LINKER_FLAGS=--coverage >/dev/null
cmake --build "$tree"
find "$tree" -name '*.gcda' -delete
# Left out too: the runs under a file size limit, where the instrumented
# program cannot write its counts at its end (and says so on the output
# that those tests read), and the sweeps from outside (on tmpfs and on the
# FAT-family mounts), whose injected failures meet the counts' own writes
# and spoil them for every test.
status=0
ctest --test-dir "$tree" -j "$(nproc)" -LE scale \
  -E '^lint_|test_nearly_full_disk|Driver.ListingFileFailures|crash_strace_sweep|crash_fat_mounts' \
  --timeout 300 --output-on-failure >"$tree/tests.log" || status=$?
[ "$status" -eq 0 ] || echo "coverage: some tests failed (see $tree/tests.log): the figures below are theirs" >&2
# The sources by their full paths; CMake's own probes are no one's.
report=(gcovr --root . --object-directory "$tree" --filter "$here/app/" --filter "$here/ravik/"
        --filter "$here/platform/posix/" --exclude "$here/platform/posix/testing/" --gcov-exclude '.*CompilerId.*'
        --exclude-throw-branches)
# The build tree's copies of the public headers are the product's headers
# again, which gcovr names apart: their rows (a long name wraps its figures
# onto the next line) are left out.
without_copies() { awk '/^build\// { skip = ($0 !~ /[0-9]%/); next } skip { skip = 0; next } { print }'; }
echo "== lines (Missing: the lines that no test ran)"
"${report[@]}" 2>/dev/null | without_copies
echo "== branches"
"${report[@]}" --branches 2>/dev/null | without_copies
exit "$status"
