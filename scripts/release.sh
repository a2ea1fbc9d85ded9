#!/usr/bin/env bash
# Builds the release from the tree and packs it:
#   dist/lister-<version>-windows-x86.zip   lister.exe, README.txt, LICENSE.txt
#   dist/SHA256SUMS                         its checksum (sha256sum -c SHA256SUMS)
# The same commit gives the same bytes, wherever and whenever it is built:
# the image has no time stamp and no build path, and the zip's entries carry
# the commit's time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

scripts/setup.sh release
cmake --workflow --preset release >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}

rm -rf dist
mkdir -p dist
zip="lister-$version-windows-x86.zip"
sed "s/@VERSION@/$version/" app/guide.txt >build/release/README.txt
python3 scripts/release-zip.py "dist/$zip" "$epoch" \
  lister.exe=build/release/app/lister.exe README.txt=build/release/README.txt LICENSE.txt=LICENSE
(cd dist && sha256sum "$zip" >SHA256SUMS)
echo "dist/$zip"
cat dist/SHA256SUMS
