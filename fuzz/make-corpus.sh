#!/bin/sh
# Writes the seed corpus of the fuzz targets from the project's own data
# files and tools: the graphics sheet, the font, score tables and recordings
# (mkseeds), each also truncated, oversized and with damaged headers.
# Usage: fuzz/make-corpus.sh BUILD_DIR OUT_DIR
#   BUILD_DIR  a build with run/zafi.pcx, run/topaz.fon and fuzz/mkseeds
#   OUT_DIR    gets pcx/, font/, scores/ and replay/ (emptied first)
set -e
build=$1
out=$2
if [ -z "$build" ] || [ -z "$out" ]; then
    echo "usage: $0 BUILD_DIR OUT_DIR" >&2
    exit 2
fi
sheet=$build/run/zafi.pcx
font=$build/run/topaz.fon
for f in "$sheet" "$font" "$build/fuzz/mkseeds"; do
    [ -e "$f" ] || { echo "$0: $f is missing; build first" >&2; exit 1; }
done
rm -rf "$out/pcx" "$out/font" "$out/scores" "$out/replay"
mkdir -p "$out"
"$build/fuzz/mkseeds" "$out"
mkdir -p "$out/font"

# put16 FILE OFFSET VALUE: a little-endian 16-bit value into FILE at OFFSET.
put16() {
    lo=$(printf '%03o' $(($3 & 255)))
    hi=$(printf '%03o' $(($3 >> 8 & 255)))
    printf "\\$lo\\$hi" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# bytes N VALUE: N bytes of one value (octal escape).
bytes() { head -c "$1" /dev/zero | tr '\000' "$2"; }

p=$out/pcx
size=$(wc -c <"$sheet")
cp "$sheet" "$p/sheet.pcx"
head -c 100 "$sheet" >"$p/sheet-header-cut.pcx"        # not even a whole header
head -c 767 "$sheet" >"$p/sheet-shorter-than-palette.pcx"
head -c $((size / 2)) "$sheet" >"$p/sheet-half.pcx"      # pixels cut, palette taken from them
head -c $((size - 100)) "$sheet" >"$p/sheet-palette-cut.pcx"
{ cat "$sheet"; bytes 1000 '\377'; } >"$p/sheet-trailing-bytes.pcx"
cp "$sheet" "$p/sheet-too-wide.pcx"; put16 "$p/sheet-too-wide.pcx" 8 65535   # width 65536
cp "$sheet" "$p/sheet-too-tall.pcx"; put16 "$p/sheet-too-tall.pcx" 10 65535  # height 65536
cp "$sheet" "$p/sheet-declares-more.pcx"                                      # 1024 x 1024, data runs out
put16 "$p/sheet-declares-more.pcx" 8 1023; put16 "$p/sheet-declares-more.pcx" 10 1023
cp "$sheet" "$p/sheet-declares-less.pcx"                                      # 48 x 10 of the sheet's data
put16 "$p/sheet-declares-less.pcx" 8 47; put16 "$p/sheet-declares-less.pcx" 10 9
cp "$sheet" "$p/sheet-odd-width.pcx"; put16 "$p/sheet-odd-width.pcx" 8 318      # 319 wide, read as 320

f=$out/font
cp "$font" "$f/topaz.fon"
{ printf 'S%9s' ''; cat "$font"; } >"$f/topaz-header.fon"
head -c 5 "$font" >"$f/five-bytes.fon"
head -c 1000 "$font" >"$f/half.fon"
{ printf 'S%9s' ''; head -c 100 "$font"; } >"$f/header-then-cut.fon"
{ cat "$font"; bytes 10 '\001'; printf '\002\367\016'; } >"$f/scaled-2x4.fon"   # PAPER 2, INK 247, scale 3 x 4
{ cat "$font"; bytes 10 '\000'; printf 'MAXIMAS PUNTUACIONES'; } >"$f/with-text.fon"
bytes 2040 '\377' >"$f/all-set.fon"


r=$out/replay
round=$r/round.rec
head -c 40 "$round" >"$r/header-cut.rec"                          # in the second line
head -c 500 "$round" >"$r/stream-cut.rec"                         # in the middle of a record
sed '1s/ 1$/ 2/' "$round" >"$r/newer.rec"                          # a newer format
sed '2s/xzafi/otro/' "$round" >"$r/other-program.rec"
sed '3s/320x200/0x0/' "$round" >"$r/no-frame-buffer.rec"
{ head -c 300 "$round"; printf '\112'; tail -c +301 "$round"; } >"$r/unknown-tag.rec"  # tag 0x4a
