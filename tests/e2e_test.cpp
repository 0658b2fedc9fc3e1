// End to end: the game program itself, started in a directory of its own
// under this process's private Xvfb (24-bit TrueColor, or 8-bit on each
// visual class) and played through XTest from a connection of the test's
// own, as a player would.  Each test is one scenario and runs as its own
// ctest entry, since each lasts as long as the game's own pauses make it
// (screens.h).

#include "game_test.h"   // gtest before Xlib; the private server

#include "files.h"
#include "gamedriver.h"
#include "scorefile.h"
#include "screens.h"
#include "sound_capture.h"
#include "window_props.h"
#include "wm.h"
#include "xtest_keys.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <png.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace gd = gamedriver;

namespace {

std::string banner() { return "Libreria TALO \ndepth=" + std::to_string(talotest::test_depth()) + " 320x200\n"; }

using scorefile::Table;

// A name as the table holds it: eight bytes, zeros after the name.
std::string name8(const std::string &s) { return s + std::string(8 - s.size(), '\0'); }

class GameRun : public talotest::GameTest {
protected:
    // Starts the game, with copies of the data files unless told otherwise,
    // and finds its window.
    void start(bool data_files = true) { GameTest::start(XZAFI_PATH, data_files); }

    // Starts the game with its sound going to a capture file.
    void start_captured(bool data_files = true) {
        ASSERT_TRUE(capture_.made());
        env_.push_back(capture_.environment());
        start(data_files);
    }

    bool wait_for_play() {
        return wait_for([&](const gd::Snapshot &s) { return shows_play_screen(s); }, gd::kPlayShowsMs);
    }

    uint32_t colour(int n) const { return palette_(n); }
    bool text(const gd::Snapshot &s, int x, int y, const std::string &t, int ink) const {
        return gd::shows_text(s, font_, x, y, t, colour(ink), colour(0));
    }
    bool block(const gd::Snapshot &s, int x, int y, int sx, int sy, int w, int h) const {
        return gd::shows_block(s, palette_, sheet_, x, y, sx, sy, w, h);
    }

    // The score table: frame in colour 5, heading, then row i in colour i + 2
    // with the eight name cells at x 110 and the score at x 194.
    bool shows_table(const gd::Snapshot &s, const Table &t) const {
        if (s.at(20, 100) != colour(5) || s.at(300, 60) != colour(5) || s.at(150, 180) != colour(5))
            return false;
        if (!text(s, 80, 40, "MAXIMAS PUNTUACIONES", 5) || !text(s, 80, 48, std::string(20, '-'), 5))
            return false;
        for (int i = 0; i < 5; i++)
            if (!text(s, 110, 80 + 8 * i, t.name8(i), i + 2) ||
                !text(s, 194, 80 + 8 * i, std::to_string(t.scores[i]), i + 2))
                return false;
        return true;
    }

    // The fixed parts of the play screen.
    bool shows_play_screen(const gd::Snapshot &s) const {
        const bool pictures = block(s, 0, 30, 0, 0, 106, 16) && block(s, 30, 120, 113, 0, 49, 15) &&
                              block(s, 40, 140, 179, 10, 28, 22);
        const bool labels = text(s, 240, 0, "RECORD", 254) && text(s, 240, 40, "PUNTOS", 254) &&
                            text(s, 230, 66, "PROXIMO", 249) && text(s, 230, 152, "7<-(8)->9", 250) &&
                            text(s, 230, 160, " Espacio ", 250) && text(s, 230, 168, "ESC Salir", 250);
        // Well frame: 254 outside to 248 inside, open at the top.
        const bool well = s.at(109, 100) == colour(254) && s.at(115, 100) == colour(248) &&
                          s.at(219, 100) == colour(254) && s.at(212, 100) == colour(248) &&
                          s.at(160, 198) == colour(254) && s.at(160, 192) == colour(248);
        const bool preview = s.at(241, 77) == colour(247) && s.at(242, 78) == colour(246) &&
                             s.at(243, 79) == colour(245) && s.at(262, 130) == colour(247);
        return pictures && labels && well && preview;
    }

    // Taps key once: the piece must come to stand in lane.
    bool steer(KeySym key, int lane, const gd::Well &base = gd::empty_well()) {
        player_->tap(key);
        return gd::wait_until([&] { return piece(base).lane == lane; }, gd::kShowsMs);
    }

    // The piece stays in lane while it falls two rows, through ticks enough
    // to take a key that waited (reads caught between its erase and redraw,
    // which find no piece, aside).
    bool stays_in_lane(int lane) {
        gd::Piece first;
        gd::wait_until([&] { return (first = piece()).lane != 0; }, gd::kShowsMs);
        const int top = first.top;
        bool stayed = first.lane == lane;
        const bool fell = gd::wait_until(
            [&] {
                const gd::Piece p = piece();
                stayed = stayed && (p.lane == 0 || p.lane == lane);
                return !stayed || p.top >= top + 2;
            },
            gd::kShowsMs);
        return fell && stayed;
    }

    // Pushes the piece into the wall beside lane, twice, then cycles its
    // colours with 8, which the tick takes after the pushes: until the
    // cycle shows, the piece must stay in the lane and no tile may cover the
    // frame column frame_x.
    void push_into_wall(KeySym key, int lane, int frame_x, int frame_colour) {
        const gd::Piece before = piece();
        ASSERT_EQ(before.codes.size(), 3u);
        const std::vector<int> cycled = {before.codes[1], before.codes[2], before.codes[0]};
        player_->tap(key, 2);
        player_->tap(XK_8);
        bool cycled_seen = false;
        const bool held = gd::wait_until(
            [&] {
                const gd::Snapshot s = player_->grab();
                for (int y = 0; y < 192; y++)
                    if (s.at(frame_x, y) != colour(frame_colour)) {
                        ADD_FAILURE() << "frame covered at y " << y;
                        return true;
                    }
                const gd::Piece p = gd::find_piece(gd::read_well(s, palette_, sheet_), gd::empty_well());
                if (p.lane == 0) return false;   // caught between erase and redraw
                if (p.lane != lane) {
                    ADD_FAILURE() << "the piece left its lane against the wall";
                    return true;
                }
                return cycled_seen = p.codes == cycled;
            },
            gd::kShowsMs);
        EXPECT_TRUE(held && cycled_seen) << "the 8 after the pushes did not show";
    }

