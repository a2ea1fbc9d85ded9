#!/bin/sh
# Runs a Windows program under Wine in a build tree's own prefix:
#   wine-run.sh LOADER PREFIX program.exe [args...]
# No display, so that no window can block; Wine's own chatter off, but for
# a line per DLL that the program loads (taken out of what is shown).
#
# Wine may start its helper processes (services, explorer) from this run;
# they live on with the server and would hold our caller's output pipes
# open. The program's output therefore goes through files, copied out once
# the program has ended.
#
# Now and then (a few times in a hundred runs of every preset, with many
# programs starting at once) Wine's loader ends at once with status 1,
# having printed nothing and loaded nothing: the program never ran. Such a
# start is tried again, up to twice, and said; any other failure is the
# program's own.
wine=$1
prefix=$2
shift 2
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all},+loaddll"
out=$(mktemp) err=$(mktemp)
for try in 1 2 3; do
  "$wine" "$@" </dev/null >"$out" 2>"$err"
  status=$?
  { [ "$status" -eq 1 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; } || break
  [ "$try" -eq 3 ] || echo "wine-run.sh: Wine did not start $1 (status 1, nothing loaded or printed): started again" >&2
done
cat "$out"
grep -v ':trace:loaddll:' "$err" >&2
rm -f "$out" "$err"
# A program that ends before it prints anything (killed, say) would
# otherwise fail without a word.
[ "$status" -eq 0 ] || echo "wine-run.sh: $1 ended with status $status" >&2
exit "$status"
