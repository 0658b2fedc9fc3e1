#!/bin/sh
# Builds the Debian packages zafiruna (the game), libtalo-dev (the library)
# and zafiruna-servidor (the world table's server)
# with CPack: a build of its own with Debian's compiler and linker flags,
# installed under /usr and stripped, its run-time dependencies computed by
# dpkg-shlibdeps.  The .deb files land in the output directory.
# Usage: scripts/package.sh [output directory, default build-deb]
set -e
. "$(dirname "$0")/common.sh"
out=$(mkdir -p "${1:-$root/build-deb}" && cd "${1:-$root/build-deb}" && pwd)
install_packages test
# Debian's flags (hardening, optimisation, debug information for the strip
# to take off); CMake reads no CPPFLAGS, so they join the compiler flags.
eval "$(dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
BUILD_DIR="$out/build" build_preset deb
rm -f "$out"/*.deb
cd "$out/build"
cpack -G DEB -B "$out"
rm -rf "$out/_CPack_Packages"
ls -l "$out"/*.deb
