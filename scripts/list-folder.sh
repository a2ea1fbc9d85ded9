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
# The folder's full path exactly, a name that ends in a newline included:
# a command substitution strips every trailing newline, so pwd's own is
# kept by the x after it and taken off alone.
folder=$(cd -- "$1" && pwd && printf x)
folder=${folder%x}
folder=${folder%$'\n'}
if [ ! -d "$folder" ] || [ ! "$folder" -ef "$1" ]; then
  echo "$0: cannot tell the full path of $1" >&2
  exit 2
fi

# LISTER_TOOL names a native lister built already (the tests' own).
tool=${LISTER_TOOL:-}
if [ -z "$tool" ]; then
  "$here/scripts/setup.sh" list
  (cd "$here" && cmake --workflow --preset tool >/dev/null)
  tool="$here/build/tool/app/lister"
fi

copy="$folder/lister"
if [ -e "$copy" ] || [ -L "$copy" ]; then
  echo "$copy exists already; not replacing it" >&2
  exit 1
fi
cp "$tool" "$copy"
trap 'rm -f "$copy"' EXIT
# The tool's result is what it says: a message box comes out on standard
# error, and a run that shows none placed its listing. Its exit code is 0
# but where the system stopped it.
listing="$folder/${folder##*/}.txt"
status=0
messages=$(cd "$folder" && "$copy" 2>&1 >/dev/null) || status=$?
if [ "$status" -ne 0 ]; then
  [ -z "$messages" ] || printf '%s\n' "$messages" >&2
  echo "The tool was stopped (exit code $status): the earlier listing, if any, is as it was." >&2
  exit 1
fi
if [ -n "$messages" ]; then
  printf '%s\n' "$messages" >&2
  case "$messages" in
    "Error: wmain >> The listing file was written, but the disk did not confirm it"*)
      echo "The listing is in place, but the disk did not confirm it: $listing" >&2 ;;
    *) echo "The listing was not written." >&2 ;;
  esac
  exit 1
fi
echo "Listing: $listing"
