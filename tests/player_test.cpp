// The player's game's own screens, end to end: zafiruna laid out as it is
// installed, played through XTest.  The help after the title; the mute sign
// on every screen while the sound is off; the end of a round (the score and
// its place at the name entry, the new row highlighted, empty rows blank).
// Each case is one ctest entry.

#include "game_test.h"   // gtest before Xlib

#include "files.h"
#include "pad_stream.h"
#include "scorefile.h"

#include <X11/keysym.h>

#include <filesystem>
#include <string>
#include <vector>

namespace gd = gamedriver;
using scorefile::Table;

namespace {

constexpr gd::Build kPlayer = gd::Build::kPlayer;

class Player : public talotest::InstalledGameTest {
protected:
    void SetUp() override {
        InstalledGameTest::SetUp();
        lay_out(ZAFIRUNA_PATH);
    }

    bool text(const gd::Snapshot &s, int x, int y, const std::string &t, int ink, int paper = 0) const {
        return gd::shows_text(s, font_, x, y, t, palette_(ink), palette_(paper));
    }
    // A text centred on the screen's middle, as the help's heading.
    bool centred(const gd::Snapshot &s, int y, const std::string &t, int ink) const {
        return text(s, 160 - 4 * int(t.size()), y, t, ink);
    }
    bool sign(const gd::Snapshot &s, bool shown) const { return gd::shows_mute_sign(s, palette_, font_, shown); }
};

// ---- The help ---------------------------------------------------------------------

// After the title's three pictures, left alone: the help, in the game's
// language, with the keys of play (the usual ones), of the table and the
// title.
TEST_F(Player, TheHelpFollowsTheTitle) {
    const struct {
        const char *lang;
        const char *heading, *in_play, *left, *drop_key, *on_intro;
    } cases[] = {
        {"es_ES.UTF-8", "AYUDA", "EN LA PARTIDA", "IZQUIERDA", "ESPACIO v", "EN LA TABLA Y EL T\xCDTULO"},
        {"en_GB.UTF-8", "HELP", "IN PLAY", "LEFT", "SPACE v", "ON THE TABLE AND THE TITLE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lang);
        setenv("LC_ALL", c.lang, 1);
        start_installed();
        EXPECT_TRUE(wait_for(
            [&](const gd::Snapshot &s) {
                return centred(s, 4, c.heading, 251) && text(s, 8, 18, c.in_play, 2) && text(s, 24, 30, "7 <-", 1) &&
                       text(s, 128, 30, c.left, 250) && text(s, 24, 60, c.drop_key, 1) && text(s, 8, 128, c.on_intro, 2);
            },
            gd::kPlayShowsMs))
            << "no help after the title";
        escape();
    }
}

// While a pad is connected the help shows its buttons too; without one,
// nothing there.
TEST_F(Player, TheHelpShowsAPadsButtonsWhileOneIsConnected) {
    const auto pad_lines = [&](const gd::Snapshot &s) {
        return text(s, 24, 172, "MANDO", 1) && text(s, 128, 172, "CRUZ: MOVER  SUR: GIRAR", 250) &&
               text(s, 128, 182, "ESTE: BAJAR START: PAUSA", 250);
    };
    const auto help = [&](const gd::Snapshot &s) { return centred(s, 4, "AYUDA", 251); };
    start_installed();
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return help(s) && text(s, 24, 172, "     ", 0); }, gd::kPlayShowsMs))
        << "a help without a pad shows a pad's lines";
    escape();
    talotest::TempDir pads("zafi-pads");
    talotest::PadStream pad(pads.path(), 0);
    env_ = {"TALO_ENTRADAS=" + pads.path()};
    start_installed();
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return help(s) && pad_lines(s); }, gd::kPlayShowsMs))
        << "no pad's lines in the help with a pad connected";
    escape();
}

// ---- The mute sign ------------------------------------------------------------------

