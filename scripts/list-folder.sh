#!/usr/bin/env bash
# Builds the native lister and lists FOLDER as a user's double-click would:
# the tool is copied into the folder, started there by its full path, and
# the copy removed again. The listing is FOLDER/<folder name>.txt; when the
# tool shows a message instead, the script says so and exits with 1.
#   list-folder.sh FOLDER
set -euo pipefail

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 FOLDER" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")/.." && pwd)
folder=$(cd "$1" && pwd)

"$here/scripts/setup.sh" list
(cd "$here" && cmake --workflow --preset tool >/dev/null)

copy="$folder/lister"
if [ -e "$copy" ]; then
  echo "$copy exists already; not replacing it" >&2
  exit 1
fi
cp "$here/build/tool/app/lister" "$copy"
trap 'rm -f "$copy"' EXIT
# The tool's message boxes come out on standard error (its exit code is
# always 0). A new listing is a new file: it has another inode than any
# earlier one, so a run that wrote nothing and said nothing is told too.
listing="$folder/$(basename "$folder").txt"
before=$(stat -c %i "$listing" 2>/dev/null || true)
messages=$(cd "$folder" && "$copy" 2>&1 >/dev/null)
after=$(stat -c %i "$listing" 2>/dev/null || true)
placed=false
[ -n "$after" ] && [ "$after" != "$before" ] && placed=true
if [ -n "$messages" ]; then
  printf '%s\n' "$messages" >&2
  if $placed; then
    echo "The listing is in place, but the disk did not confirm it: $listing" >&2
  else
    echo "The listing was not written." >&2
  fi
  exit 1
fi
if ! $placed; then
  echo "The listing was not written, and the tool said nothing." >&2
  exit 1
fi
echo "Listing: $listing"
