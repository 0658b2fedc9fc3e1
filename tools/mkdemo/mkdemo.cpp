// mkdemo: makes the demo the player's game shows when left alone, from the
// game's own code: a round played by the simple player of tools/bot on the
// headless library, recorded as a part of the program (graba with the
// window open) for demostracion to play.
//
//   mkdemo <out.rec>
//
// The headless clock starts at 0 and moves only as the game waits, so the
// same code makes the same demo.  A round that clears no chain, or scores
// little, is played again on from where the clock stands (other pieces),
// until one does; the simple player places the round's first PIECES, then
// drops the rest where they come, to end it.

#include "bot.h"
#include "headless.h"
#include "xzafi.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int PIECES = 28;         // placed by the simple player; then the round is ended
constexpr int LEAST_POINTS = 3000; // a demo that shows the game scoring
constexpr int ATTEMPTS = 50;

// Key codes of the keys the player presses, as both platforms give them.
struct Key {
    char car;
    int codigo;
};
constexpr Key CYCLE{'8', 17}, LEFT{'7', 16}, RIGHT{'9', 18}, DROP{' ', 65};

unsigned seen_pieces;   // pieces_spawned when the player last placed one
int placed, chains;

void press(const Key &k) {
    const int64_t now = headless::now_us();
    headless::send_event(now, {TALO_PULSA, k.car, 0, k.codigo});
    headless::send_event(now, {TALO_SUELTA, k.car, 0, k.codigo});
}

// The well as the player sees it, without the falling piece.
bot::Well well() {
    bot::Well w;
    for (int lane = 1; lane <= 6; lane++)
        for (int row = 0; row < 12; row++) {
            const int c = cu[lane + 2][row + 2];
            const bool piece = lane == x && row + 2 >= y + 1 && row + 2 <= y + 3;
            w.cell[size_t(lane)][size_t(row)] = !piece && c >= 1 && c <= 6 ? c : 0;
        }
    return w;
}

// Before each tick: a new piece is placed where the simple player would,
// by the keys a player presses, one a tick; after PIECES, dropped as it comes.
void play() {
    if (pieces_spawned == seen_pieces) return;
    seen_pieces = pieces_spawned;
    if (placed++ < PIECES) {
        const bot::Piece piece = {pi2, pi, pi1};
        const bot::Move m = bot::choose(well(), piece);
        bot::Well after = well();
        int passes = 0;
        bot::land(after, piece, m, &passes);
        if (passes > 1) chains++;
        for (int i = 0; i < m.turns; i++) press(CYCLE);
        for (int i = x; i < m.lane; i++) press(RIGHT);
        for (int i = x; i > m.lane; i--) press(LEFT);
    }
    press(DROP);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("uso: mkdemo <demo.rec>\n", stderr);
        return 2;
    }
    const std::string out = argv[1], part = out + ".parte";
    player_game = true;   // the demo is the player's game's
    memcpy(VARI, "ZAFIRUNA", 8);
    mode(13);
    SETBUFFER = 1;
    paleta();
    for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
        if (!graba(part.c_str(), RECORDED_NAME, XZAFI_VERSION)) return 1;
        seen_pieces = pieces_spawned;
        placed = chains = 0;
        demo_round(play);
        if (!grabado()) return 1;
        if (chains > 0 && pu >= LEAST_POINTS) {
            if (rename(part.c_str(), out.c_str()) != 0) {
                perror(out.c_str());
                return 1;
            }
            printf("mkdemo: %s, %d points, %d chains (round %d)\n", out.c_str(), pu, chains, attempt + 1);
            return 0;
        }
    }
    remove(part.c_str());
    fprintf(stderr, "mkdemo: no round of %d cleared a chain and scored %d\n", ATTEMPTS, LEAST_POINTS);
    return 1;
}