// Started with --mute, every screen shows the sign: the table, the title,
// the help and play; M brings the sound back and takes the sign away at
// once, and M again sets both as they were.  The settings keep the sound
// as M leaves it.
TEST_F(Player, TheMuteSignShowsOnEveryScreenWhileTheSoundIsOff) {
    args_ = {"--mute"};
    start_installed();
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return table(s) && sign(s, true); }, gd::kShowsMs))
        << "no mute sign on the table";
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return !table(s) && sign(s, true); }, gd::kTableMs + gd::kShowsMs))
        << "no mute sign on the title";
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return centred(s, 4, "AYUDA", 251) && sign(s, true); },
                         gd::kTitleMs + gd::kShowsMs))
        << "no mute sign on the help";
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return text(s, 128, 82, "DEVOLVER EL SONIDO", 250); }, gd::kShowsMs))
        << "the help does not say that M brings the sound back";
    player_->tap(XK_space);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return play(s) && sign(s, true); }, gd::kShowsMs))
        << "no mute sign in play";
    player_->tap(XK_m);
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return play(s) && sign(s, false); }, gd::kShowsMs))
        << "M did not take the sign away";
    EXPECT_TRUE(gd::wait_until([&] { return sound_thread_runs(); }, gd::kShowsMs)) << "M did not bring the sound back";
    player_->tap(XK_m);
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return play(s) && sign(s, true); }, gd::kShowsMs))
        << "M again did not show the sign";
    escape();
    const talotest::Bytes kept = talotest::read_file(settings_path());
    EXPECT_NE(std::string(kept.begin(), kept.end()).find("\nsonido = no\n"), std::string::npos);
}

// Without --mute there is no sign, and M on the table shows it there.
TEST_F(Player, MOnTheTableShowsTheSign) {
    start_installed();
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return table(s) && sign(s, false); }, gd::kShowsMs));
    player_->tap(XK_m);
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return table(s) && sign(s, true); }, gd::kShowsMs))
        << "M on the table did not show the sign";
    escape();
}

// ---- Keys at once ----------------------------------------------------------------------

// The well with a flash's matched gems as empty cells: the two pictures of
// a flash, matched and empty, read alike.
gd::Well without_flash(gd::Well w) {
    for (auto &lane : w.cell)
        for (int &c : lane)
            if (c == gd::kFlashTile) c = 8;
    return w;
}

// Whether the clearing is still on: the well shows matched gems, or is the
// flash's well (flashed) with them blank, the cells a text hides aside.
bool clearing_on(const gd::Well &now, const gd::Well &flashed) {
    for (int lane = 1; lane <= 6; lane++)
        for (int row = 0; row < 12; row++)
            if (now.cell[size_t(lane)][size_t(row)] == gd::kFlashTile) return true;
    const gd::Well a = without_flash(now), b = without_flash(flashed);
    for (int lane = 1; lane <= 6; lane++)
        for (int row = 0; row < 12; row++) {
            const int c = a.cell[size_t(lane)][size_t(row)];
            if (c != 0 && c != b.cell[size_t(lane)][size_t(row)]) return false;
        }
    return true;
}

class KeysAtOnce : public Player {
protected:
    // A round started, played until a clearing's flash shows; the well then.
    gd::Well to_a_flash() {
        start_installed();
        EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return table(s); }, gd::kShowsMs));
        player_->tap(XK_space);
        gd::RoundPlayer bot(*player_, palette_, sheet_);
        EXPECT_TRUE(bot.until_flash(60000)) << "no clearing in a minute of play";
        return gd::read_well(grab(), palette_, sheet_);
    }
    bool paused(const gd::Snapshot &s) const { return text(s, 144, 92, "PAUSA", 251); }
};

// P during a clearing's flash: "PAUSA" shows before the clearing ends, and
// the well holds as it is; P again takes the text away and the clearing
// goes on to its end: the matched gems go.
TEST_F(KeysAtOnce, PDuringAFlashPausesItAndPAgainLetsItGoOn) {
    const gd::Well flashed = to_a_flash();
    player_->tap(XK_p);
    bool on = false;
    ASSERT_TRUE(wait_for(
        [&](const gd::Snapshot &s) {
            if (!paused(s)) return false;
            on = clearing_on(gd::read_well(s, palette_, sheet_), flashed);
            return true;
        },
        gd::kShowsMs))
        << "P did not pause";
    EXPECT_TRUE(on) << "the pause showed only after the clearing had ended";
    player_->tap(XK_p);
    EXPECT_TRUE(wait_for(
        [&](const gd::Snapshot &s) { return !paused(s) && !clearing_on(gd::read_well(s, palette_, sheet_), flashed); },
        gd::kShowsMs))
        << "P again did not let the clearing end";
    escape();
}

