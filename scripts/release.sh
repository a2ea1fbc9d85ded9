#!/usr/bin/env bash
# Builds the release from the tree and packs it:
#   dist/lister-<version>-windows-x86.zip   lister.exe, README.txt, LICENSE.txt,
#                                           THIRD-PARTY-NOTICES.txt
#   dist/BUILDINFO                          what made it: the commit, the time
#                                           stamp, the Debian packages of every
#                                           tool that shapes the bytes, and the
#                                           SHA-256 of the unsigned lister.exe
#   dist/SHA256SUMS                         the zip's and BUILDINFO's checksums
#                                           (sha256sum -c SHA256SUMS)
# The same commit built with the toolchain that BUILDINFO names gives the
# same bytes, wherever and whenever it is built: the image has no time stamp
# and no build path, and the zip's entries carry the commit's time.
#
# A tree with changes (tracked files changed, or files that git does not
# know and does not ignore) is refused: its zip would differ from the commit
# that BUILDINFO names. --allow-dirty builds it all the same, and BUILDINFO
# then says "dirty" after the commit.
#
# Signing (Authenticode, SHA-256), when a certificate is given:
#   release.sh --pkcs12 CERT.p12 --password-file FILE [--timestamp URL]
# or through LISTER_SIGN_PKCS12, LISTER_SIGN_PASSWORD_FILE and
# LISTER_SIGN_TIMESTAMP. The zip then holds the signed lister.exe; the
# unsigned one (build/release/app/lister.exe) stays the reproducible
# artifact that BUILDINFO names: stripping the signature from the signed one
# (osslsigncode remove-signature) gives it back byte for byte.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

pkcs12=${LISTER_SIGN_PKCS12:-}
password_file=${LISTER_SIGN_PASSWORD_FILE:-}
timestamp=${LISTER_SIGN_TIMESTAMP:-}
allow_dirty=false
while [ $# -gt 0 ]; do
  case "$1" in
    --allow-dirty) allow_dirty=true; shift ;;
    --pkcs12) pkcs12=$2; shift 2 ;;
    --password-file) password_file=$2; shift 2 ;;
    --timestamp) timestamp=$2; shift 2 ;;
    *) echo "usage: $0 [--allow-dirty] [--pkcs12 CERT.p12 --password-file FILE [--timestamp URL]]" >&2
       exit 2 ;;
  esac
done
if [ -n "$pkcs12" ] && [ -z "$password_file" ]; then
  echo "release.sh: a certificate needs its password file (--password-file)" >&2
  exit 2
fi
if [ -n "$pkcs12" ] && ! command -v osslsigncode >/dev/null; then
  echo "release.sh: signing needs osslsigncode (Debian 12: bookworm-backports)" >&2
  exit 2
fi

# What the commit does not hold; the outputs of a build are ignored.
changes=$(git status --porcelain 2>/dev/null || true)
state=""
if [ -n "$changes" ]; then
  if [ "$allow_dirty" != true ]; then
    echo "release.sh: the tree has changes that its commit does not hold:" >&2
    echo "$changes" >&2
    echo "commit them, or build anyway with --allow-dirty (BUILDINFO then says so)" >&2
    exit 3
  fi
  state=" dirty"
fi

scripts/setup.sh release
# Debian's own Python draws the icon and packs the zip: its version is one
# that BUILDINFO can name.
python=/usr/bin/python3
cmake --preset release -DPython3_EXECUTABLE="$python" >/dev/null
cmake --build --preset release >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
commit=$(git rev-parse HEAD 2>/dev/null || echo unknown)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
exe=build/release/app/lister.exe

rm -rf dist
mkdir -p dist
zip="lister-$version-windows-x86.zip"
packed=$exe
if [ -n "$pkcs12" ]; then
  packed=build/release/lister-signed.exe
  rm -f "$packed"
  sign=(osslsigncode sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 -n lister)
  [ -n "$timestamp" ] && sign+=(-ts "$timestamp")
  "${sign[@]}" -in "$exe" -out "$packed" >/dev/null
fi

# The packages of the tools whose versions shape the bytes: the compiler,
# its runtime, the assembler and linker, the MinGW headers and libraries,
# the Python that draws the icon and packs the zip, and its zlib.
python_package=$(dpkg-query -S "$(readlink -f "$python")" | cut -d: -f1)
{
  echo "lister $version windows-x86"
  echo "commit $commit$state"
  echo "SOURCE_DATE_EPOCH $epoch"
  for package in g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32-runtime \
                 gcc-mingw-w64-base binutils-mingw-w64-i686 mingw-w64-i686-dev mingw-w64-common \
                 "$python_package" "lib${python_package%-minimal}-stdlib" zlib1g; do
    # An assignment, so that a package that is not there fails the script.
    package_version=$(dpkg-query -W -f='${Version}' "$package")
    echo "package $package $package_version"
  done
  echo "sha256 lister.exe $(sha256sum "$exe" | cut -d' ' -f1) (unsigned)"
} >dist/BUILDINFO

# The title's underline as long as the title.
title="lister $version"
rule=$(printf '%*s' "${#title}" '' | tr ' ' '=')
sed -e "s/@VERSION@/$version/g" -e "s/@TITLE_RULE@/$rule/" app/guide.txt >build/release/README.txt
# The image holds parts of the MinGW-w64 runtime and of GCC's libgcc and
# libstdc++: the notices that their licences ask of a binary, as Debian's
# copyright files of the packages that BUILDINFO names give them.
notices=build/release/THIRD-PARTY-NOTICES.txt
{
  echo "lister.exe is linked statically with parts of the MinGW-w64 runtime"
  echo "(package mingw-w64-i686-dev) and of GCC's runtime libraries libgcc and"
  echo "libstdc++ (package gcc-mingw-w64-i686-win32-runtime, under the GCC Runtime"
  echo "Library Exception). Their copyright and licence notices follow, as"
  echo "Debian gives them."
  for package in mingw-w64-i686-dev gcc-mingw-w64-i686-win32-runtime; do
    package_version=$(dpkg-query -W -f='${Version}' "$package")
    echo
    echo "======================================================================"
    echo "$package $package_version"
    echo "======================================================================"
    echo
    cat "/usr/share/doc/$package/copyright"
  done
} >"$notices"
"$python" scripts/release-zip.py "dist/$zip" "$epoch" \
  lister.exe="$packed" README.txt=build/release/README.txt LICENSE.txt=LICENSE \
  THIRD-PARTY-NOTICES.txt="$notices"
(cd dist && sha256sum "$zip" BUILDINFO >SHA256SUMS)
echo "dist/$zip"
cat dist/SHA256SUMS