    // The round's score as the play screen shows it: 0 until the first
    // landing prints it.
    long score() { return std::max(0L, gd::shown_score(player_->grab(), palette_, font_)); }

    // Types text into the name entry a key at a time, each once the one
    // before it has shown (the entry draws straight into the window).
    void type_shown(const std::string &text) {
        for (char c : text) {
            const gd::Snapshot before = player_->grab();
            player_->type(std::string(1, c));
            ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return !s.same(before); })) << "'" << c << "' does not show";
        }
    }

    bool drop_until_over() { return gd::drop_until_over(*player_, palette_, sheet_, font_); }
    bool drop() { return gd::drop_piece(*player_, palette_, font_); }
    bool entry_screen(const gd::Snapshot &s) const { return gd::shows_entry(s, palette_); }

    // A pause between two screens, from the moments each came to show
    // (wait_timed): the longest it can have lasted must reach half its
    // length and the shortest stay within twice it, which tells a pause
    // that is there from one skipped or doubled however late the grabs
    // come; scripts/measure-startup.sh times the way to play.
    static void expect_pause(const Moment &from, const Moment &to, int pause_ms, const char *what) {
        EXPECT_GE(to.by - from.after, pause_ms / 2) << what << " shorter than half its length";
        EXPECT_LE(to.after - from.by, 2 * pause_ms) << what << " longer than twice its length";
    }

    talotest::SoundCapture capture_;  // where start_captured sends the game's sound
};

// A first run without a score file: the zero table, the title in its three
// steps, the play screen, the first piece moved and rotated, Escape.
TEST_F(GameRun, ScreensMovesRotationAndEscape) {
    const long long started = gd::now_ms();
    start();
    Moment table, emblem, word, logo, play;
    ASSERT_TRUE(wait_timed([&](const gd::Snapshot &s) { return shows_table(s, Table()); }, gd::kShowsMs, started,
                           table))
        << "no table of five empty names with 0 points";

    // Title: the emblem; the word PRESENTA; the logo over the word.
    ASSERT_TRUE(wait_timed(
        [&](const gd::Snapshot &s) {
            return block(s, 110, 80, 113, 0, 49, 15) && block(s, 120, 50, 179, 10, 28, 22);
        },
        gd::kTableMs + gd::kShowsMs, table.start, emblem))
        << "no emblem after the table";
    expect_pause(table, emblem, gd::kTableMs, "score table");
    ASSERT_TRUE(wait_timed([&](const gd::Snapshot &s) { return text(s, 100, 70, "PRESENTA", 251); },
                           gd::kTitleStepMs + gd::kShowsMs, emblem.start, word));
    expect_pause(emblem, word, gd::kTitleStepMs, "emblem");
    ASSERT_TRUE(wait_timed([&](const gd::Snapshot &s) { return block(s, 80, 70, 0, 0, 106, 16); },
                           gd::kTitleStepMs + gd::kShowsMs, word.start, logo));
    expect_pause(word, logo, gd::kTitleStepMs, "PRESENTA");

    ASSERT_TRUE(wait_timed([&](const gd::Snapshot &s) { return shows_play_screen(s); },
                           gd::kTitleStepMs + gd::kShowsMs, logo.start, play))
        << "no play screen after the title";
    expect_pause(logo, play, gd::kTitleStepMs, "title logo");
    {
        gd::Snapshot s = player_->grab();
        EXPECT_TRUE(text(s, 240, 8, "0", 251)) << "record score";
        EXPECT_TRUE(text(s, 240, 16, name8(""), 251)) << "record name";
    }
    // The preview is drawn just after the screen: three colour tiles.
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) {
        const auto p = gd::read_preview(s, palette_, sheet_);
        return std::all_of(p.begin(), p.end(), [](int c) { return c >= 1 && c <= 6; });
    })) << "no preview piece";

    // The first piece falls in lane 3: top 3, middle 1, bottom 2.
    ASSERT_TRUE(gd::wait_until([&] { return piece().lane == 3 && piece().codes.size() == 3; }, gd::kShowsMs))
        << "no piece in lane 3";
    EXPECT_EQ(piece().codes, (std::vector<int>{3, 1, 2}));

    // "8" moves every colour up one cell, the top one to the bottom.
    player_->tap(XK_8);
    EXPECT_TRUE(gd::wait_until([&] { return piece().codes == std::vector<int>{1, 2, 3}; }, gd::kShowsMs))
        << "the piece did not rotate to 1, 2, 3";
    EXPECT_EQ(piece().lane, 3);

    ASSERT_TRUE(steer(XK_7, 2));
    ASSERT_TRUE(steer(XK_7, 1));
    push_into_wall(XK_7, 1, 109, 254);
    for (int lane = 2; lane <= 6; lane++) ASSERT_TRUE(steer(XK_9, lane)) << "lane " << lane;
    push_into_wall(XK_9, 6, 219, 254);

    player_->tap(XK_Escape);
    EXPECT_EQ(game_->wait_exit(gd::kShowsMs), 0) << "Escape during play ends the program with status 0";
    const std::string want = banner();
    EXPECT_EQ(talotest::read_file(stdout_path()), std::vector<uint8_t>(want.begin(), want.end()));
}