// Keys pressed during a flash: M takes effect while it shows (the mute
// sign), and a 7 moves the next piece one lane once the clearing is over,
// neither lost nor taken twice.
TEST_F(KeysAtOnce, KeysDuringAFlashAreAnsweredOrKeptForPlayOnce) {
    const gd::Well flashed = to_a_flash();
    player_->tap(XK_7);
    player_->tap(XK_m);
    bool on = false;
    ASSERT_TRUE(wait_for(
        [&](const gd::Snapshot &s) {
            if (!sign(s, true)) return false;
            on = clearing_on(gd::read_well(s, palette_, sheet_), flashed);
            return true;
        },
        gd::kShowsMs))
        << "M did not show the mute sign";
    EXPECT_TRUE(on) << "M took effect only after the clearing had ended";
    // The next piece comes in lane 3, leaves it for lane 2 and falls on
    // there: once it has come a row down (lane 2 shows gems in rows 1 and 2
    // and none in row 0), lanes 1 and 3 are empty at the top.
    const auto gem = [](const gd::Well &w, int lane, int row) {
        const int c = w.cell[size_t(lane)][size_t(row)];
        return c >= 1 && c <= 6;
    };
    bool once = false;
    EXPECT_TRUE(wait_for(
        [&](const gd::Snapshot &s) {
            const gd::Well w = gd::read_well(s, palette_, sheet_);
            if (gem(w, 2, 0) || !gem(w, 2, 1) || !gem(w, 2, 2)) return false;
            once = true;
            for (int lane : {1, 3})
                for (int row = 0; row < 4; row++) once = once && w.cell[size_t(lane)][size_t(row)] == 8;
            return true;
        },
        gd::kShowsMs))
        << "the 7 pressed during the clearing did not move the next piece to lane 2";
    EXPECT_TRUE(once) << "the 7 pressed during the clearing moved the piece again";
    escape();
}

// P on the table: "PAUSA" shows low on it and the table holds; P again
// takes the text away, and the table goes on to the title.
TEST_F(Player, POnTheTablePausesItUntilPAgain) {
    start_installed();
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return table(s); }, gd::kShowsMs));
    player_->tap(XK_p);
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return table(s) && text(s, 140, 172, "PAUSA", 251); }, gd::kShowsMs))
        << "P did not pause the table";
    player_->tap(XK_p);
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return table(s) && text(s, 140, 172, "     ", 0); }, gd::kShowsMs))
        << "P again did not take PAUSA away";
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return !table(s); }, gd::kTableMs + gd::kShowsMs))
        << "the table did not go on to the title";
    escape();
}

// ---- Keys of one's own ------------------------------------------------------------------

class Keys : public Player {
protected:
    bool key_settings(const gd::Snapshot &s) const { return centred(s, 16, "TECLAS", 251); }
    // The key settings asking for action (0 left ... 4 pause).
    bool asking(const gd::Snapshot &s, int action) const {
        return key_settings(s) && text(s, 24, 40 + 12 * action, ">", 2);
    }
    bool refused(const gd::Snapshot &s) const { return centred(s, 138, "ESA TECLA NO PUEDE SER", 7); }
    std::string settings_text() const {
        const talotest::Bytes b = talotest::read_file(settings_path());
        return std::string(b.begin(), b.end());
    }
    // The help's lines of left and right show these keys.
    bool help_shows(const gd::Snapshot &s, const char *left, const char *right) const {
        return centred(s, 4, "AYUDA", 251) && text(s, 24, 30, left, 1) && text(s, 24, 40, right, 1);
    }
};

