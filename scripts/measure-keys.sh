#!/bin/sh
# What a player feels of the keys, through the real X input path
# (drivers/keylatency, one private Xvfb a run, the runs one after another),
# timed from an XTest press to the window's damage report after which its
# pixels show the key's effect:
#   - key to screen: a 7 or 9 pressed at a random moment of the game's tick
#     while a piece falls, until the window shows the piece in its new lane;
#     at scale 1 and 3, under twm, and on an 8-bit screen;
#   - the fast drop: space pressed over a falling piece, until the window
#     shows it a row lower;
#   - keys in gravity ticks: 7 and 9 pressed while a piece drops fast after a
#     space, when most ticks make a gravity step;
#   - the reference client (drivers/keyref), a plain Xlib window that moves a
#     block at once on 7 and 9: the floor of the method;
#   - the player's game (zafiruna, laid out as installed): P and M pressed
#     during a clearing's flash, which the simple player of tools/bot
#     makes, until "PAUSA" or the mute sign shows, and P on the score table
#     until "PAUSA" shows there.
# A press whose effect does not show within a second (300 ms while dropping
# fast) counts as lost.
# Usage: scripts/measure-keys.sh [samples, default 200] [game directory] [zafiruna]
#   The game directory holds xzafi, topaz.fon and zafi.pcx (default: this
#   tree's Release build), so that another build of the game is measured the
#   same way; zafiruna is the player's game to measure (default: the build's).
set -e
. "$(dirname "$0")/measure-common.sh"
# The game's sound effects go to a device that drops them.
export ALSA_CONFIG_PATH="$root/support/alsa-null.conf"
samples=${1:-200}
build_tools keylatency keyref zafiruna
game=$(cd "${2:-$build/run}" && pwd)
zafiruna=${3:-$build/game/zafiruna}
# A run that gets no figures (a game whose screen the driver cannot read)
# says so and the others go on.
run() { "$build/drivers/keylatency" "$game/xzafi" "$game" "$@" || echo "$* : no figures"; }

echo "Game: $game/xzafi; $samples presses a run (the fast drop: $((samples / 4)))"
echo "Key to screen (7 or 9):"
run move "$samples"
run move "$samples" --scale 3
run move "$samples" --wm
run move "$samples" --depth 8
echo "Space to the first row of the fast drop:"
run drop $((samples / 4))
echo "7 and 9 while the piece drops fast:"
run fast "$samples"
echo "The reference client, 7 and 9:"
"$build/drivers/keylatency" "$build/drivers/keyref" "$game" ref "$samples"
echo "The player's game ($zafiruna): P and M during a flash, P on the table ($((samples / 10)) each):"
for mode in flash-p flash-m table-p; do
    "$build/drivers/keylatency" "$zafiruna" "$game" $mode $((samples / 10)) --installed || echo "$mode : no figures"
done
