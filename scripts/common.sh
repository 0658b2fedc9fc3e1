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
# preset's (the options stay the preset's).  Its variables start with
# common_, so that it changes none of the calling script's.
build_preset() {
    common_preset=$1
    shift
    common_targets=""
    for common_t in "$@"; do common_targets="$common_targets --target $common_t"; done
    if [ -n "$BUILD_DIR" ]; then
        cmake -S "$root" --preset "$common_preset" -B "$BUILD_DIR"
        cmake --build "$BUILD_DIR" $common_targets
    else
        cmake -S "$root" --preset "$common_preset"
        (cd "$root" && cmake --build --preset "$common_preset" $common_targets)
    fi
}
