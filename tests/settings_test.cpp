// The installed game's settings, end to end: zafiruna laid out as it is
// installed (games/zafiruna beside share/games/zafiruna) in a scratch tree,
// with XDG_CONFIG_HOME and XDG_DATA_HOME of its own, played through XTest.
// What the player changes (a level chosen, M, F11, a name) is written to
// $XDG_CONFIG_HOME/zafiruna/ajustes and read back at the next start; options
// win for their run and are not written back; a damaged, foreign or
// unreadable file gives the defaults, one line on standard error and the
// score table intact; the name entry left blank takes the name last
// entered; a save keeps what another copy saved meanwhile; the default
// scale is the largest that fits.  Each case is one ctest entry.

#include "game_test.h"   // gtest before Xlib

#include "files.h"
#include "scorefile.h"

#include <X11/keysym.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace gd = gamedriver;
using gd::LevelLine;
using scorefile::Table;
using namespace std::string_literals;

constexpr gd::Build kPlayer = gd::Build::kPlayer;

namespace {

// A settings file as name = value, comments and blank lines left out.
using Values = std::map<std::string, std::string>;

Values values_of(const std::string &text) {
    Values v;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t eq = line.find(" = ");
        if (!line.empty() && line[0] != '#' && eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return v;
}

std::string text_of(const talotest::Bytes &b) { return std::string(b.begin(), b.end()); }

// Every setting, as the game writes them.
Values all(const char *scale, const char *fullscreen, const char *sound, const char *level, const char *name) {
    return {{"escala", scale}, {"pantalla_completa", fullscreen}, {"sonido", sound}, {"nivel", level}, {"nombre", name}};
}

class Installed : public talotest::InstalledGameTest {
protected:
    void SetUp() override {
        InstalledGameTest::SetUp();
        lay_out(ZAFIRUNA_PATH);
    }

    Values settings() const { return values_of(text_of(talotest::read_file(settings_path()))); }
    bool wait_settings(const std::string &name, const std::string &value) {
        return gd::wait_until([&] { return settings()[name] == value; }, gd::kShowsMs);
    }
    // Types a name into the entry and ends it with Return, or with the
    // Ctrl+J (a line feed) it ends with; a tab with the Tab key.
    void type_name(const std::string &name) {
        for (char c : name) {
            if (c == '\t') {
                player_->tap(XK_Tab);
            } else if (c == '\n') {
                player_->press(XK_Control_L);
                player_->tap(XK_j);
                player_->release(XK_Control_L);
            } else {
                player_->type(std::string(1, c));
            }
        }
        if (name.empty() || name.back() != '\n') player_->tap(XK_Return);
    }

    // A game started filling the screen: its table shows level, and Space
    // starts the round there at that level.
    void start_filled_round(int level) {
        EXPECT_TRUE(gd::wait_until(
            [&] {
                const gd::Snapshot s = filled_picture();
                return table(s) && shows_level(s, LevelLine::kTable, level);
            },
            gd::kShowsMs))
            << "the window does not fill the screen with the table showing \"NIVEL " << level << "\"";
        player_->tap(XK_space);
        ASSERT_TRUE(gd::wait_until([&] { return play(filled_picture()); }, gd::kShowsMs)) << "Space did not start the round";
        EXPECT_TRUE(shows_level(filled_picture(), LevelLine::kPlay, level));
    }
};

// ---- Written, and read back ---------------------------------------------------------

// A first run keeps the defaults (the scale that fits, 2 on 1024 x 768; the
// level shown); a level chosen on the table is written as the round starts,
// M and F11 as they are pressed, the file replaced whole with nothing left
// beside it.  The next start is fullscreen at that level, with no sound.
TEST_F(Installed, ChangesAreWrittenAndReadBackAtTheNextStart) {
    start_installed();
    EXPECT_EQ(window_size(), std::make_pair(640, 400)) << "the installed game does not start at the scale that fits";
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return table(s) && shows_level(s, LevelLine::kTable, 1); }, gd::kShowsMs))
        << "the table does not show \"NIVEL 1\"";
    EXPECT_TRUE(gd::wait_until([&] { return sound_thread_runs(); }, gd::kShowsMs)) << "no sound on a first run";
    player_->tap(XK_3);
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return shows_level(s, LevelLine::kTable, 3); }, gd::kShowsMs));
    player_->tap(XK_space);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return play(s); }, gd::kShowsMs)) << "Space did not start the round";
    EXPECT_TRUE(wait_settings("nivel", "3")) << "the level chosen was not written";
    player_->tap(XK_m);
    EXPECT_TRUE(wait_settings("sonido", "no")) << "M was not written";
    player_->tap(XK_F11);
    EXPECT_TRUE(wait_settings("pantalla_completa", "si")) << "F11 was not written";
    EXPECT_TRUE(gd::wait_until([&] { return filled_picture().valid(); }, gd::kShowsMs)) << "F11 did not fill the screen";
    escape();
    EXPECT_EQ(settings(), all("auto", "si", "no", "3", ""));
    std::vector<std::string> files;
    for (const auto &e : fs::directory_iterator(fs::path(settings_path()).parent_path())) files.push_back(e.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"ajustes"}) << "a temporary was left beside the settings";

    start_installed();
    ASSERT_NO_FATAL_FAILURE(start_filled_round(3));
    EXPECT_FALSE(sound_thread_runs()) << "the sound is on at the next start";
    player_->tap(XK_F11);
    EXPECT_TRUE(wait_settings("pantalla_completa", "no"));
    EXPECT_TRUE(gd::wait_until([&] { return window_size() == std::make_pair(640, 400); }, 5000))
        << "F11 did not give the window its size at the scale that fits";
    escape();
}

