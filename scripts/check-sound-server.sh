#!/bin/sh
# Plays the game's effects through a PipeWire server of its own (a null sink,
# recorded from its monitor) by the server's ALSA plugin and by its
# PulseAudio layer, and checks the recording: no gaps, each step's pitch
# within 2 %, each step heard on time against its effect's first tone,
# silence after Sbeep(0), and no processor time while nothing sounds.
# Needs pipewire, pipewire-bin, wireplumber, pipewire-alsa, pipewire-pulse
# and dbus-daemon (not in setup-deps.sh: pipewire-alsa replaces PulseAudio,
# which a player's desktop may use).  Run it on an otherwise idle machine.
# Usage: scripts/check-sound-server.sh [runs, default 1]
set -e
. "$(dirname "$0")/common.sh"
runs=${1:-1}
install_packages test
build_preset test sound_test >/dev/null
cd "$root/build"
log="$root/build/sound-server.log"
status=0
TALO_SOUND_SERVER=1 ctest -L pipewire -V --repeat-until-fail "$runs" >"$log" 2>&1 || status=1
grep -E "steps heard|Passed|Failed|Skipped|SKIPPED|Failure|tests passed" "$log" || true
[ $status -eq 0 ] || echo "failed; the whole output is in $log"
exit $status
