#!/usr/bin/env bash
# Installs what is missing, then builds and tests every preset:
#   native        unit, driver and end-to-end tests on Linux
#   windows-x64   unit and end-to-end tests under Wine
#   windows-x86   the release image: its tests under emulated 32-bit Wine,
#                 image checks, and the release built twice and compared
#   asan          the native tests under AddressSanitizer, UBSan and LSan,
#                 and the fuzz targets for a bounded time
# Outside CI a machine without Wine or MinGW skips the Windows presets with a
# warning; in CI (CI=true) that is an error.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

# Each preset is its workflow (configure, build, test), but the next
# preset's configure and build run while this one's tests do, at a lower
# priority: the tests wait on processes, pauses and the disk much of the
# time, and keep the processors they need. Likewise the native build, and
# then the asan one, run while the packages that only the tests and the
# Windows presets need are fetched and installed.
logs=$(mktemp -d)
setup=
builder=
started=
# A failure ends the script only once what runs beside has ended.
trap '[ -z "$setup" ] || wait "$setup" 2>/dev/null; [ -z "$builder" ] || wait "$builder" 2>/dev/null; rm -rf "$logs"' EXIT
setup_failed() {
  [ "${CI:-}" = true ] && { echo "CI: packages could not be installed" >&2; exit 1; }
  echo "warning: some packages could not be installed" >&2
}
build() {
  cmake --preset "$1" && cmake --build --preset "$1"
}
start_build() {
  nice -n 10 bash -c "$(declare -f build); build $1" >"$logs/$1" 2>&1 &
  builder=$!
  started=$1
}
finish_build() {
  local status=0
  wait "$builder" || status=$?
  cat "$logs/$1"
  [ "$status" -eq 0 ] || { echo "=== $1: the build failed" >&2; exit 1; }
}

scripts/setup.sh build || setup_failed
scripts/setup.sh test >"$logs/setup" 2>&1 &
setup=$!
echo "=== native"
build native
start_build asan
status=0
wait "$setup" || status=$?
setup=
cat "$logs/setup"
[ "$status" -eq 0 ] || setup_failed

presets=(native asan)
# Wine's loader is where the windows presets find it; here only whether
# the package is there.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
if command -v x86_64-w64-mingw32-g++-win32 >/dev/null && command -v i686-w64-mingw32-g++-win32 >/dev/null &&
   installed wine64; then
  presets+=(windows-x64 windows-x86)
elif [ "${CI:-}" = true ]; then
  echo "CI: Wine or a MinGW-w64 cross compiler is missing" >&2
  exit 1
else
  echo "warning: Wine or MinGW-w64 missing: skipping the Windows presets" >&2
fi

# Tests run side by side, as many as the machine has processors.
CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL

for i in "${!presets[@]}"; do
  preset=${presets[$i]}
  next=${presets[$((i + 1))]:-}
  [ -n "$next" ] && [ "$next" != "$started" ] && start_build "$next"
  ctest --preset "$preset"
  if [ -n "$next" ]; then
    echo "=== $next"
    finish_build "$next"
  fi
done
echo "=== all presets passed: ${presets[*]}"