// T on the table opens the key settings; a key another action has chosen,
// or M, is refused and the action asked again; the five keys chosen are
// kept by the settings, shown by the help, and play: the usual 7 no longer
// moves the piece, A does.  At the next start they are read back; Escape
// leaves them, Delete gives the usual keys back.
TEST_F(Keys, KeysOfOnesOwnAreChosenKeptAndPlayed) {
    start_installed();
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return table(s); }, gd::kShowsMs));
    player_->tap(XK_t);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return asking(s, 0); }, gd::kShowsMs)) << "T did not open the key settings";
    player_->tap(XK_a);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return asking(s, 1) && text(s, 200, 40, "A", 1); }, gd::kShowsMs))
        << "A was not taken for left";
    for (KeySym taken : {XK_a, XK_m}) {   // left's, and M, which every screen keeps
        player_->tap(taken);
        EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return asking(s, 1) && refused(s); }, gd::kShowsMs))
            << XKeysymToString(taken) << " was not refused";
    }
    for (KeySym k : {XK_d, XK_w, XK_s, XK_q}) player_->tap(k);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return !key_settings(s); }, gd::kShowsMs))
        << "the key settings did not end with the fifth key";
    const std::string kept = settings_text();
    for (const char *line : {"tecla_izquierda = a\n", "tecla_derecha = d\n", "tecla_girar = w\n", "tecla_bajar = s\n",
                             "tecla_pausa = q\n"})
        EXPECT_NE(kept.find(line), std::string::npos) << line << " not in\n" << kept;
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return help_shows(s, "A", "D"); }, gd::kTitleMs + gd::kShowsMs))
        << "the help does not show the keys chosen";
    player_->tap(XK_space);
    ASSERT_TRUE(gd::wait_until([&] { return piece().lane == 3 && piece().top >= 1; }, gd::kShowsMs)) << "no falling piece";
    player_->tap(XK_7);
    player_->tap(XK_a);
    ASSERT_TRUE(gd::wait_until([&] { return piece().lane != 3; }, gd::kShowsMs)) << "A did not move the piece";
    EXPECT_EQ(piece().lane, 2) << "the usual 7 still moves the piece";
    escape();

    start_installed();
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return help_shows(s, "A", "D"); }, gd::kPlayShowsMs))
        << "the keys chosen were not read back";
    player_->tap(XK_t);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return asking(s, 0); }, gd::kShowsMs));
    player_->tap(XK_Escape);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return !key_settings(s); }, gd::kShowsMs));
    EXPECT_EQ(settings_text(), kept) << "Escape changed the keys";
    player_->tap(XK_t);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return asking(s, 0); }, gd::kShowsMs));
    player_->tap(XK_Delete);
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return help_shows(s, "7 <-", "9 ->"); }, gd::kPlayShowsMs))
        << "Delete did not give the usual keys back";
    EXPECT_EQ(settings_text().find("\ntecla_"), std::string::npos) << settings_text();
    escape();
}

// ---- The demo -------------------------------------------------------------------------

class Demo : public Player {
protected:
    // A table whose fifth row a round's score enters.
    const Table seed = Table::of({{90000, "UNO"}, {80000, "DOS"}, {70000, "TRES"}, {60000, "CUATRO"}, {0, ""}});
    void SetUp() override {
        Player::SetUp();
        ASSERT_TRUE(talotest::write_file(table_path(), seed.bytes()));
    }
    bool demo(const gd::Snapshot &s) const { return play(s) && text(s, 4, 8, "DEMOSTRACI\xD3N", 254); }
    // The demo once it has scored.
    bool demo_scoring(const gd::Snapshot &s) const { return demo(s) && gd::shown_score(s, palette_, font_) > 0; }
    bool table_as_seeded() const { return Table::from(talotest::read_file(table_path())) == seed; }
};

// Left alone past the help, the game shows the demo, a round that scores;
// it ends in the table, not in a name entry, though its score would enter
// it; no file is written, neither the table nor the settings.
TEST_F(Demo, LeftAloneTheDemoPlaysToItsEndAndKeepsNothing) {
    start_installed();
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return demo_scoring(s); }, gd::kPlayShowsMs + gd::kShowsMs))
        << "no demo scoring after the help";
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return gd::shows_scores(s, palette_, font_, seed, kPlayer); },
                         120000))
        << "the demo did not end in the table as it stood";
    EXPECT_TRUE(table_as_seeded()) << "the demo changed the score file";
    EXPECT_FALSE(std::filesystem::exists(settings_path())) << "the demo wrote the settings";
    escape();
}

