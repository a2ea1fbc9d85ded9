#!/bin/sh
# Creates the build tree's Wine prefix once, and sets it up so that a relay
# trace shows every MessageBoxW call with its texts.
set -eu
prefix=$1
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$prefix" WINEDEBUG=-all
wine=/usr/lib/wine/wine64
if [ ! -f "$prefix/.lister-ready" ]; then
  mkdir -p "$prefix"
  "$wine" wineboot -i >/dev/null 2>&1
  "$wine" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d user32.MessageBoxW /f >/dev/null 2>&1
  /usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1
  touch "$prefix/.lister-ready"
fi
# Keep one server for the whole test run instead of one per program.
# (It refuses when one is already running, which is as good.)
/usr/lib/wine/wineserver -p30 </dev/null >/dev/null 2>&1 || true
echo "Wine prefix ready: $prefix"