// A whole round on a saved table: the record shown in play, the space key
// held until GAME OVER, the name entry, the file rewritten with the new entry
// in its place, the new table; Escape pressed then ends the next round's play.
TEST_F(GameRun, RoundToNameEntryAndSavedTable) {
    const Table seed =
        Table::of({{3000000, "UNO"}, {2000000, "DOS"}, {1000000, "TRES"}, {1, "CUATRO"}, {0, "CINCO"}});
    ASSERT_TRUE(talotest::write_file(dir_ / "zafi.pun", seed.bytes()));
    start();
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return shows_table(s, seed); }))
        << "the table does not show the saved scores";
    ASSERT_TRUE(wait_for_play());
    {
        gd::Snapshot s = player_->grab();
        EXPECT_TRUE(text(s, 240, 8, "3000000", 251)) << "record score";
        EXPECT_TRUE(text(s, 240, 16, seed.name8(0), 251)) << "record name";
    }

    ASSERT_TRUE(drop_until_over()) << "no GAME OVER within 60 s of holding space";
    // Spaces pressed on as the round ends wait through GAME OVER; the entry
    // drops them, so the name is only what is typed on it.
    ASSERT_TRUE(gd::shows_game_over(player_->grab(), palette_, font_)) << "the round ended without GAME OVER showing";
    player_->tap(XK_space, 10);
    ASSERT_TRUE(gd::shows_game_over(player_->grab(), palette_, font_)) << "the spaces did not all come during GAME OVER";

    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return entry_screen(s); }, gd::kGameOverMs + gd::kShowsMs))
        << "no name entry screen (upper band in colour 2)";
    player_->type("PRUEBA123");   // kept to its first 7 characters
    player_->tap(XK_Return);

    // The file is saved before the table is shown.
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return gd::shows_table(s, palette_); }))
        << "no table after the name";
    const std::vector<uint8_t> saved = talotest::read_file(dir_ / "zafi.pun");
    ASSERT_EQ(saved.size(), 68u);
    const Table t = Table::from(saved);
    for (int k : {0, 1, 2}) {
        EXPECT_EQ(t.scores[k], seed.scores[k]) << "entry " << k;
        EXPECT_EQ(t.name8(k), seed.name8(k)) << "entry " << k;
    }
    EXPECT_EQ(t.name8(3), name8("PRUEBA1"));
    EXPECT_GT(t.scores[3], 1);
    EXPECT_LT(t.scores[3], 1000000);
    EXPECT_EQ(t.scores[4], 1);
    EXPECT_EQ(t.name8(4), seed.name8(3));
    std::vector<std::string> files;
    for (const auto &e : fs::directory_iterator(dir_)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"topaz.fon", "zafi.pcx", "zafi.pun"}))
        << "a temporary file was left behind";
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return shows_table(s, t); }))
        << "the table does not show the saved file";

    // Escape on the table ends the game at once.
    player_->tap(XK_Escape);
    EXPECT_EQ(game_->wait_exit(gd::kShowsMs), 0) << "Escape on the table did not end the game";
}

// A tap moves the piece once.  Space held drops piece after piece: the
// one that falls after the first landing is dropped by the server's
// repeats of the key alone, and each space taken is worth 2 points.  Once
// space is released no repeat waits behind the release: a 7 pressed then
// moves the piece still falling, before it lands.
TEST_F(GameRun, HeldSpaceActsOnlyWhileHeld) {
    start();
    ASSERT_TRUE(wait_for_play());
    ASSERT_TRUE(gd::wait_until([&] { return piece().lane == 3 && piece().codes.size() == 3; }, gd::kShowsMs))
        << "no piece in lane 3";
    ASSERT_TRUE(steer(XK_7, 2));
    EXPECT_TRUE(stays_in_lane(2)) << "one tap of 7 moved the piece more than once";
    // The first piece goes to the side, where it makes no line with the
    // pieces dropped in lane 3.
    for (int lane = 3; lane <= 6; lane++) ASSERT_TRUE(steer(XK_9, lane)) << "lane " << lane;

    player_->press(XK_space);
    long first = 0, second = 0;
    ASSERT_TRUE(gd::wait_until([&] { return (first = score()) > 0; }, gd::kShowsMs)) << "no landing while space was held";
    ASSERT_TRUE(gd::wait_until([&] { return (second = score()) > first; }, gd::kShowsMs))
        << "the next piece did not land while space was held";
    // 10 for the landing, 100 for each tile cleared, and 2 for each space.
    EXPECT_NE((second - first) % 100, 10) << "no repeat of space was taken while the next piece fell";

    gd::Well base;
    ASSERT_TRUE(gd::well_under_falling_piece(*player_, palette_, sheet_, base, gd::kShowsMs))
        << "no piece falling in lane 3 while space was held";
    player_->release(XK_space);
    player_->tap(XK_7);
    EXPECT_TRUE(gd::wait_until([&] { return piece(base).lane == 2; }, gd::kShowsMs))
        << "the 7 after the release did not move the falling piece";
    ASSERT_TRUE(game_->running());
    player_->tap(XK_Escape);
    EXPECT_EQ(game_->wait_exit(gd::kShowsMs), 0);
}

// 10 000 presses of a key the game ignores, sent at once, then Escape: the
// Escape is taken before them.  Taken after them, one a tick, it would come
// 400 s later; the bound is a twentieth of that.
TEST_F(GameRun, EscapeBehindAFloodOfKeysEndsTheGame) {
    start();
    ASSERT_TRUE(wait_for_play());
    Display *d = player_->display();
    const KeyCode a = XKeysymToKeycode(d, XK_a);
    for (int i = 0; i < 10000; i++) {
        XTestFakeKeyEvent(d, a, True, CurrentTime);
        XTestFakeKeyEvent(d, a, False, CurrentTime);
        if (i % 100 == 99) XFlush(d);
    }
    XSync(d, False);
    player_->tap(XK_Escape);
    const long long sent = gd::now_ms();
    EXPECT_EQ(game_->wait_exit(20000), 0) << "the game did not end within 20 s of the Escape";
    EXPECT_LE(gd::now_ms() - sent, 20000);
}

// No data files at all: the table still comes (in the default colours), the
// game goes on through the title into play, where its first piece sounds
// (without the sheet's colours nothing of play shows), and Escape ends it.
TEST_F(GameRun, NoDataFiles) {
    start_captured(false);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return gd::shows_table(s, palette_); })) << "no table frame";
    ASSERT_TRUE(gd::play_sounds(*game_, capture_)) << "play did not come: its first piece did not sound";
    ASSERT_TRUE(player_->window_exists());
    EXPECT_NE(player_->grab().at(20, 100), colour(5)) << "the table is still shown";
    player_->tap(XK_Escape);
    EXPECT_EQ(game_->wait_exit(gd::kShowsMs), 0);
    const std::string want = banner();
    EXPECT_EQ(talotest::read_file(stdout_path()), std::vector<uint8_t>(want.begin(), want.end()));
    // Said once, at start-up: which files, and where they were looked for.
    const std::string where = fs::canonical(dir_).string();
    EXPECT_EQ(game_stderr(), "xzafi: no se encuentra \"topaz.fon\" en " + where + "\n" +
                                 "xzafi: no se encuentra \"zafi.pcx\" en " + where + "\n");
}

