#!/usr/bin/env bash
# The release is reproducible: two clones of the same commit, in different
# folders, built one after the other, give the same lister.exe, the same
# zip and the same BUILDINFO, and each passes its own checksums. The zip's
# guide and notices are complete, and a tree with changes is refused unless
# allowed, and then named dirty.
#   reproducible.sh SOURCE_DIR      (checks the commit checked out there)
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
first="$work/a/lister"
second="$work/b/somewhere else/lister-copy"
git clone -q "$source" "$first"
git clone -q "$source" "$second"
(cd "$first" && scripts/release.sh >/dev/null)
sleep 2  # a later minute or second must not show in the bytes
(cd "$second" && scripts/release.sh >/dev/null)
for clone in "$first" "$second"; do
  (cd "$clone/dist" && sha256sum --quiet -c SHA256SUMS)
done
cmp "$first/build/release/app/lister.exe" "$second/build/release/app/lister.exe"
zip=$(cd "$first/dist" && ls lister-*-windows-x86.zip)
cmp "$first/dist/$zip" "$second/dist/$zip"
cmp "$first/dist/SHA256SUMS" "$second/dist/SHA256SUMS"
cmp "$first/dist/BUILDINFO" "$second/dist/BUILDINFO"
# Unzipped anywhere, the entries are ordinary files: MS-DOS entries with the
# archive attribute, no Unix mode.
# The guide's placeholders are all filled, and its title's underline is
# exactly as long as the title.
python3 - "$first/dist/$zip" <<'CHECK'
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
for info in archive.infolist():
    assert (info.create_system, info.external_attr) == (0, 0x20), (info.filename, info.external_attr)
guide = archive.read("README.txt").decode("ascii").splitlines()
assert "@" not in "".join(guide), "a placeholder is left in README.txt"
assert guide[1] == "=" * len(guide[0]), guide[:2]
# The notices of the runtime parts that the static image holds.
notices = archive.read("THIRD-PARTY-NOTICES.txt").decode("utf-8")
for part in ("mingw-w64", "libgcc", "libstdc++", "GCC RUNTIME LIBRARY EXCEPTION", "ZPL-2.1"):
    assert part in notices, f"THIRD-PARTY-NOTICES.txt does not name {part}"
CHECK
# A tree with changes is refused before anything is built, unless allowed;
# then BUILDINFO says that the commit is not the whole story.
touch "$first/app/unknown.cpp"
if (cd "$first" && scripts/release.sh >/dev/null 2>&1); then
  echo "release.sh packed a tree with changes" >&2
  exit 1
fi
(cd "$first" && scripts/release.sh --allow-dirty >/dev/null)
grep -qx "commit $(git -C "$first" rev-parse HEAD) dirty" "$first/dist/BUILDINFO"
echo "reproducible: $zip $(cut -d' ' -f1 "$first/dist/SHA256SUMS")"
