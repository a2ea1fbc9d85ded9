#!/bin/sh
# Prints the folder in which lister keeps what it makes once outside every
# build tree (the emulated 32-bit Wine): $LISTER_CACHE, else
# $XDG_CACHE_HOME/lister, else ~/.cache/lister. scripts/setup.sh and the
# build both ask it, so that they agree.
echo "${LISTER_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lister}"