// The gem art the game's icons are made of: tile 3 of the sheet, transparent
// where it shows what the empty cell (tile 8) shows there; ARGB, the 6-bit
// colours widened to 8 bits.
uint32_t icon_art(const gd::Sheet &sheet, int x, int y) {
    const int c = sheet.at(32 + x, 17 + y);
    if (c == sheet.at(112 + x, 17 + y)) return 0;
    uint32_t argb = 0xff000000;
    for (int k = 0; k < 3; k++) {
        const uint32_t v = sheet.pal6[size_t(3 * c + k)];
        argb |= (v << 2 | v >> 4) << (16 - 8 * k);
    }
    return argb;
}

// Compares an icon of size x size pixels, read through pixel(x, y) as ARGB,
// with the art scaled by the largest whole factor and centred.
void expect_icon(int size, const std::function<uint32_t(int, int)> &pixel, const gd::Sheet &sheet,
                 const std::string &what) {
    const int k = size / 16, o = (size - 16 * k) / 2;
    int wrong = 0;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            const bool in = x >= o && y >= o && x < o + 16 * k && y < o + 16 * k;
            const uint32_t want = in ? icon_art(sheet, (x - o) / k, (y - o) / k) : 0;
            const uint32_t got = pixel(x, y);
            // A transparent pixel's colour does not count.
            if ((want >> 24 == 0 ? got >> 24 != 0 : got != want) && wrong++ < 5)
                ADD_FAILURE() << what << ", pixel (" << x << ", " << y << "): " << std::hex << got << ", want " << want;
        }
}

// The window's class, process and icon as the game sets them, and the icon
// theme's PNG files (mksheet --icons) made of the same art.
TEST_F(GameRun, WindowClassProcessAndIcon) {
    start();
    Display *d = player_->display();
    const Window w = player_->window();
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(d, w, &hint));
    EXPECT_STREQ(hint.res_name, "xzafi");
    EXPECT_STREQ(hint.res_class, "Zafiruna");
    XFree(hint.res_name);
    XFree(hint.res_class);
    EXPECT_EQ(talotest::cardinals(d, w, "_NET_WM_PID"), std::vector<uint32_t>{uint32_t(game_->pid())});

    std::vector<talotest::IconSquare> icon;
    ASSERT_TRUE(gd::wait_until([&] { return !(icon = talotest::icon_squares(d, w)).empty(); }, gd::kShowsMs))
        << "no _NET_WM_ICON";
    ASSERT_EQ(icon.size(), 3u);
    for (size_t i = 0; i < icon.size(); i++) {
        ASSERT_EQ(icon[i].size, 16 * int(i + 1));
        expect_icon(icon[i].size, [&](int x, int y) { return icon[i].at(x, y); }, sheet_, "window icon");
    }

    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string n = std::to_string(size), path = std::string(ICON_DIR) + "/" + n + "x" + n + "/apps/xzafi.png";
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&png, path.c_str())) << path;
        png.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(png));
        ASSERT_TRUE(png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) << path;
        ASSERT_EQ(png.width, unsigned(size));
        ASSERT_EQ(png.height, unsigned(size));
        expect_icon(size,
                    [&](int x, int y) {
                        const uint8_t *p = &rgba[(size_t(y) * size + x) * 4];
                        return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                    },
                    sheet_, path);
    }
}

// The audio thread of the library (by the name it gives itself) in the
// game's process.
bool audio_thread_in(pid_t pid) {
    std::error_code err;
    for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", err)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "talo-sonido") return true;
    }
    return false;
}

// --mute: the sound device is never opened, not at the window's opening nor
// by the effects of play.  Without it the audio thread, which opens the
// device, is there from the opening on.
TEST_F(GameRun, MuteOpensNoSoundDevice) {
    start();
    EXPECT_TRUE(gd::wait_until([&] { return audio_thread_in(game_->pid()); }, gd::kShowsMs))
        << "no audio thread without --mute";
    player_.reset();
    game_.reset();

    args_ = {"--mute"};
    start();
    const long long shown = gd::now_ms();
    ASSERT_TRUE(wait_for_play()) << "no play screen";
    // Effects 3 (the cycle), 4 (the drop) and 3 (the next piece), played
    // once the landing shows.
    player_->tap(XK_8);
    EXPECT_TRUE(drop()) << "no landing";
    EXPECT_FALSE(audio_thread_in(game_->pid())) << "an audio thread " << gd::now_ms() - shown << " ms after the window";
    EXPECT_TRUE(game_->running());
    EXPECT_EQ(game_stderr(), "");
}

// The game started after another client has filled the default colormap,
// leaving GetParam() cells free: the picture can only come near the game's
// colours, so a tile is told by the gem whose colours every one of its
// pixels comes near.
class FullColormapRun : public GameRun, public ::testing::WithParamInterface<int> {
protected:
    // The colours of the default colormap's cells, read now.
    std::vector<XColor> cells() const {
        Display *d = player_->display();
        std::vector<XColor> c(size_t(DefaultVisual(d, DefaultScreen(d))->map_entries));
        for (size_t j = 0; j < c.size(); j++) c[j].pixel = j;
        XQueryColors(d, DefaultColormap(d, DefaultScreen(d)), c.data(), int(c.size()));
        return c;
    }

    // The gem (1-6) whose image the 16 x 16 tile at window (x, y) shows with
    // every component within near of the sheet's colours; 0 for none, or for
    // more than one.
    int near_gem(const gd::Snapshot &s, const std::vector<XColor> &c, int x, int y) const {
        constexpr long kNear = 0x2200;   // the other client's 5-level cube
        int found = 0;
        for (int code = 1; code <= 6; code++) {
            bool near = true;
            for (int i = 0; i < 256 && near; i++) {
                const uint32_t pixel = s.at(x + i % 16, y + i / 16);
                const uint8_t *want = palette_.rgb6(sheet_.at(16 * (code - 1) + i % 16, 17 + i / 16));
                if (pixel >= c.size()) return 0;
                const XColor &shown = c[pixel];
                near = labs(long(want[0] << 10) - shown.red) <= kNear && labs(long(want[1] << 10) - shown.green) <= kNear &&
                       labs(long(want[2] << 10) - shown.blue) <= kNear;
            }
            if (near) {
                if (found) return 0;
                found = code;
            }
        }
        return found;
    }
};

