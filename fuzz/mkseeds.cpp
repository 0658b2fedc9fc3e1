// mkseeds: writes the generated part of the fuzz seed corpus.
//
//   mkseeds DIR    writes DIR/pcx/*.pcx (small pictures from the PCX writer),
//                  DIR/scores/*.pun (score tables, whole, cut and too long)
//                  and DIR/replay/*.rec (recordings from the library's writer)
//
// make-corpus.sh adds the real data files and their damaged variants.

#include "files.h"
#include "pcxwrite.h"
#include "recording.h"
#include "scorefile.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using talotest::write_file;

// A picture of w x h with a pattern that makes runs and single pixels, and a
// grey-ramp palette.
bool picture(const std::string &path, int w, int h, pcx::Layout layout = {}) {
    std::vector<uint8_t> pixels(size_t(w) * size_t(h)), palette(768);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) pixels[size_t(y) * w + x] = uint8_t(x / 5 % 3 == 0 ? 200 + y % 50 : x ^ y);
    for (int i = 0; i < 768; i++) palette[i] = uint8_t(i / 3);
    return pcx::write(path, w, h, pixels.data(), palette.data(), layout);
}

// A score file of five scores with the given names.
std::vector<uint8_t> table(const int (&scores)[5], const char *const (&names)[5]) {
    scorefile::Table t;
    for (int k = 0; k < 5; k++) {
        t.scores[size_t(k)] = scores[k];
        t.set_name(k, std::string(names[k]).substr(0, 7));
    }
    return t.bytes();
}

// A recording as the game makes one: its start inputs, then rounds of play
// ticks (a clock reading, the events, a picture, a wait woken by a key or
// ended at its time), the pauses of its screens, a clock that jumps back at
// its wrap and forward, and the end unless it was killed.
bool game_recording(const std::string &path, int ticks, bool killed) {
    using recording::Record;
    recording::Writer w;
    std::string why;
    if (!w.open(path.c_str(), why)) return false;
    w.start({"xzafi", "1.0.0", 320, 200, 24});
    auto put = [&](recording::Kind kind, int64_t value = 0, int64_t waited = 0) {
        Record r;
        r.kind = kind;
        r.value = value;
        r.waited_ms = waited;
        w.put(r);
    };
    Record start;
    start.kind = recording::kData;
    for (int k = 0; k < 92; k++) start.data.push_back(uint8_t(k * 7));
    w.put(start);
    int64_t clock = 409000;   // near the wrap at 409600 cs
    uint32_t frame = 2166136261u;
    for (int t = 0; t < ticks; t++) {
        put(recording::kClock, clock % 409600);
        Record events;
        events.kind = recording::kEvents;
        events.value = t % 5 != 0;   // now and then the whole list
        if (t % 3 == 0) events.events.push_back({TALO_PULSA, "7989 "[t % 5], 0, 10 + t % 40});
        if (t % 7 == 0) events.events.push_back({TALO_SUELTA, 0, TALO_IZQUIERDA, 113});
        if (t % 11 == 0) events.events.push_back({TALO_FOCO_FUERA, 0, 0, 0});
        w.put(events);
        put(recording::kFrame, frame = frame * 16777619u ^ uint32_t(t));
        if (t % 4 == 0)
            put(recording::kWait, 1, t % 40);
        else
            put(recording::kWait);
        if (t % 50 == 0) put(recording::kUnits, 70 - t % 70, 2800);
        clock += t % 60 == 59 ? 100000 : 4 + t % 3;
    }
    put(recording::kClock, 12);   // the clock set back
    if (!killed) put(recording::kEnd);
    return w.finish();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: mkseeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    mkdir(dir.c_str(), 0777);
    mkdir((dir + "/pcx").c_str(), 0777);
    mkdir((dir + "/scores").c_str(), 0777);
    mkdir((dir + "/replay").c_str(), 0777);
    bool ok = true;
    // One pixel; an odd width (padded lines); smaller than the regions the
    // game cuts out; one row as wide as the frame buffer; a tall strip.
    ok = picture(dir + "/pcx/one-pixel.pcx", 1, 1) && ok;
    ok = picture(dir + "/pcx/odd-width.pcx", 7, 3) && ok;
    ok = picture(dir + "/pcx/small-sheet.pcx", 64, 20) && ok;
    ok = picture(dir + "/pcx/one-row.pcx", 320, 1) && ok;
    ok = picture(dir + "/pcx/tall-strip.pcx", 2, 400) && ok;
    // Other writers' layouts: odd lines without a pad byte, raw pixels.
    ok = picture(dir + "/pcx/odd-width-unpadded.pcx", 7, 3, {false, true}) && ok;
    ok = picture(dir + "/pcx/raw.pcx", 64, 20, {true, false}) && ok;
    ok = picture(dir + "/pcx/raw-odd-width-unpadded.pcx", 33, 9, {false, false}) && ok;

    const char *const names[5] = {"ANA", "BEATRIZ", "CARLOS", "DIEGO", "EVA"};
    const int sorted[5] = {500, 400, 300, 200, 100};
    const int fifth_zero[5] = {900, 50, 20, 10, 0};
    const int fifth_negative[5] = {70000, 3, 2, 1, -1};
    std::vector<uint8_t> t = table(sorted, names);
    ok = write_file(dir + "/scores/table.pun", t) && ok;
    ok = write_file(dir + "/scores/fifth-zero.pun", table(fifth_zero, names)) && ok;
    // The fifth score below 0: puntuar(0) takes a name, here "ZAFI" + Return.
    std::vector<uint8_t> entry = table(fifth_negative, names);
    for (char c : std::string("ZAFI\r")) entry.push_back(uint8_t(c));
    ok = write_file(dir + "/scores/name-entry.pun", entry) && ok;
    ok = write_file(dir + "/scores/short.pun", std::vector<uint8_t>(t.begin(), t.begin() + 7)) && ok;
    ok = write_file(dir + "/scores/scores-only.pun",
                    std::vector<uint8_t>(t.begin(), t.begin() + scorefile::kScoreBytes)) && ok;
    ok = write_file(dir + "/scores/one-byte-short.pun", std::vector<uint8_t>(t.begin(), t.end() - 1)) && ok;
    std::vector<uint8_t> oversized = t;
    oversized.insert(oversized.end(), 100, 'A');
    ok = write_file(dir + "/scores/oversized.pun", oversized) && ok;
    ok = write_file(dir + "/scores/all-ff.pun", std::vector<uint8_t>(68, 0xff)) && ok;
    ok = write_file(dir + "/scores/empty.pun", std::vector<uint8_t>{}) && ok;

    ok = game_recording(dir + "/replay/round.rec", 400, false) && ok;
    ok = game_recording(dir + "/replay/killed.rec", 60, true) && ok;
    ok = game_recording(dir + "/replay/start-only.rec", 0, false) && ok;
    if (!ok) fprintf(stderr, "mkseeds: cannot write into %s\n", dir.c_str());
    return ok ? 0 : 1;
}
