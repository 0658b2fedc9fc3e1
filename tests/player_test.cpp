// The player's game's own screens, end to end: zafiruna laid out as it is
// installed, played through XTest.  The help after the title; the mute sign
// on every screen while the sound is off; the end of a round (the score and
// its place at the name entry, the new row highlighted, empty rows blank).
// Each case is one ctest entry.

#include "game_test.h"   // gtest before Xlib

#include "files.h"
#include "scorefile.h"

#include <X11/keysym.h>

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
