#!/bin/sh
# Creates a build tree's Wine prefix once, and sets it up so that a relay
# trace shows every MessageBoxW call with its texts, and every FreeConsole,
# FlushFileBuffers and SetFileInformationByHandle call (kernel32 forwards
# them to kernelbase):
#   wine-prefix.sh LOADER PREFIX
# LOADER is the 64-bit loader (wine64): a prefix made by it holds both the
# 64-bit system folder and, where the loader can run 32-bit code, syswow64.
set -eu
wine=$1
prefix=$2
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$prefix" WINEDEBUG=-all
server="$(dirname "$wine")/wineserver"
# The marker names what the set-up did: a prefix of an older set-up is
# set up again.
ready="$prefix/.lister-ready-3"
if [ ! -f "$ready" ]; then
  mkdir -p "$prefix"
  "$wine" wineboot -i >/dev/null 2>&1
  relay='user32.MessageBoxW'
  for call in FreeConsole FlushFileBuffers SetFileInformationByHandle; do
    relay="$relay;kernel32.$call;kernelbase.$call"
  done
  "$wine" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d "$relay" /f >/dev/null 2>&1
  # The server saves the registry as it ends: ended now, not waited for
  # (it would stay while the services that wineboot started idle, 5 to 8
  # seconds, longer under emulation).
  "$server" -k </dev/null >/dev/null 2>&1 || true
  "$server" -w </dev/null >/dev/null 2>&1
  touch "$ready"
fi
# Keep one server for the whole test run instead of one per program.
# (It refuses when one is already running, which is as good.)
"$server" -p30 </dev/null >/dev/null 2>&1 || true
# A new server boots its session (wineboot, services) for its first
# program: booted here, so that the tests do not all start at once beside
# the boot.
"$wine" cmd /c exit </dev/null >/dev/null 2>&1
echo "Wine prefix ready: $prefix"