// The arguments the menu entry starts the game with: the words of its Exec
// line after the command.
std::vector<std::string> menu_arguments() {
    const talotest::Bytes b = talotest::read_file(DESKTOP_FILE);
    const std::string text(b.begin(), b.end());
    const size_t at = text.find("\nExec=");
    std::vector<std::string> words;
    if (at == std::string::npos) return words;
    std::string word;
    for (size_t i = at + 6; i < text.size() && text[i] != '\n'; i++) {
        if (text[i] != ' ') word += text[i];
        if ((text[i] == ' ' || text[i + 1] == '\n') && !word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (!words.empty()) words.erase(words.begin());
    return words;
}

// Temporaries that saves killed before their rename left beside the file
// go at the next start; one that a live save holds locked stays, and so do
// files whose names only look alike.
TEST_F(Installed, KilledSavesTemporariesGoAtTheNextStart) {
    const fs::path dir = fs::path(settings_path()).parent_path();
    const std::vector<std::string> stale = {"ajustes.Ab12Cd", "ajustes.zzzzzz"};
    const std::vector<std::string> kept = {"ajustes.Held00", "ajustes.bak", "ajustes.Ab12Cd7", "zafi.pun.Ab12Cd"};
    for (const auto &f : stale) ASSERT_TRUE(talotest::write_file(dir / f, "nivel = 4\n"));
    for (const auto &f : kept) ASSERT_TRUE(talotest::write_file(dir / f, "nivel = 4\n"));
    const int held = open((dir / "ajustes.Held00").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    start_installed();
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return table(s); }, gd::kShowsMs)) << "no table";
    escape();
    close(held);
    std::vector<std::string> files;
    for (const auto &e : fs::directory_iterator(dir)) files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    std::vector<std::string> want = kept;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files, want);
}


// Where the settings go: $XDG_CONFIG_HOME/zafiruna, or ~/.config/zafiruna
// when it is unset or relative (the XDG rules ignore a relative one), the
// directory made with mode 0700.
TEST_F(Installed, TheSettingsAreKeptInXdgConfigHomeOrDotConfig) {
    const struct {
        const char *xdg;   // null: unset
        std::string dir;
    } cases[] = {{"xdg", root_ / "xdg/zafiruna"}, {nullptr, root_ / "home/.config/zafiruna"},
                 {"relative", root_ / "home/.config/zafiruna"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.xdg ? std::string("XDG_CONFIG_HOME=") + c.xdg : "XDG_CONFIG_HOME unset");
        fs::remove_all(root_ / "home/.config");
        if (!c.xdg)
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", c.xdg == std::string("xdg") ? (root_ / "xdg").c_str() : c.xdg, 1);
        start_installed();
        ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return table(s); }, gd::kShowsMs)) << "no score table";
        player_->tap(XK_2);
        player_->tap(XK_space);
        EXPECT_TRUE(gd::wait_until([&] { return values_of(text_of(talotest::read_file(c.dir + "/ajustes")))["nivel"] == "2"; },
                                   gd::kShowsMs))
            << "the level chosen is not in " << c.dir << "/ajustes";
        struct stat st {};
        EXPECT_EQ(stat(c.dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << c.dir;
        escape();
    }
}

