#!/bin/sh
# Runs a Windows program under Wine in a build tree's own prefix:
#   wine-run.sh LOADER PREFIX program.exe [args...]
# No display, so that no window can block; Wine's own chatter off.
#
# Wine may start its helper processes (services, explorer) from this run;
# they live on with the server and would hold our caller's output pipes
# open. The program's output therefore goes through files, copied out once
# the program has ended.
wine=$1
prefix=$2
shift 2
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
out=$(mktemp) err=$(mktemp)
"$wine" "$@" </dev/null >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
# A program that ends before it prints anything (Wine failed to start it,
# or it was killed) would otherwise fail without a word.
[ "$status" -eq 0 ] || echo "wine-run.sh: $1 ended with status $status" >&2
exit $status
