# Shared by the scripts that configure and build (sourced, not run): where
# the tree is, the Debian packages of a set installed, and a build directory
# made from a preset of CMakePresets.json, where every build directory of
# the scripts is named with its options.

root=$(cd "$(dirname "$0")/.." && pwd)

# Installs what is missing of the package sets named: play (build and play
# the X11 game), web (build and serve the page), test (everything the
# tests, benchmarks, fuzz targets and packages need).
install_packages() {
    "$root/scripts/setup-deps.sh" "$@"
}

# Configures preset $1 and builds it: the preset's targets, or those given
# after it.  BUILD_DIR, when set, is the build directory instead of the
# preset's (the options stay the preset's).
build_preset() {
    preset=$1
    shift
    targets=""
    for t in "$@"; do targets="$targets --target $t"; done
    if [ -n "$BUILD_DIR" ]; then
        cmake -S "$root" --preset "$preset" -B "$BUILD_DIR"
        cmake --build "$BUILD_DIR" $targets
    else
        cmake -S "$root" --preset "$preset"
        (cd "$root" && cmake --build --preset "$preset" $targets)
    fi
}