// Each start from the menu entry: the settings' scale, else the largest
// that fits.
TEST_F(Installed, TheScaleIsTheSettingsOrTheLargestThatFits) {
    args_ = menu_arguments();
    const struct {
        const char *settings;   // null: no file
        int scale;
    } cases[] = {{nullptr, 2}, {"escala = auto\n", 2}, {"escala = 3\n", 3}, {"escala = 1\n", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings ? c.settings : "no settings");
        fs::remove(settings_path());
        if (c.settings) {
            ASSERT_TRUE(talotest::write_file(settings_path(), std::string(c.settings)));
        }
        start_installed();
        std::string command = "zafiruna";
        for (const std::string &a : args_) command += " " + a;
        EXPECT_EQ(window_size(), std::make_pair(320 * c.scale, 200 * c.scale))
            << "the menu entry's command, " << command << ", does not open at scale " << c.scale;
        EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return table(s); }, gd::kShowsMs)) << "no score table";
        escape();
    }
}

// ---- Options win for their run -----------------------------------------------------

// Settings of scale 3, no fullscreen, sound, level 5 and a name, and the
// options --scale 1 --fullscreen --mute --nivel 2: the run is fullscreen,
// silent and at level 2, and leaving fullscreen takes scale 1.  Starting the
// round writes nothing; F11, which is the player's, writes the settings
// with the file's values, none of the options'.
TEST_F(Installed, OptionsWinForTheirRunAndAreNotWrittenBack) {
    const std::string file = "# a mano\nescala = 3\npantalla_completa = no\nsonido = si\nnivel = 5\nnombre = ANA\n";
    ASSERT_TRUE(talotest::write_file(settings_path(), file));
    args_ = {"--scale", "1", "--fullscreen", "--mute", "--nivel", "2"};
    start_installed();
    ASSERT_NO_FATAL_FAILURE(start_filled_round(2));
    EXPECT_FALSE(sound_thread_runs()) << "--mute did not keep the sound off";
    EXPECT_EQ(text_of(talotest::read_file(settings_path())), file) << "starting the round wrote the settings";
    player_->tap(XK_F11);
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return window_size() == std::make_pair(320, 200) && play(s); },
                         gd::kShowsMs))
        << "F11 did not give the window its size at scale 1";
    EXPECT_TRUE(gd::wait_until([&] { return text_of(talotest::read_file(settings_path())) != file; }, gd::kShowsMs))
        << "F11 wrote nothing";
    EXPECT_EQ(settings(), all("3", "no", "si", "5", "ANA")) << "an option was written back";
    escape();
}

// Another copy of the game saves its settings while this one runs: this
// one's next save keeps them, changing only what its player changed (M).
TEST_F(Installed, ASaveKeepsWhatAnotherCopySavedMeanwhile) {
    start_installed();
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return table(s); }, gd::kShowsMs)) << "no table";
    const std::string theirs = settings_path() + ".otra";
    ASSERT_TRUE(talotest::write_file(theirs, "escala = 2\npantalla_completa = no\nsonido = si\nnivel = 5\nnombre = BEA\n"));
    fs::rename(theirs, settings_path());
    player_->tap(XK_space);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return play(s); }, gd::kShowsMs)) << "Space did not start the round";
    player_->tap(XK_m);
    EXPECT_TRUE(wait_settings("sonido", "no")) << "M was not written";
    EXPECT_EQ(settings(), all("2", "no", "no", "5", "BEA")) << "the other copy's settings were lost";
    escape();
}

// ---- The name kept ---------------------------------------------------------------------

// Starts in turn, each with a table whose fifth score is below 0, so that
// the first table asks for a name: the entry left empty or blank takes the
// name last entered, when there is one.
TEST_F(Installed, ABlankNameEntryTakesTheNameLastEntered) {
    const Table seed = Table::of({{500, "UNO"}, {400, "DOS"}, {300, "TRES"}, {200, "CUATRO"}, {-1, "CINCO"}});
    const struct {
        const char *what;
        const char *edited;   // the name written into the file by hand first, or null
        std::string typed, saved;
        const char *kept;     // the name in the settings after; null: no settings file
    } runs[] = {
        {"no name kept yet: the entry stays empty", nullptr, "", "", nullptr},
        {"a name typed is kept", nullptr, "BEA", "BEA", "BEA"},
        {"blanks take the name kept", nullptr, "   ", "BEA", "BEA"},
        {"an empty entry takes it too", nullptr, "", "BEA", "BEA"},
        {"a name written by hand, in UTF-8", "nombre = \xc3\x91O\xc3\x91O\n", "", "\xd1O\xd1O", "\xc3\x91O\xc3\x91O"},
        // Ctrl+J ends the entry and stays in the name, as Return does not.
        {"a blank, a tab and Ctrl+J are kept, quoted", nullptr, " A\t\n", " A\t\n", "\" A\\x09\\x0a\""},
        {"and read back byte for byte", nullptr, "", " A\t\n", "\" A\\x09\\x0a\""},
    };
    for (const auto &r : runs) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(talotest::write_file(table_path(), seed.bytes()));
        if (r.edited) {
            ASSERT_TRUE(talotest::write_file(settings_path(), std::string(r.edited)));
        }
        start_installed();
        ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return gd::shows_entry(s, palette_); }, gd::kShowsMs))
            << "no name entry";
        type_name(r.typed);
        const Table want = seed.with(0, r.saved);
        EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return gd::shows_scores(s, palette_, font_, want, kPlayer, 4); },
                             gd::kShowsMs))
            << "the table does not show the name \"" << r.saved << "\" for \"" << r.typed << "\" typed";
        EXPECT_EQ(Table::from(talotest::read_file(table_path())).name(4), r.saved);
        escape();
        if (r.kept) {
            EXPECT_EQ(settings()["nombre"], r.kept);
        } else {
            EXPECT_FALSE(fs::exists(settings_path())) << "settings written with nothing changed";
        }
    }
}

