#!/usr/bin/env bash
# Installs the Debian packages that are missing for a task:
#   setup.sh list    what building and running the native tool needs
#   setup.sh build   what building the native and asan presets, their
#                    tests included, needs (scripts/test-all.sh builds them
#                    while setup.sh test installs the rest)
#   setup.sh test    what every test of every preset needs, and the 32-bit
#                    Wine of the windows-x86 tests (setup.sh wine32)
#   setup.sh wine32  that 32-bit Wine alone, made once in the cache folder
#                    (LISTER_CACHE, else ~/.cache/lister: outside the build
#                    trees, so that a new build tree does not fetch it again)
#   setup.sh bench   what bench/run.py needs
#   setup.sh coverage what scripts/coverage.sh needs
#   setup.sh release what scripts/release.sh needs
# Runs apt-get as root, or through sudo.
set -euo pipefail

case "${1:-test}" in
  list) packages=(cmake ninja-build g++ python3) ;;
  build) packages=(cmake ninja-build g++ python3 googletest libgtest-dev libbenchmark-dev
                   clang clang-tidy libclang-rt-14-dev) ;;
  test) packages=(cmake ninja-build g++ python3 python3-pefile git util-linux strace clang-tidy clang-format
                  shellcheck pyflakes3 pycodestyle
                  osslsigncode openssl
                  googletest libgtest-dev libbenchmark-dev
                  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64
                  clang libclang-rt-14-dev locales
                  exfat-fuse exfatprogs fusefat dosfstools) ;;
  bench) packages=(cmake ninja-build g++ python3 util-linux libgtest-dev libbenchmark-dev gnuplot-nox
                   g++-mingw-w64-x86-64 wine64) ;;
  release) packages=(cmake ninja-build g++-mingw-w64-i686 python3 git) ;;
  coverage) packages=(cmake ninja-build g++ python3 googletest libgtest-dev libbenchmark-dev util-linux gcovr) ;;
  wine32) packages=(wine64) ;;
  *) echo "usage: $0 list|build|test|bench|coverage|release|wine32" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The 32-bit Wine, made for the installed wine64.
case "${1:-test}" in
  test|wine32)
    here=$(cd "$(dirname "$0")/.." && pwd)
    "$here/cmake/wine32-setup.sh" "$("$here/cmake/lister-cache.sh")/wine32" ;;
esac