// A key during the demo leaves it for the title.
TEST_F(Demo, AKeyLeavesTheDemoForTheTitle) {
    start_installed();
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return demo_scoring(s); }, gd::kPlayShowsMs + gd::kShowsMs))
        << "no demo scoring after the help";
    player_->tap(XK_x);
    EXPECT_TRUE(wait_for(
        [&](const gd::Snapshot &s) {
            return gd::shows_block(s, palette_, sheet_, 110, 80, 113, 0, 49, 15) && !play(s);
        },
        gd::kShowsMs))
        << "the key did not leave the demo for the title";
    EXPECT_TRUE(table_as_seeded());
    escape();
}

// A recording made while a demo played replays with every picture equal
// on the game as built, which shows no demo, and the verifier finds no
// round in it: the demo's inputs are not the recording's.
TEST_F(Demo, ARecordingWithADemoReplaysWithoutIt) {
    const std::string recording = root_ / "demo-seen.rec";
    args_ = {"--record", recording};
    start_installed();
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return demo_scoring(s); }, gd::kPlayShowsMs + gd::kShowsMs));
    player_->tap(XK_x);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return !play(s); }, gd::kShowsMs));
    escape();
    talotest::copy_data_files(dir_);
    gd::Game replay(XZAFI_PATH, dir_.string(), display(), root_ / "replay.out", {"--replay", recording, "--fast"},
                    root_ / "replay.err");
    EXPECT_EQ(replay.wait_exit(gd::kShowsMs), 0);
    const talotest::Bytes out = talotest::read_file(root_ / "replay.out"), err = talotest::read_file(root_ / "replay.err");
    EXPECT_NE(std::string(out.begin(), out.end()).find("todas iguales"), std::string::npos)
        << std::string(out.begin(), out.end()) << std::string(err.begin(), err.end());
    const talotest::CommandResult verified = talotest::run_command(std::string(VERIFIER_PATH) + " '" + recording + "'");
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find("\"iguales\":true"), std::string::npos) << verified.output;
    EXPECT_NE(verified.output.find("\"partidas\":[]"), std::string::npos) << verified.output;
}

// ---- The end of a round ---------------------------------------------------------------

// A score that enters the table: the name entry says the score and the
// place it takes, and the table shows the new row highlighted for as long
// as it shows, then the title.  Here the score is 0, over a fifth score
// below it, so that the first table asks for a name at once.
TEST_F(Player, TheEntrySaysTheScoreAndPlaceAndTheTableHighlightsTheNewRow) {
    const Table seed = Table::of({{500, "UNO"}, {400, "DOS"}, {-5, "TRES"}, {-6, "CUATRO"}, {-7, "CINCO"}});
    ASSERT_TRUE(talotest::write_file(table_path(), seed.bytes()));
    start_installed();
    const std::string said = "0 PUNTOS: PUESTO 3";
    ASSERT_TRUE(wait_for(
        [&](const gd::Snapshot &s) {
            return gd::shows_entry(s, palette_) && text(s, 160 - 4 * int(said.size()), 119, said, 1, 4);
        },
        gd::kShowsMs))
        << "the entry does not say \"" << said << "\"";
    player_->type("ANA");
    player_->tap(XK_Return);
    const Table after = Table::of({{500, "UNO"}, {400, "DOS"}, {0, "ANA"}, {-5, "TRES"}, {-6, "CUATRO"}});
    const auto highlighted = [&](const gd::Snapshot &s) { return gd::shows_scores(s, palette_, font_, after, kPlayer, 2); };
    ASSERT_TRUE(wait_for(highlighted, gd::kShowsMs)) << "the table does not show the new row highlighted";
    // Every look until the title shows it so.
    bool held = true;
    EXPECT_TRUE(wait_for(
        [&](const gd::Snapshot &s) {
            if (table(s)) held = held && highlighted(s);
            return !table(s);
        },
        gd::kTableMs + gd::kShowsMs))
        << "the table did not give way to the title";
    EXPECT_TRUE(held) << "the new row lost its highlight while the table showed";
    escape();
}

// A first run's table: five empty rows, which show nothing.
TEST_F(Player, EmptyRowsShowNothing) {
    start_installed();
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return gd::shows_scores(s, palette_, font_, Table{}, kPlayer); },
                         gd::kShowsMs))
        << "the empty table shows something in its rows";
    escape();
}

}  // namespace