// ---- The language -------------------------------------------------------------------

// The table's heading in English or in the player's Spanish.
bool shows_heading(const gd::Snapshot &s, const gd::Glyphs &font, const gd::Palette &p, bool english) {
    return gd::shows_text(s, font, 80, 40, english ? "   HIGHEST SCORES" : "M\xC1XIMAS PUNTUACIONES", p(5), p(0));
}

// The option --idioma wins over the setting idioma, which wins over the
// locale: LC_ALL, LC_MESSAGES, LANG, the first one set, English for a
// locale of English and Spanish for any other.  The setting is only read:
// the language is never written back.
TEST_F(Installed, TheLanguageIsTheOptionsTheSettingsOrTheLocales) {
    const struct {
        const char *what;
        const char *lc_all, *lc_messages, *lang;   // null: unset
        const char *setting;                         // the idioma line, or null
        std::vector<std::string> args;
        bool english;
    } cases[] = {
        {"LANG English", nullptr, nullptr, "en_GB.UTF-8", nullptr, {}, true},
        {"LANG of another language", nullptr, nullptr, "fr_FR.UTF-8", nullptr, {}, false},
        {"no locale at all", nullptr, nullptr, nullptr, nullptr, {}, false},
        {"LC_ALL before LANG", "en_US.UTF-8", nullptr, "es_ES.UTF-8", nullptr, {}, true},
        {"LC_MESSAGES before LANG", nullptr, "es_ES.UTF-8", "en_US.UTF-8", nullptr, {}, false},
        {"an empty LC_ALL is unset", "", nullptr, "en_US.UTF-8", nullptr, {}, true},
        {"the setting before the locale", nullptr, nullptr, "es_ES.UTF-8", "idioma = en\n", {}, true},
        {"the option before the setting", nullptr, nullptr, "en_US.UTF-8", "idioma = en\n", {"--idioma", "es"}, false},
        {"the option as --idioma=en", nullptr, nullptr, "es_ES.UTF-8", nullptr, {"--idioma=en"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::pair<const char *, const char *> vars[] = {{"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}};
        for (const auto &[name, value] : vars) {
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        }
        fs::remove(settings_path());
        if (c.setting) {
            ASSERT_TRUE(talotest::write_file(settings_path(), std::string(c.setting)));
        }
        args_ = c.args;
        start_installed();
        EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return table(s) && shows_heading(s, font_, palette_, c.english); },
                             gd::kShowsMs))
            << "the table is not in " << (c.english ? "English" : "Spanish");
        escape();
        EXPECT_EQ(fs::exists(settings_path()), c.setting != nullptr) << "the language was written";
    }
}

// A game recorded in English replays in English on the game as built: the
// language is the recording's, and every picture is the same.
TEST_F(Installed, AGameRecordedInEnglishReplaysInEnglishOnTheGameAsBuilt) {
    const std::string recording = root_ / "english.rec";
    args_ = {"--idioma", "en", "--record", recording};
    start_installed();
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return table(s) && shows_heading(s, font_, palette_, true); },
                         gd::kShowsMs));
    escape();
    talotest::copy_data_files(dir_);
    gd::Game replay(XZAFI_PATH, dir_.string(), display(), root_ / "replay.out", {"--replay", recording, "--fast"},
                    root_ / "replay.err");
    EXPECT_EQ(replay.wait_exit(gd::kShowsMs), 0);
    const std::string account = text_of(talotest::read_file(root_ / "replay.out"));
    EXPECT_NE(account.find("todas iguales"), std::string::npos)
        << account << text_of(talotest::read_file(root_ / "replay.err"));
}