// The first piece, 3, 1, 2 from the top, falls in lane 3 under a preview of
// three gems, each told apart in colours near its own.
TEST_P(FullColormapRun, PieceAndPreviewKeepNearDistinctColours) {
    const talotest::ColormapFiller filler(GetParam());
    start();
    std::array<int, 3> preview{};
    std::vector<int> lane;
    const bool seen = wait_for(
        [&](const gd::Snapshot &s) {
            const std::vector<XColor> c = cells();
            for (int i = 0; i < 3; i++) preview[i] = near_gem(s, c, 244, 80 + 16 * i);
            lane.clear();
            for (int row = 0; row < 12; row++)
                if (const int code = near_gem(s, c, 148, 16 * row)) lane.push_back(code);
            const bool piece = lane == std::vector<int>{3, 1, 2} || lane == std::vector<int>{1, 2};
            return piece && std::all_of(preview.begin(), preview.end(), [](int g) { return g != 0; });
        },
        gd::kPlayShowsMs);
    std::string shown;
    for (int g : lane) shown += std::to_string(g) + " ";
    EXPECT_TRUE(seen) << "lane 3 shows the gems " << shown << "and the preview " << preview[0] << " "
                      << preview[1] << " " << preview[2] << " (0: no single near gem) with "
                      << filler.cells_taken() << " cells taken by the other client";
    player_->tap(XK_Escape);
    EXPECT_EQ(game_->wait_exit(gd::kShowsMs), 0);
}

INSTANTIATE_TEST_SUITE_P(Free, FullColormapRun, ::testing::Values(0, 10),
                         [](const auto &info) { return "free" + std::to_string(info.param); });

// "PAUSA" over the middle of the well, in colour 251.
// Under a window manager (twm, on a server without backing store, so covered
// pixels are lost), the window is covered whole and iconified on every
// screen: the score table, the title, play and the name entry with a name
// half typed.  Each time it must show what it showed before as soon as the
// server has uncovered or mapped it, though the game reads no events in its
// pauses and draws the name entry straight into the window: the server
// repaints it from the window's picture by itself.
class Repaint : public GameRun, public ::testing::WithParamInterface<int> {
protected:
    // Covers the window whole, then iconifies it, and each time expects it
    // whole again at the first look after.  whole tells an undamaged picture
    // of the screen: a try that finds the picture changed into another whole
    // one (the next screen, should a pause end meanwhile) is made again.
    // With moving_x, the 16 pixel wide column there may change (the falling
    // piece) while every other pixel stays.
    void expect_whole_again(const char *screen, const std::function<bool(const gd::Snapshot &)> &whole,
                            int moving_x = -1) {
        Display *d = player_->display();
        const Window w = player_->window();
        const struct {
            const char *what;
            std::function<bool()> hide_and_show;
        } moves[] = {
            {"covered",
             [&] {
                 const int n = player_->grab().scale();
                 talotest::remove_cover(d, talotest::cover_window(d, w, 0, 0, 320 * n, 200 * n,
                                                                  WhitePixel(d, DefaultScreen(d))));
                 return true;
             }},
            {"iconified", [&] { return talotest::iconify(d, w) && talotest::deiconify(d, w); }},
        };
        for (const auto &m : moves) {
            SCOPED_TRACE(std::string(screen) + ", " + m.what);
            bool again = false;
            for (int k = 0; k < 3 && !again; k++) {
                gd::Snapshot before;
                ASSERT_TRUE(gd::wait_until([&] { return whole(before = player_->grab()); }, gd::kShowsMs))
                    << "the screen is not whole before";
                ASSERT_TRUE(m.hide_and_show());
                const gd::Snapshot after = player_->grab();
                again = after.same(before) || (moving_x >= 0 && after.same_except(before, moving_x, 0, 16, 200));
                ASSERT_TRUE(again || whole(after)) << "not whole again";
            }
            EXPECT_TRUE(again) << "the screen changed by itself at every try";
        }
        player_->focus();
    }
};

TEST_P(Repaint, EveryScreenIsWholeAgainAfterCoverAndIconify) {
    const int n = GetParam();
    xvfb::Server server(24, {"-bs"}, "1280x1024");
    ASSERT_TRUE(server.ok());
    talotest::WindowManager wm(server.display());
    ASSERT_TRUE(wm.ok()) << "twm did not start";
    display_ = server.display();
    args_ = {"--scale", std::to_string(n)};
    start();
    // Each screen, or the one after it should its pause end meanwhile.
    const auto table = [&](const gd::Snapshot &s) {
        return shows_table(s, Table()) || (block(s, 110, 80, 113, 0, 49, 15) && block(s, 120, 50, 179, 10, 28, 22));
    };
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return shows_table(s, Table()); }));
    expect_whole_again("score table", table);
    const auto title = [&](const gd::Snapshot &s) {
        return text(s, 100, 70, "PRESENTA", 251) || block(s, 80, 70, 0, 0, 106, 16) || shows_play_screen(s);
    };
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return text(s, 100, 70, "PRESENTA", 251); },
                         gd::kTableMs + gd::kTitleStepMs + gd::kShowsMs));
    expect_whole_again("title", title);
    ASSERT_TRUE(wait_for_play());
    {
        const gd::Snapshot s = player_->grab();
        EXPECT_EQ(s.scale(), n);
        EXPECT_TRUE(s.squares_exact()) << "a logical pixel is not an exact square";
    }
    // The play screen paused, so that nothing in it moves and iconifying it
    // (which pauses a round) changes nothing: a tile in every cell of the
    // well but those under "PAUSA".
    player_->tap(XK_p);
    const auto play = [&](const gd::Snapshot &s) {
        const gd::Well well = gd::read_well(s, palette_, sheet_);
        for (int lane = 1; lane <= 6; lane++)
            for (int row = 0; row < 12; row++)
                if (well.cell[size_t(lane)][size_t(row)] == 0 && !(lane >= 2 && lane <= 5 && row >= 5 && row <= 6))
                    return false;
        return shows_play_screen(s) && gd::shows_pause(s, palette_, font_);
    };
    ASSERT_TRUE(wait_for(play)) << "the round did not pause";
    expect_whole_again("play", play);
    player_->tap(XK_p);
    ASSERT_TRUE(drop_until_over());
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return entry_screen(s); }, gd::kGameOverMs + gd::kShowsMs));
    // The prompt and two letters, drawn in direct mode.
    player_->tap(XK_BackSpace, 10);
    type_shown("AB");
    gd::Snapshot typed = player_->grab();
    expect_whole_again("name entry", [&](const gd::Snapshot &s) { return s.same(typed); });
    player_->tap(XK_Return);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return gd::shows_table(s, palette_); }));
    player_.reset();
    game_.reset();
}

