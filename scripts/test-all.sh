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

if ! scripts/setup.sh test; then
  [ "${CI:-}" = true ] && { echo "CI: packages could not be installed" >&2; exit 1; }
  echo "warning: some packages could not be installed" >&2
fi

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
for preset in "${presets[@]}"; do
  echo "=== $preset"
  cmake --workflow --preset "$preset"
done
echo "=== all presets passed: ${presets[*]}"