// ---- Unusable settings -------------------------------------------------------------------

struct UnusableCase {
    const char *name;
    std::string contents;
    int bad_line;   // the line said to be wrong; 0: the file said unreadable
    enum { kFile, kDirectory, kNoPermission } kind = kFile;   // kNoPermission: not readable by the player
};

class UnusableSettings : public Installed, public ::testing::WithParamInterface<UnusableCase> {};

// Settings that would change the scale (3) and the level (4) before what
// spoils them: the game starts with the defaults (the scale that fits, 2,
// level 1, sound on), says so in one line on standard error, and shows the
// score table as saved, which stays as it was, as does the file.
TEST_P(UnusableSettings, GiveTheDefaultsOneLineOnStderrAndTheTableIntact) {
    const UnusableCase &c = GetParam();
    const Table saved = Table::of({{4210, "MARTA"}, {2980, "ISMAEL"}, {1750, "LUCIA"}, {920, "PABLO"}, {180, "NURIA"}});
    ASSERT_TRUE(talotest::write_file(table_path(), saved.bytes()));
    if (c.kind == UnusableCase::kDirectory) {
        fs::create_directory(settings_path());
    } else {
        ASSERT_TRUE(talotest::write_file(settings_path(), c.contents));
    }
    if (c.kind == UnusableCase::kNoPermission) {
        ASSERT_EQ(chmod(settings_path().c_str(), 0), 0);
        if (geteuid() == 0) {
            // root reads any file: the game runs as nobody, who owns the
            // scratch tree.
            const talotest::CommandResult r = talotest::run_command("chown -R 65534:65534 '" + root_.path() + "'");
            ASSERT_EQ(r.status, 0) << r.output;
            args_ = {"--reuid=65534", "--regid=65534", "--clear-groups", (tree() / "games/zafiruna").string()};
            start("/usr/bin/setpriv", false);
        } else {
            start_installed();
        }
    } else {
        start_installed();
    }
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return gd::shows_scores(s, palette_, font_, saved, kPlayer); },
                         gd::kShowsMs))
        << "the saved table does not show";
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return shows_level(s, LevelLine::kTable, 1); }, gd::kShowsMs))
        << "the table does not show the default level, \"NIVEL 1\"";
    EXPECT_EQ(window_size(), std::make_pair(640, 400)) << "not the default scale";
    EXPECT_TRUE(gd::wait_until([&] { return sound_thread_runs(); }, gd::kShowsMs)) << "not the default sound, on";
    escape();
    const std::string said = c.bad_line
        ? "zafiruna: los ajustes de " + settings_path() + " no valen (linea " + std::to_string(c.bad_line) +
              "): se usan los de siempre\n"
        : "zafiruna: no se pueden leer los ajustes de " + settings_path() + ": se usan los de siempre\n";
    EXPECT_EQ(game_stderr(), said);
    EXPECT_EQ(Table::from(talotest::read_file(table_path())), saved) << "the score file changed";
    if (c.kind == UnusableCase::kFile) {
        EXPECT_EQ(text_of(talotest::read_file(settings_path())), c.contents) << "the settings file changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableSettings,
    ::testing::Values(UnusableCase{"a_value_out_of_range", "escala = 3\nnivel = 4\nsonido = quizas\n", 3},
                      UnusableCase{"a_level_out_of_range", "escala = 3\n\nnivel = 8\n", 3},
                      UnusableCase{"an_unknown_name", "# mis ajustes\nescala = 3\nnivel = 4\ncolor = rojo\n", 4},
                      UnusableCase{"a_line_without_a_value", "escala = 3\nnivel = 4\nnombre\n", 3},
                      UnusableCase{"a_name_of_eight", "escala = 3\nnivel = 4\nnombre = ABCDEFGH\n", 3},
                      UnusableCase{"a_name_not_in_utf8", "escala = 3\nnivel = 4\nnombre = \xd1O\n", 3},
                      UnusableCase{"a_language_unknown", "escala = 3\nnivel = 4\nidioma = fr\n", 3},
                      UnusableCase{"a_zero_byte_in_a_value", "escala = 3\nnivel = 4\0basura\n"s, 2},
                      // The start of a PNG file, zero bytes and all.
                      UnusableCase{"a_foreign_file", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\nescala = 3\n"s, 1},
                      UnusableCase{"a_directory", "", 0, UnusableCase::kDirectory},
                      UnusableCase{"no_permission", "escala = 3\nnivel = 4\n", 0, UnusableCase::kNoPermission}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