INSTANTIATE_TEST_SUITE_P(Scales, Repaint, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int> &i) { return "x" + std::to_string(i.param); });

// ---- Pause, arrow and keypad keys, sound switch, close requests ----------------


// A tap of ks with Shift held.
void tap_shifted(gd::Player &player, KeySym ks) {
    player.press(XK_Shift_L);
    player.tap(ks);
    player.release(XK_Shift_L);
}

// P pauses; for 3 s the piece holds where it was and keys (moves, rotation,
// drops) are dropped; P resumes with the well as it was, and the piece's
// next step comes within a gravity interval, the time it had left, not
// after the pause's length again.  Then the Pause key and Shift+P, and
// Escape in a pause ends the game.
TEST_F(GameRun, PauseHoldsThePieceDropsKeysAndResumes) {
    start();
    ASSERT_TRUE(wait_for_play());
    ASSERT_TRUE(gd::wait_until([&] { return piece().lane == 3 && piece().top >= 1; }, gd::kShowsMs))
        << "no falling piece";
    // In lane 1 the piece lies clear of the text.
    ASSERT_TRUE(steer(XK_7, 2));
    ASSERT_TRUE(steer(XK_7, 1));

    const struct {
        KeySym pause, resume;
        bool shift_pause, shift_resume;
    } pauses[] = {{XK_p, XK_p, false, false}, {XK_Pause, XK_p, false, true}, {XK_p, XK_Pause, true, false}};
    for (const auto &c : pauses) {
        SCOPED_TRACE("pause " + std::string(XKeysymToString(c.pause)) + " resume " + XKeysymToString(c.resume));
        c.shift_pause ? tap_shifted(*player_, c.pause) : player_->tap(c.pause);
        ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return gd::shows_pause(s, palette_, font_); })) << "no PAUSA";
        const gd::Well held = gd::read_well(player_->grab(), palette_, sheet_);
        // The well without the piece, as the text over lanes 2 to 5 shows it.
        gd::Well paused_base = gd::empty_well();
        for (int lane = 2; lane <= 5; lane++)
            for (int row = 5; row <= 6; row++) paused_base.cell[lane][row] = held.cell[lane][row];
        const gd::Piece before = gd::find_piece(held, paused_base);
        ASSERT_EQ(before.lane, 1);
        const long long paused = gd::now_ms();
        for (KeySym k : {XK_7, XK_9, XK_8, XK_space, XK_Left, XK_Down, XK_a}) player_->tap(k);
        while (gd::now_ms() - paused < 3000) {
            EXPECT_TRUE(gd::read_well(player_->grab(), palette_, sheet_) == held) << "the well changed in the pause";
            usleep(100000);
        }
        const long long resume_sent = gd::now_ms();
        c.shift_resume ? tap_shifted(*player_, c.resume) : player_->tap(c.resume);
        gd::Snapshot resumed_shot;
        ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return !gd::shows_pause(s, palette_, font_); }, gd::kShowsMs,
                             &resumed_shot))
            << "PAUSA stays";
        // The well comes back whole: every cell a tile, the piece where it was
        // (or its next step down, or one more on a machine slow to look).
        const gd::Well back = gd::read_well(resumed_shot, palette_, sheet_);
        for (int lane = 1; lane <= 6; lane++)
            for (int row = 0; row < 12; row++) EXPECT_NE(back.cell[lane][row], 0) << lane << ", " << row;
        const gd::Piece after = gd::find_piece(back, gd::empty_well());
        EXPECT_EQ(after.lane, before.lane) << "a key moved the piece after the pause";
        EXPECT_EQ(after.codes, before.codes) << "a key rotated the piece after the pause";
        EXPECT_GE(after.top, before.top);
        EXPECT_LE(after.top, before.top + 2) << "the piece fell in the pause";
        // It falls on: the next step within one interval (0.6 s) of the
        // resume key.  The earliest the grabs leave it (after the last one
        // that did not show it) must be within 0.6 s and 1.6 s for the game
        // on a busy machine: less than the 3 s a step kept waiting for the
        // pause's length again would add.
        Moment step;
        ASSERT_TRUE(wait_timed([&](const gd::Snapshot &s) { return piece_in(s).top > before.top; }, gd::kShowsMs,
                               resume_sent, step))
            << "the piece does not fall on";
        EXPECT_LE(step.after - resume_sent, 600 + 1600) << "the step came later than the time it had left";
        EXPECT_TRUE(game_->running());
    }

    player_->tap(XK_p);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return gd::shows_pause(s, palette_, font_); }));
    player_->tap(XK_Escape);
    EXPECT_EQ(game_->wait_exit(gd::kShowsMs), 0) << "Escape in a pause ends the game with status 0";
}

