#!/bin/sh
# Makes, once, a 32-bit Wine that runs on this 64-bit-only machine:
#   wine32-setup.sh ROOT
# (scripts/setup.sh runs it with the cache folder's ROOT; the windows-x86
# tests only use what it made.)
# This kernel runs no 32-bit code, so Wine's 32-bit loader runs under
# qemu-i386 (user-mode emulation). Nothing is installed system-wide: Debian's
# i386 Wine packages (the version of the installed wine64) and their
# dependencies are fetched with a private apt configuration and unpacked into
# ROOT/sysroot; qemu-i386 comes from bookworm-backports (the 7.2 of bookworm
# crashes on threaded 32-bit Wine processes).
#
# ROOT/lib/wine/wine64 is then the loader to use for everything: a copy of
# the native wine64, next to a `wine` that starts the 32-bit loader under
# qemu, so that every process Wine starts, of either kind, finds its loader
# (see below); ROOT/lib and ROOT/share mirror /usr for what each loader looks
# up beside itself.
set -eu
root=$(mkdir -p "$1" && cd "$1" && pwd)

# The wrapper that runs the 32-bit loader under qemu, written on every run
# (it costs nothing and carries the settings below into a cached set-up).
#
# The guest stack is 256 MiB, not qemu's 8: qemu puts the stack right above
# the preloader, below 0x80000000, and Wine, finding its stack below the
# user-space limit, then reserves all of the address space above that limit
# for Windows allocations. Its own (Unix) side is left the 32 MiB between
# the reserves, too little to read a folder of 100,000 entries:
# FindFirstFileW fails with 0x8. A stack that reaches above 0x80000000 makes
# Wine reserve only up to the next 256 MiB boundary past it (as it does for
# a stack at the top of a real 32-bit address space), and the rest,
# 0x90000000 and up, is the Unix side's: the release image lists a folder
# of 1,000,000 entries.
write_wrapper() {
  mkdir -p "$root/lib/wine"
  # Written beside and moved into place: a run that starts meanwhile finds
  # the old wrapper or the new one, never half of one.
  cat >"$root/lib/wine/wine.new" <<'WRAPPER'
#!/bin/sh
# Wine's 32-bit loader, emulated. The reserve keeps the area where ntdll
# must load free of qemu's own mappings; the stack size leaves Wine's Unix
# side the upper address space (cmake/wine32-setup.sh says why).
here=$(dirname "$(readlink -f "$0")")
export WINEPRELOADRESERVE=68000000-7d000000
exec "$here/../../bin/qemu-i386" -s 256M -L "$here/../../sysroot" "$here/wine32-preloader" "$here/i386/wine" "$@"
WRAPPER
  chmod +x "$root/lib/wine/wine.new"
  mv -f "$root/lib/wine/wine.new" "$root/lib/wine/wine"
}

if [ -f "$root/.ready" ]; then
  write_wrapper
  echo "32-bit Wine ready: $root"
  exit 0
fi

version=$(dpkg-query -W -f='${Version}' wine64 2>/dev/null) || { echo "wine64 is not installed" >&2; exit 1; }
apt="$root/apt"
rm -rf "$apt" "${root:?}/sysroot" "${root:?}/lib" "${root:?}/share" "${root:?}/bin"
mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$apt/sources.list.d" "$apt/preferences.d"
: >"$apt/status"

# The system's own Debian sources, and backports of its release for qemu.
cp /etc/apt/sources.list "$apt/" 2>/dev/null || : >"$apt/sources.list"
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && cp "$f" "$apt/sources.list.d/"
done
# shellcheck source=/dev/null  # the system's own, not part of the tree
. /etc/os-release
mirror=$(grep -h -o -E 'https?://[^ ]*/debian/?( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/* 2>/dev/null |
         head -n 1 | tr -d ' ')
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${mirror:-http://deb.debian.org/debian} ${VERSION_CODENAME}-backports main" \
  >"$apt/sources.list.d/lister-backports.list"

set -- -o "Dir::State=$apt" -o "Dir::State::Lists=$apt/lists" -o "Dir::State::status=$apt/status" \
       -o "Dir::Cache=$apt" -o "Dir::Cache::Archives=$apt/archives" \
       -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d" \
       -o "Dir::Etc::Preferences=$apt/preferences" -o "Dir::Etc::PreferencesParts=$apt/preferences.d" \
       -o APT::Architecture=amd64 -o APT::Architectures=amd64,i386 -o Debug::NoLocking=1 \
       -o APT::Sandbox::User=root -qq
apt-get "$@" update
# An empty status: apt fetches the whole i386 closure of the loader.
apt-get "$@" install -y --download-only --no-install-recommends \
  "wine32:i386=$version" "wine32-preloader:i386=$version" "libwine:i386=$version" >/dev/null
(cd "$apt/archives" && apt-get "$@" download "qemu-user/${VERSION_CODENAME}-backports" >/dev/null)

mkdir -p "$root/sysroot" "$root/bin" "$root/lib/wine"
for deb in "$apt"/archives/*.deb; do
  case "$deb" in
    */qemu-user_*) dpkg-deb --fsys-tarfile "$deb" | tar -x -O ./usr/bin/qemu-i386 >"$root/bin/qemu-i386" ;;
    *) dpkg-deb -x "$deb" "$root/sysroot" ;;
  esac
done
chmod +x "$root/bin/qemu-i386"
rm -rf "$apt/archives"

# What libwine's maintainer script would do: MinGW's zlib1.dll as a Wine
# builtin DLL.
zlib="$root/sysroot/usr/i686-w64-mingw32/lib/zlib1.dll"
builtin="$root/sysroot/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll"
if [ -f "$zlib" ]; then
  { head -c 64 "$zlib"; printf 'Wine builtin DLL'; head -c 16 /dev/zero; tail -c +97 "$zlib"; } >"$builtin"
fi
echo 'include /etc/ld.so.conf.d/*.conf' >"$root/sysroot/etc/ld.so.conf"
ldconfig -r "$root/sysroot"

# The loader folder. Wine takes it from the running program's real path
# (under qemu, that of the 32-bit preloader) and starts each new process
# through the loader of the process's kind found there, by the name of its
# own: `wine64`, or `wine` (the name of the 32-bit loader, which therefore
# lies in a folder of its own) for the wrapper that emulates it.
mkdir -p "$root/lib/wine/i386"
cp /usr/lib/wine/wine64 "$root/lib/wine/wine64"
cp "$root/sysroot/usr/lib/wine/wine-preloader" "$root/lib/wine/wine32-preloader"
cp "$root/sysroot/usr/lib/wine/wine" "$root/lib/wine/i386/wine"
ln -s /usr/lib/wine/wineserver64 "$root/lib/wine/wineserver"
ln -s /usr/lib/x86_64-linux-gnu "$root/lib/x86_64-linux-gnu"
ln -s ../sysroot/usr/lib/i386-linux-gnu "$root/lib/i386-linux-gnu"
ln -s /usr/share "$root/share"
write_wrapper
touch "$root/.ready"
echo "32-bit Wine ready: $root"
