#!/bin/sh
# Whether the 32-bit Wine of the windows-x86 tests is there:
#   wine32-check.sh ROOT
# The tests never make it (that fetches 800 MB): scripts/setup.sh does.
if [ -f "$1/.ready" ]; then
  echo "32-bit Wine: $1"
  exit 0
fi
echo "The 32-bit Wine is missing at $1: run scripts/setup.sh wine32 (LISTER_CACHE moves it)." >&2
exit 1