// The arrows and the keypad with Num Lock off and on act as 7, 9, 8 and
// space: each key moves, cycles or drops the first pieces.  Before a drop
// the piece is steered to lane 1 or 6 by turns, so that the landed pieces
// make no line through the spawn lane and each new piece falls in empty
// lanes with room to move.
TEST_F(GameRun, ArrowAndKeypadKeysMoveThePiece) {
    start();
    ASSERT_TRUE(wait_for_play());
    enum Act { LEFT, RIGHT, CYCLE, DROP };
    const struct {
        KeySym key;   // as the keyboard names it with Num Lock off
        bool num_lock;
        Act act;
    } keys[] = {
        {XK_KP_Home, false, LEFT}, {XK_KP_Prior, false, RIGHT}, {XK_KP_Up, false, CYCLE},
        {XK_KP_Left, false, LEFT}, {XK_KP_Right, false, RIGHT}, {XK_KP_Down, false, DROP},
        {XK_Left, false, LEFT},    {XK_Right, false, RIGHT},    {XK_Up, false, CYCLE},
        {XK_Down, false, DROP},    {XK_KP_Home, true, LEFT},     {XK_KP_Prior, true, RIGHT},
        {XK_KP_Up, true, CYCLE},   {XK_Left, true, LEFT},        {XK_Down, true, DROP},
    };
    Display *d = player_->display();
    // The well without the falling piece; the first piece is 3, 1, 2 from the top.
    gd::Well base;
    ASSERT_TRUE(gd::well_under_falling_piece(*player_, palette_, sheet_, base, gd::kShowsMs, {3, 1, 2}))
        << "no first piece falling";
    // The falling piece with all three tiles in the window.
    const auto falling = [&] {
        gd::Piece p;
        gd::wait_until([&] { return (p = piece(base)).codes.size() == 3; }, gd::kShowsMs);
        return p;
    };
    int drops = 0;
    for (const auto &k : keys) {
        SCOPED_TRACE(std::string(XKeysymToString(k.key)) + (k.num_lock ? " with Num Lock on" : " with Num Lock off"));
        ASSERT_TRUE(xtest::set_num_lock(d, k.num_lock)) << "Num Lock not set";
        gd::Piece p = falling();
        ASSERT_EQ(p.codes.size(), 3u) << "no piece";
        if (k.act == DROP) {
            for (const int side = drops++ % 2 ? 6 : 1; p.lane != side; p = falling()) {
                ASSERT_TRUE(steer(p.lane < side ? XK_9 : XK_7, p.lane < side ? p.lane + 1 : p.lane - 1, base));
            }
        }
        const std::array<int, 3> next = gd::read_preview(player_->grab(), palette_, sheet_);
        const long points = score();
        player_->tap(k.key);
        switch (k.act) {
        case LEFT:
        case RIGHT: {
            const int lane = p.lane + (k.act == LEFT ? -1 : 1);
            EXPECT_TRUE(gd::wait_until([&] { return piece(base).lane == lane; }, gd::kShowsMs))
                << "not moved to lane " << lane;
            break;
        }
        case CYCLE: {
            const std::vector<int> want = {p.codes[1], p.codes[2], p.codes[0]};
            EXPECT_TRUE(gd::wait_until([&] { return piece(base).codes == want; }, gd::kShowsMs)) << "not cycled";
            break;
        }
        case DROP:
            // The landing, its clearing if any, then the next piece falling.
            ASSERT_TRUE(gd::well_under_falling_piece(*player_, palette_, sheet_, base, gd::kShowsMs,
                                                     {next.begin(), next.end()}))
                << "no landing and next piece";
            // 10 for the landing, 100 for each tile cleared, 2 for the drop.
            EXPECT_EQ((score() - points) % 100, 12) << "the key landed the piece without dropping it";
            break;
        }
    }
    ASSERT_TRUE(xtest::set_num_lock(d, false)) << "Num Lock not set";
    player_->tap(XK_Escape);
    EXPECT_EQ(game_->wait_exit(gd::kShowsMs), 0);
}

// M switches the sound off and on during play: with it off a drop's effects
// send no sound to the device, with it on again they do.
TEST_F(GameRun, MSwitchesTheSoundOffAndOn) {
    start_captured();
    ASSERT_TRUE(wait_for_play());
    // Until the falling piece steps down a row with no new sound: the
    // effects run in the game's loop before it falls on, so those of the
    // last landing and its clearing have reached the capture.  The window
    // is the game's own step, which a busy machine stretches with the rest.
    const auto quiet = [&] {
        for (int i = 0; i < 8; i++) {
            const size_t last = capture_.sounding_samples();
            gd::Well base;
            gd::well_under_falling_piece(*player_, palette_, sheet_, base, gd::kShowsMs);
            if (capture_.sounding_samples() == last) return;
        }
    };
    // The sound of one drop, counted once its landing shows and its effects
    // are over; each drop in a lane of its own, so that the well does not
    // fill.
    int drops = 0;
    const auto sound_of_a_drop = [&] {
        static const int kShift[] = {0, -2, 2, -1, 3};
        quiet();
        const size_t before = capture_.sounding_samples();
        const int shift = kShift[drops++ % 5];
        player_->tap(shift < 0 ? XK_7 : XK_9, abs(shift));
        EXPECT_TRUE(drop()) << "no landing";
        quiet();
        return capture_.sounding_samples() - before;
    };
    EXPECT_GT(sound_of_a_drop(), 0u) << "no sound at the start";
    for (KeySym m : {XK_m, XK_M}) {
        m == XK_M ? tap_shifted(*player_, XK_m) : player_->tap(m);
        EXPECT_EQ(sound_of_a_drop(), 0u) << "sound after " << XKeysymToString(m) << " switched it off";
        player_->tap(XK_m);
        EXPECT_GT(sound_of_a_drop(), 0u) << "no sound after m switched it on";
    }
    player_->tap(XK_Escape);
    EXPECT_EQ(game_->wait_exit(gd::kShowsMs), 0);
}

// Under a window manager: the focus going to the desktop (the root window)
// pauses the round, and so does iconifying the window; the piece holds, and once the
// window has the focus again any key resumes.
TEST_F(GameRun, FocusLossAndIconifyPauseUnderAWindowManager) {
    xvfb::Server server(24, {}, "1024x768");
    ASSERT_TRUE(server.ok());
    talotest::WindowManager wm(server.display());
    ASSERT_TRUE(wm.ok()) << "twm did not start";
    display_ = server.display();
    start();
    Display *d = player_->display();
    const Window w = player_->window();
    ASSERT_TRUE(wait_for_play());
    ASSERT_TRUE(gd::wait_until([&] { return piece().lane == 3 && piece().top >= 1; }, gd::kShowsMs))
        << "no falling piece";

    const auto paused = [&](const gd::Snapshot &s) { return gd::shows_pause(s, palette_, font_); };
    for (const char *how : {"focus", "iconify"}) {
        SCOPED_TRACE(how);
        if (how[0] == 'f') {
            XSetInputFocus(d, DefaultRootWindow(d), RevertToPointerRoot, CurrentTime);
            XSync(d, False);
            ASSERT_TRUE(wait_for(paused)) << "no PAUSA";
        } else {
            // The game must take the unmapping before the window is mapped
            // again (an unmap with the map waiting behind it is no pause):
            // each try keeps the window iconified longer.
            bool shown = false;
            for (int ms : {300, 1000, 3000}) {
                ASSERT_TRUE(talotest::iconify(d, w));
                usleep(useconds_t(ms) * 1000);
                ASSERT_TRUE(talotest::deiconify(d, w));
                if ((shown = wait_for(paused))) break;
            }
            ASSERT_TRUE(shown) << "no PAUSA";
        }
        const gd::Well held = gd::read_well(player_->grab(), palette_, sheet_);
        usleep(1500000);
        EXPECT_TRUE(gd::read_well(player_->grab(), palette_, sheet_) == held) << "the piece moved in the pause";
        // The focus comes back before the key: the server queues its
        // FocusIn ahead of the press.
        player_->focus();
        player_->tap(XK_a);
        EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return !paused(s); }))
            << "a key after the focus came back did not resume";
        EXPECT_TRUE(gd::wait_until([&] { return !(gd::read_well(player_->grab(), palette_, sheet_) == held); },
                                   gd::kShowsMs))
            << "the piece does not fall on";
    }
    player_->tap(XK_Escape);
    EXPECT_EQ(game_->wait_exit(gd::kShowsMs), 0);
    player_.reset();
    game_.reset();
}

// A request to close the window, on each screen: by the client message a
// window manager sends (WM_DELETE_WINDOW in WM_PROTOCOLS), or by twm's own
// f.delete (bound to F12 in the test's twm).  The game ends with status 0,
// on the table and title at the latest when their pause ends; in the name
// entry the name typed so far is saved with the score.
struct CloseCase {
    const char *name;
    const char *screen;   // table, title, play, pause, entry
    bool wm;
};

class CloseRequest : public GameRun, public ::testing::WithParamInterface<CloseCase> {
protected:
    void ask_to_close() {
        if (GetParam().wm)
            player_->tap(XK_F12);
        else
            talotest::send_close_request(player_->display(), player_->window());
    }
};

TEST_P(CloseRequest, EndsTheGameWithStatus0) {
    const CloseCase &c = GetParam();
    std::unique_ptr<xvfb::Server> server;
    std::unique_ptr<talotest::WindowManager> wm;
    if (c.wm) {
        server = std::make_unique<xvfb::Server>(24, std::vector<std::string>{}, "1024x768");
        ASSERT_TRUE(server->ok());
        wm = std::make_unique<talotest::WindowManager>(server->display());
        ASSERT_TRUE(wm->ok()) << "twm did not start";
        display_ = server->display();
    }
    const std::string screen = c.screen;
    // A fifth score below 0: the first table asks for a name.
    const Table seed = Table::of({{500, "UNO"}, {400, "DOS"}, {300, "TRES"}, {200, "CUATRO"}, {-1, "CINCO"}});
    if (screen == "entry") {
        ASSERT_TRUE(talotest::write_file(dir_ / "zafi.pun", seed.bytes()));
    }
    start();
    Atom *protocols = nullptr;
    int n = 0;
    ASSERT_TRUE(gd::wait_until(
        [&] {
            if (protocols) XFree(protocols);
            protocols = nullptr;
            return XGetWMProtocols(player_->display(), player_->window(), &protocols, &n) && n == 1;
        },
        gd::kShowsMs));
    EXPECT_EQ(protocols[0], XInternAtom(player_->display(), "WM_DELETE_WINDOW", False));
    XFree(protocols);

    int pause_left = 0;   // the longest the screen's pause may still run
    if (screen == "table") {
        ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return shows_table(s, Table()); }));
        pause_left = gd::kTableMs;
    } else if (screen == "title") {
        ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return text(s, 100, 70, "PRESENTA", 251); },
                             gd::kTableMs + gd::kTitleStepMs + gd::kShowsMs));
        pause_left = gd::kTitleStepMs;
    } else if (screen == "entry") {
        ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return entry_screen(s); }));
        type_shown("AB");
    } else {
        ASSERT_TRUE(wait_for_play());
        if (screen == "pause") {
            player_->tap(XK_p);
            ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return gd::shows_pause(s, palette_, font_); }));
        }
    }
    // A close taken a screen late would come a title step (1.6 s) later.
    // Judged by the last look that found the game running, which a slow
    // look does not move later.
    constexpr int kLateMs = 1400;
    const long long asked = gd::now_ms();
    ask_to_close();
    long long running = asked;   // the start of the last look that found the game running
    gd::wait_until(
        [&] {
            const long long look = gd::now_ms();
            if (!game_->running()) return true;
            running = look;
            return false;
        },
        gd::kShowsMs, 5);
    EXPECT_EQ(game_->wait_exit(0), 0) << "the game did not end with status 0";
    EXPECT_LE(running - asked, pause_left + kLateMs) << "the game ran on " << running - asked << " ms";
    const std::string want = banner();
    EXPECT_EQ(talotest::read_file(stdout_path()), std::vector<uint8_t>(want.begin(), want.end()));
    if (screen == "entry") {
        const Table t = Table::from(talotest::read_file(dir_ / "zafi.pun"));
        EXPECT_EQ(t.scores[4], 0) << "the score entered";
        EXPECT_EQ(t.name8(4), name8("AB")) << "the name typed so far";
        EXPECT_EQ(t.name8(3), seed.name8(3));
    }
    player_.reset();
    game_.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Screens, CloseRequest,
    ::testing::Values(CloseCase{"table", "table", false}, CloseCase{"title", "title", false},
                      CloseCase{"play", "play", false}, CloseCase{"pause", "pause", false},
                      CloseCase{"entry", "entry", false}, CloseCase{"table_twm", "table", true},
                      CloseCase{"title_twm", "title", true}, CloseCase{"play_twm", "play", true},
                      CloseCase{"pause_twm", "pause", true}, CloseCase{"entry_twm", "entry", true}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
