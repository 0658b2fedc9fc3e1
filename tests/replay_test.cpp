// Recording and replay, end to end: the game program played through XTest
// with --record, then replayed with --replay, fast and at the recorded
// pace, under this process's private Xvfb (24-bit TrueColor).
//
// Replays.RecordARound plays one whole round and leaves its recording, its duration,
// the score table it saved and five pictures of its window in the replay
// directory (REPLAY_DIR, or $TALO_REPLAY_DIR), for the replay cases and for
// anyone who needs a real recording (ctest -R replay.record); ctest runs it
// first as a fixture.
// Each case is a ctest entry of its own (tests/CMakeLists.txt).

#include "game_test.h"   // gtest before Xlib; the private server

#include "files.h"
#include "gamedriver.h"
#include "recording_walk.h"
#include "scorefile.h"
#include "screens.h"
#include "wm.h"

#include <X11/keysym.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace gd = gamedriver;
using talotest::Bytes;
using talotest::read_file;
using talotest::Walk;
using talotest::walk;
using talotest::write_file;

namespace {

const char kBanner[] = "Libreria TALO \ndepth=24 320x200\n";
// A display with no server: a replay that opened its window would end with
// "Imposible abrir display" and status 1.
const char kNoDisplay[] = ":59999";

fs::path replay_dir() {
    const char *d = getenv("TALO_REPLAY_DIR");
    return d && *d ? d : REPLAY_DIR;
}

// The table the round is recorded on, and the other one of the directory
// the replays run in.
const scorefile::Table kRecordedTable =
    scorefile::Table::of({{30000, "UNO"}, {20000, "DOS"}, {10000, "TRES"}, {0, "CUATRO"}, {0, "CINCO"}});
const scorefile::Table kOtherTable =
    scorefile::Table::of({{9, "NUEVE"}, {8, "OCHO"}, {7, "SIETE"}, {6, "SEIS"}, {5, "CINCO"}});

// The recorded round's pictures, in the order the round shows them.
const char *const kPictures[] = {"table", "pause", "game-over", "entry", "new-table"};

// The window's 320 x 200 pixels, kept as a PPM file.
struct Picture {
    std::vector<uint32_t> pixels;
    static Picture of(const gd::Snapshot &s) { return {gd::picture_of(s)}; }
    bool save(const fs::path &path) const { return gd::write_ppm(path, pixels); }
    static Picture load(const fs::path &path) { return {gd::read_ppm(path)}; }
    bool operator==(const Picture &) const = default;
};

std::string account(size_t steps, size_t frames, bool same, bool damaged = false) {
    return "repeticion: " + std::to_string(steps) + " pasos, " + std::to_string(frames) + " imagenes comparadas, " +
           (same ? "todas iguales" : "con diferencias") + (damaged ? "; la grabacion esta danada" : "") + "\n";
}

std::string text_of(const Bytes &b) { return std::string(b.begin(), b.end()); }

// Every file of dir with its bytes.
std::map<std::string, Bytes> files_of(const fs::path &dir) {
    std::map<std::string, Bytes> files;
    for (const auto &e : fs::directory_iterator(dir)) files[e.path().filename().string()] = read_file(e.path());
    return files;
}

class Replays : public talotest::GameTest {
protected:
    // A directory of the scratch root with the data files and a score table.
    fs::path game_dir(const std::string &name, const scorefile::Table &table) {
        const fs::path dir = root_ / name;
        fs::create_directories(dir);
        talotest::copy_data_files(dir);
        EXPECT_TRUE(write_file(dir / "zafi.pun", table.bytes()));
        return dir;
    }

    // Starts a game program in dir; with a display of this process's server
    // also finds its window.
    void start(const fs::path &dir, const std::vector<std::string> &args, const std::string &binary = XZAFI_PATH,
               const std::string &display = "") {
        stop();
        dir_ = dir;
        args_ = args;
        display_ = display;
        started_ms_ = gd::now_ms();
        GameTest::start(binary, false, display.empty());
    }
    // Runs a game program to its end (at most ms): its status.
    int run(const fs::path &dir, const std::vector<std::string> &args, const std::string &binary = XZAFI_PATH,
            const std::string &display = "", int ms = 30000) {
        start(dir, args, binary, display.empty() ? talotest::shared_server().display() : display);
        return game_->wait_exit(ms);
    }
    std::string out() const { return game_stdout(); }
    std::string err() const { return game_stderr(); }

    // The picture once test accepts it and it has stayed the same for 200 ms.
    Picture settled(const std::function<bool(const gd::Snapshot &)> &test, int ms) {
        Picture last;
        Picture got;
        gd::wait_until(
            [&] {
                const gd::Snapshot s = player_->grab();
                if (!s.valid() || !test(s)) return false;
                Picture now = Picture::of(s);
                if (now == last) got = now;
                last = std::move(now);
                return !got.pixels.empty();
            },
            ms, 200);
        return got;
    }
    bool text(const gd::Snapshot &s, int x, int y, const std::string &t, int ink, int paper = 0) const {
        return gd::shows_text(s, font_, x, y, t, palette_(ink), palette_(paper));
    }
    bool steer(KeySym key, int lane) {
        player_->tap(key);
        return gd::wait_until([&] { return piece().lane == lane; }, gd::kShowsMs);
    }
    bool play_shows() {
        return wait_for([&](const gd::Snapshot &s) { return gd::shows_play(s, palette_); }, gd::kPlayShowsMs);
    }
    bool paused(const gd::Snapshot &s) const { return gd::shows_pause(s, palette_, font_); }

    // The recorded round, asserting that RecordARound has left it.
    Bytes round() {
        const Bytes b = read_file(replay_dir() / "round.rec");
        EXPECT_FALSE(b.empty()) << "no recording in " << replay_dir() << ": run the replay.record entry first";
        return b;
    }

    // A replay that went through the whole recording: status 0, the banner
    // and the account on stdout, no message on stderr but the sound's, and
    // dir as it was.
    void expect_whole_replay(const Walk &w, int status, const fs::path &dir,
                             const std::map<std::string, Bytes> &before) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out(), kBanner + account(w.steps(), w.frames(), true));
        EXPECT_EQ(err().find("repeticion"), std::string::npos) << err();
        EXPECT_EQ(files_of(dir), before) << "the replay wrote into its directory";
    }

    long long started_ms_ = 0;
};

// One round through XTest with --record: moves, a rotation, a pause, drops
// to GAME OVER, a name typed in the entry, the new table, Escape.  The
// recording reads back whole, up to its end record.
TEST_F(Replays, RecordARound) {
    const fs::path out_dir = replay_dir();
    fs::create_directories(out_dir);
    const fs::path path = out_dir / "round.rec";
    fs::remove(path);
    const fs::path dir = game_dir("record", kRecordedTable);
    start(dir, {"--record", path.string()});
    std::vector<Picture> pictures;
    pictures.push_back(settled([&](const gd::Snapshot &s) { return gd::shows_table(s, palette_); }, gd::kShowsMs));

    ASSERT_TRUE(play_shows());
    ASSERT_TRUE(gd::wait_until([&] { return piece().lane == 3; }, gd::kShowsMs)) << "no piece in lane 3";
    ASSERT_TRUE(steer(XK_7, 2));
    ASSERT_TRUE(steer(XK_9, 3));
    ASSERT_TRUE(steer(XK_9, 4));
    const std::vector<int> codes = piece().codes;
    player_->tap(XK_8);
    ASSERT_TRUE(gd::wait_until([&] { return piece().codes != codes; }, gd::kShowsMs)) << "8 did not turn the piece";
    player_->tap(XK_p);
    pictures.push_back(settled([&](const gd::Snapshot &s) { return paused(s); }, gd::kShowsMs));
    usleep(600000);   // so that the replay shows it long enough to be seen, as the name below
    player_->tap(XK_p);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return !paused(s); }, gd::kShowsMs));

    ASSERT_TRUE(gd::drop_until_over(*player_, palette_, sheet_, font_)) << "no GAME OVER";
    pictures.push_back(settled([&](const gd::Snapshot &s) { return gd::shows_game_over(s, palette_, font_); }, gd::kShowsMs));
    // The entry, then the same with the name typed (drawn straight into
    // the window).
    const Picture empty_entry = settled([&](const gd::Snapshot &s) { return gd::shows_entry(s, palette_); }, gd::kShowsMs);
    player_->type("ANA");
    pictures.push_back(settled(
        [&](const gd::Snapshot &s) { return gd::shows_entry(s, palette_) && !(Picture::of(s) == empty_entry); }, gd::kShowsMs));
    usleep(600000);
    player_->tap(XK_Return);
    pictures.push_back(settled(
        [&](const gd::Snapshot &s) { return gd::shows_table(s, palette_) && text(s, 110, 104, "ANA", 5); }, gd::kShowsMs));
    player_->tap(XK_Escape);
    ASSERT_EQ(game_->wait_exit(gd::kShowsMs), 0);
    const long long duration = gd::now_ms() - started_ms_;

    for (size_t k = 0; k < pictures.size(); k++) {
        ASSERT_FALSE(pictures[k].pixels.empty()) << "no steady picture of " << kPictures[k];
        ASSERT_TRUE(pictures[k].save(out_dir / (std::string(kPictures[k]) + ".ppm")));
    }
    ASSERT_TRUE(write_file(out_dir / "round.txt", std::to_string(duration) + "\n"));
    // The table the game saved and showed last, with the round's score.
    ASSERT_TRUE(write_file(out_dir / "round.pun", read_file(dir / "zafi.pun")));

    const Walk w = walk(read_file(path));
    ASSERT_TRUE(w.opened) << w.error;
    EXPECT_EQ(w.header.program, "xzafi");
    EXPECT_EQ((std::vector<int>{w.header.width, w.header.height, w.header.depth}), (std::vector<int>{320, 200, 24}));
    EXPECT_EQ(w.last, 0) << w.error;
    ASSERT_FALSE(w.records.empty());
    EXPECT_EQ(w.records.back().kind, recording::kEnd);
    EXPECT_GT(w.frames(), 100u);
    EXPECT_EQ(out(), kBanner);
}

// A fast replay in a directory whose score table differs: the whole
// recording, every picture the same, the directory untouched.
TEST_F(Replays, FastReplayMatchesEveryPicture) {
    const Walk w = walk(round());
    ASSERT_TRUE(w.opened);
    const fs::path dir = game_dir("replay", kOtherTable);
    const auto before = files_of(dir);
    const long long t0 = gd::now_ms();
    const int status = run(dir, {"--replay", (replay_dir() / "round.rec").string(), "--fast"});
    expect_whole_replay(w, status, dir, before);
    EXPECT_LT(gd::now_ms() - t0, 10000) << "a fast replay waits";
}

// At the recorded pace: the recorded pictures show in order (the recorded
// table, not the directory's), and the replay lasts about as long as the
// recorded game.
TEST_F(Replays, ReplayAtPaceShowsTheRecordedScreensInTime) {
    const Walk w = walk(round());
    ASSERT_TRUE(w.opened);
    const long long recorded_ms = atoll(text_of(read_file(replay_dir() / "round.txt")).c_str());
    ASSERT_GT(recorded_ms, 0);
    const fs::path dir = game_dir("replay", kOtherTable);
    const auto before = files_of(dir);
    start(dir, {"--replay", (replay_dir() / "round.rec").string()});
    for (const char *name : kPictures) {
        const Picture want = Picture::load(replay_dir() / (std::string(name) + ".ppm"));
        ASSERT_FALSE(want.pixels.empty()) << name;
        EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return Picture::of(s) == want; }, 30000))
            << "the replay did not show the recorded " << name;
    }
    const int status = game_->wait_exit(30000);
    const long long replay_ms = gd::now_ms() - started_ms_;
    expect_whole_replay(w, status, dir, before);
    EXPECT_GT(replay_ms, recorded_ms * 8 / 10) << "recorded in " << recorded_ms << " ms";
    EXPECT_LT(replay_ms, recorded_ms * 5 / 4 + 3000) << "recorded in " << recorded_ms << " ms";
}

// Escape or a close request in the window ends a replay at once, in play
// and in the plain sleep of GAME OVER.
struct Stop {
    const char *name;
    bool game_over;   // else in play
    bool close;       // a close request, else Escape
};

void PrintTo(const Stop &c, std::ostream *os) { *os << c.name; }

class ReplayStop : public Replays, public ::testing::WithParamInterface<Stop> {};

TEST_P(ReplayStop, EndsTheReplayAtOnce) {
    const Walk w = walk(round());
    ASSERT_TRUE(w.opened);
    const fs::path dir = game_dir("replay", kOtherTable);
    start(dir, {"--replay", (replay_dir() / "round.rec").string()});
    if (GetParam().game_over) {
        ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return gd::shows_game_over(s, palette_, font_); }, 60000));
    } else {
        ASSERT_TRUE(play_shows());
    }
    const long long t0 = gd::now_ms();
    if (GetParam().close)
        talotest::send_close_request(player_->display(), player_->window());
    else
        player_->tap(XK_Escape);
    EXPECT_EQ(game_->wait_exit(gd::kShowsMs), 0);
    EXPECT_LT(gd::now_ms() - t0, 600) << "the replay went on";
    EXPECT_NE(out().find(" imagenes comparadas, todas iguales\n"), std::string::npos) << out();
    EXPECT_EQ(out().find(account(w.steps(), w.frames(), true)), std::string::npos) << "the replay was whole";
}

INSTANTIATE_TEST_SUITE_P(Stops, ReplayStop,
                         ::testing::Values(Stop{"escape_in_play", false, false}, Stop{"close_in_play", false, true},
                                           Stop{"escape_in_game_over", true, false},
                                           Stop{"close_in_game_over", true, true}),
                         [](const ::testing::TestParamInfo<Stop> &i) { return std::string(i.param.name); });

// A recording killed in play replays up to the kill and ends with status 0.
TEST_F(Replays, KilledRecordingReplaysUpToTheKill) {
    const fs::path dir = game_dir("record", kRecordedTable);
    const fs::path path = root_ / "killed.rec";
    start(dir, {"--record", path.string()});
    ASSERT_TRUE(play_shows());
    ASSERT_TRUE(gd::wait_until([&] { return piece().lane == 3; }, gd::kShowsMs));
    ASSERT_TRUE(steer(XK_9, 4));
    ASSERT_TRUE(steer(XK_9, 5));
    kill(game_->pid(), SIGKILL);
    ASSERT_EQ(game_->wait_exit(gd::kShowsMs), 128 + SIGKILL);

    const Walk w = walk(read_file(path));
    ASSERT_TRUE(w.opened) << w.error;
    EXPECT_EQ(w.last, 0) << w.error;
    ASSERT_GT(w.frames(), 3u);
    EXPECT_NE(w.records.back().kind, recording::kEnd);
    const fs::path replay = game_dir("replay", kOtherTable);
    const auto before = files_of(replay);
    expect_whole_replay(w, run(replay, {"--replay", path.string(), "--fast"}), replay, before);
}

// A file that is no recording this game replays: status 2 and the reason,
// before any window opens (there is no display to open one on), nothing
// written.
struct BadHeader {
    const char *name;
    std::string bytes;   // the file; "" with no file
    const char *message;
};

std::string header(const std::string &first = "TALO-REPETICION 1", const std::string &program = "programa xzafi " XZAFI_VERSION,
                   const std::string &image = "imagen 320x200 24") {
    return first + "\n" + program + "\n" + image + "\n\x48";
}

void PrintTo(const BadHeader &c, std::ostream *os) { *os << c.name; }

class BadHeaders : public Replays, public ::testing::WithParamInterface<BadHeader> {};

TEST_P(BadHeaders, EndWithStatus2BeforeTheWindow) {
    const BadHeader &c = GetParam();
    const fs::path dir = game_dir("replay", kOtherTable);
    std::string path = (dir / "bad.rec").string();
    if (c.bytes == "device") {
        path = "/dev/zero";
    } else if (c.bytes == "sheet") {
        path = (dir / "zafi.pcx").string();
    } else if (c.bytes != "missing") {
        ASSERT_TRUE(write_file(path, c.bytes));
    }
    const auto before = files_of(dir);
    EXPECT_EQ(run(dir, {"--replay", path}, XZAFI_PATH, kNoDisplay, 5000), 2);
    EXPECT_EQ(err().rfind("repeticion: ", 0), 0u) << err();
    EXPECT_NE(err().find(path), std::string::npos) << err();
    EXPECT_NE(err().find(c.message), std::string::npos) << err();
    EXPECT_EQ(err().find("Imposible abrir display"), std::string::npos) << err();
    EXPECT_EQ(out(), "");
    EXPECT_EQ(files_of(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Header, BadHeaders,
    ::testing::Values(
        BadHeader{"missing", "missing", "no se puede leer"},
        BadHeader{"empty", "", "no es una grabacion de TALO"},
        BadHeader{"header_cut", header().substr(0, 30), "la cabecera de la grabacion esta cortada o danada"},
        BadHeader{"not_a_recording", "sheet", ": no es una grabacion de TALO"},
        BadHeader{"endless_device", "device", ": no es una grabacion de TALO"},
        BadHeader{"damaged_version", header("TALO-REPETICION 1x"), "no es una grabacion de TALO"},
        BadHeader{"no_frame_buffer", header("TALO-REPETICION 1", "programa xzafi " XZAFI_VERSION, "imagen 0x0 24"),
                  "la cabecera de la grabacion esta cortada o danada"},
        BadHeader{"no_version", header("TALO-REPETICION 1", "programa xzafi"),
                  "la cabecera de la grabacion esta cortada o danada"},
        BadHeader{"program_name_too_long", header("TALO-REPETICION 1", "programa " + std::string(64, 'x') + " 1.0"),
                  "la cabecera de la grabacion esta cortada o danada"},
        BadHeader{"zero_byte_in_version", header("TALO-REPETICION 1", std::string("programa xzafi 1.0\0.0", 21)),
                  "la cabecera de la grabacion esta cortada o danada"},
        BadHeader{"no_depth", header("TALO-REPETICION 1", "programa xzafi " XZAFI_VERSION, "imagen 320x200"),
                  "la cabecera de la grabacion esta cortada o danada"},
        BadHeader{"size_without_x", header("TALO-REPETICION 1", "programa xzafi " XZAFI_VERSION, "imagen 320 200 24"),
                  "la cabecera de la grabacion esta cortada o danada"},
        BadHeader{"another_program", header("TALO-REPETICION 1", "programa otro 1.0"),
                  " es una grabacion de otro, no de xzafi"},
        BadHeader{"newer_format", header("TALO-REPETICION 2"),
                  ": la grabacion es de una version posterior del formato (2); esta lee la 1"}),
    [](const ::testing::TestParamInfo<BadHeader> &i) { return std::string(i.param.name); });

// Damage inside the stream of the recorded round: the replay goes up to it,
// says where, and ends with status 2; a record cut at the end of the file
// (as a program killed while writing leaves it) ends the replay there with
// status 0.  Nothing written either way.
struct BadStream {
    const char *name;
    // The damaged file from the recording and its walk; sets the record it
    // ends the replay at and the damage's offset (0: none).
    std::function<Bytes(const Bytes &, const Walk &, size_t &record, size_t &offset)> damage;
    const char *message;   // after "grabacion danada en el byte N: "; null: none
};

// The first list of events holding one, from the middle of the recording on.
size_t events_record(const Walk &w) {
    for (size_t k = w.records.size() / 2; k < w.records.size(); k++)
        if (w.records[k].kind == recording::kEvents && !w.records[k].events.empty()) return k;
    return w.records.size();
}

// The recording with bad inserted before its middle record, where the
// replay ends.
Bytes inserted_midway(const Bytes &b, const Walk &w, const Bytes &bad, size_t &record, size_t &offset) {
    record = w.records.size() / 2;
    offset = w.start(record);
    Bytes d = b;
    d.insert(d.begin() + long(offset), bad.begin(), bad.end());
    return d;
}

void PrintTo(const BadStream &c, std::ostream *os) { *os << c.name; }

class BadStreams : public Replays, public ::testing::WithParamInterface<BadStream> {};

TEST_P(BadStreams, EndTheReplayWhereTheyAre) {
    const Bytes good = round();
    const Walk w = walk(good);
    ASSERT_TRUE(w.opened && w.records.size() > 100);
    size_t record = 0, offset = 0;
    const Bytes bad = GetParam().damage(good, w, record, offset);
    ASSERT_LT(record, w.records.size());
    const fs::path dir = game_dir("replay", kOtherTable);
    ASSERT_TRUE(write_file(root_ / "bad.rec", bad));
    const auto before = files_of(dir);
    const int status = run(dir, {"--replay", root_ / "bad.rec", "--fast"});
    size_t frames = 0;
    for (size_t k = 0; k < record; k++) frames += w.records[k].kind == recording::kFrame;
    // Damage before the end is said in the account too: the replay was not whole.
    EXPECT_EQ(out(), kBanner + account(record, frames, true, GetParam().message != nullptr));
    EXPECT_EQ(files_of(dir), before);
    if (!GetParam().message) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(err().find("repeticion"), std::string::npos) << err();
        return;
    }
    EXPECT_EQ(status, 2);
    EXPECT_NE(err().find("repeticion: grabacion danada en el byte " + std::to_string(offset) + ": " +
                         GetParam().message),
              std::string::npos)
        << err();
}

INSTANTIATE_TEST_SUITE_P(
    Stream, BadStreams,
    ::testing::Values(
        BadStream{"unknown_tag",
                  [](const Bytes &b, const Walk &w, size_t &record, size_t &offset) {
                      return inserted_midway(b, w, {0x4a}, record, offset);
                  },
                  "registro desconocido"},
        BadStream{"unknown_event_kind",
                  [](const Bytes &b, const Walk &w, size_t &record, size_t &offset) {
                      record = events_record(w);
                      offset = w.start(record);
                      Bytes d = b;
                      if (record < w.records.size()) d[offset + 2] = 0x7f;   // tag, count, then the kind
                      return d;
                  },
                  "evento danado"},
        // A number of 20 bytes, where a number holds 10 at most, then more of
        // the file: damage, not the end.
        BadStream{"number_of_twenty_bytes",
                  [](const Bytes &b, const Walk &w, size_t &record, size_t &offset) {
                      Bytes bad(21, 0xff);
                      bad.front() = 0x47;
                      bad.back() = 0x01;
                      return inserted_midway(b, w, bad, record, offset);
                  },
                  "numero danado"},
        BadStream{"input_past_its_bound",
                  [](const Bytes &b, const Walk &w, size_t &record, size_t &offset) {
                      return inserted_midway(b, w, {0x47, 0xff, 0xff, 0xff, 0x7f}, record, offset);
                  },
                  "datos demasiado largos"},
        BadStream{"cut_picture",
                  [](const Bytes &b, const Walk &w, size_t &record, size_t &) {
                      record = w.records.size() / 2;
                      while (w.records[record].kind != recording::kFrame) record++;
                      return Bytes(b.begin(), b.begin() + long(w.start(record) + 3));
                  },
                  nullptr},
        BadStream{"cut_list_of_three_events",
                  [](const Bytes &b, const Walk &w, size_t &record, size_t &) {
                      record = w.records.size() / 2;
                      while (w.records[record].kind != recording::kEvents) record++;
                      Bytes d(b.begin(), b.begin() + long(w.start(record)));
                      d.insert(d.end(), {0x42, 3, TALO_PULSA, '7'});
                      return d;
                  },
                  nullptr}),
    [](const ::testing::TestParamInfo<BadStream> &i) { return std::string(i.param.name); });

// A recording of the game with the points of a landing changed, replayed by
// the real game: it says at which step the two part (the first picture
// after the first landing), and plays on to status 0.  The recording cut
// just before that step replays without a difference; cut just after it,
// with the difference at that step.
TEST_F(Replays, ChangedRuleSaysWhereTheReplayParts) {
    const fs::path dir = game_dir("record", scorefile::Table());
    const fs::path path = root_ / "changed.rec";
    start(dir, {"--record", path.string()}, XZAFI_CHANGED_RULE_PATH);
    ASSERT_TRUE(play_shows());
    // Three landings, each waited for (the well holds four pieces).
    for (int k = 0; k < 3; k++) ASSERT_TRUE(gd::drop_piece(*player_, palette_, font_)) << "drop " << k;
    player_->tap(XK_Escape);
    ASSERT_EQ(game_->wait_exit(gd::kShowsMs), 0);
    const Bytes recorded = read_file(path);
    const Walk w = walk(recorded);
    ASSERT_TRUE(w.opened && w.last == 0);

    // The build that made it follows it.
    const fs::path replay = game_dir("replay", kOtherTable);
    EXPECT_EQ(run(replay, {"--replay", path.string(), "--fast"}, XZAFI_CHANGED_RULE_PATH), 0);
    EXPECT_EQ(out(), kBanner + account(w.steps(), w.frames(), true));

    EXPECT_EQ(run(replay, {"--replay", path.string(), "--fast"}), 0);
    const std::string said = err();
    const std::string lead = "repeticion: el programa se separa de la grabacion en el paso ";
    const size_t at = said.find(lead);
    ASSERT_NE(at, std::string::npos) << said;
    size_t step = 0, frame = 0;
    ASSERT_EQ(sscanf(said.c_str() + at + lead.size(), "%zu (imagen %zu)", &step, &frame), 2) << said;
    EXPECT_NE(said.find("(imagen " + std::to_string(frame) + "): la imagen es otra"), std::string::npos) << said;
    EXPECT_EQ(out(), kBanner + account(w.steps(), w.frames(), false));
    ASSERT_GT(step, 1u);
    ASSERT_LT(step, w.records.size());
    EXPECT_EQ(w.records[step - 1].kind, recording::kFrame);

    for (size_t cut : {step - 1, step}) {
        ASSERT_TRUE(write_file(root_ / "cut.rec", Bytes(recorded.begin(), recorded.begin() + long(w.start(cut)))));
        EXPECT_EQ(run(replay, {"--replay", root_ / "cut.rec", "--fast"}), 0);
        EXPECT_EQ(out(), kBanner + account(cut, frame - (cut < step), cut < step)) << "cut after step " << cut;
    }
}

// ---- Recordings forged, huge, or written where they cannot be -------------------

// The bytes of a recording with record k of w replaced by replacement.
Bytes with_record(const Bytes &b, const Walk &w, size_t k, const Bytes &replacement) {
    Bytes d(b.begin(), b.begin() + long(w.start(k)));
    d.insert(d.end(), replacement.begin(), replacement.end());
    d.insert(d.end(), b.begin() + long(w.start(k + 1)), b.end());
    return d;
}

Bytes varint(uint64_t v) {
    Bytes b;
    for (; v >= 0x80; v >>= 7) b.push_back(uint8_t(v | 0x80));
    b.push_back(uint8_t(v));
    return b;
}

// A recording whose table wait (esperax) and pause (a wait woken by a key)
// claim 10^9 ms each, cut after the pause: at its pace the replay waits
// 10 s for each, says so once, and ends at the cut with every picture the
// same (without the bound it would sleep for 12 days).
TEST_F(Replays, ForgedWaitsLastTenSecondsAtMost) {
    const Bytes good = round();
    const Walk w = walk(good);
    ASSERT_TRUE(w.opened);
    size_t units = 0, pause = 0;
    while (units < w.records.size() && w.records[units].kind != recording::kUnits) units++;
    pause = units;
    while (pause < w.records.size() && !(w.records[pause].kind == recording::kWait && w.records[pause].value &&
                                         w.records[pause].waited_ms > 500))
        pause++;
    ASSERT_LT(pause, w.records.size()) << "no pause in the round";
    const uint64_t forged = 1000000000;
    Bytes pause_record = {0x44};
    const Bytes long_wait = varint(forged);
    pause_record.insert(pause_record.end(), long_wait.begin(), long_wait.end());
    Bytes units_record = {0x45};
    const Bytes left = varint(uint64_t(w.records[units].value));
    units_record.insert(units_record.end(), left.begin(), left.end());
    units_record.insert(units_record.end(), long_wait.begin(), long_wait.end());
    Bytes bad = with_record(good, w, pause, pause_record);
    bad.resize(bad.size() - (good.size() - w.start(pause + 1)));   // cut after the pause
    bad = with_record(bad, w, units, units_record);
    ASSERT_TRUE(write_file(root_ / "forged.rec", bad));

    const fs::path dir = game_dir("replay", kOtherTable);
    const int status = run(dir, {"--replay", root_ / "forged.rec"}, XZAFI_PATH, "", 100000);
    size_t frames = 0;
    for (size_t k = 0; k <= pause; k++) frames += w.records[k].kind == recording::kFrame;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out(), kBanner + account(pause + 1, frames, true));
    const std::string said = "repeticion: la grabacion espera 1000000 s en el paso " + std::to_string(units + 1) +
                             ": las esperas de mas de 10 s se acortan a 10 s\n";
    EXPECT_EQ(err(), said);
}

// A recording of 3 GB (the round, then a hole) replayed fast by a game that
// may take 2 GB of address space: read as a stream, it replays the round
// whole, up to its end record.
TEST_F(Replays, AHugeRecordingReplaysInBoundedMemory) {
    const Walk w = walk(round());
    ASSERT_TRUE(w.opened);
    const fs::path path = root_ / "huge.rec";
    ASSERT_TRUE(write_file(path, round()));
    fs::resize_file(path, 3ull << 30);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    if (uint64_t(st.st_blocks) * 512 > (64u << 20)) GTEST_SKIP() << "no sparse files in " << root_.path();
    const fs::path dir = game_dir("replay", kOtherTable);
    const auto before = files_of(dir);
    std::vector<std::string> args = {"--replay", path.string(), "--fast"};
#ifndef __SANITIZE_ADDRESS__   // the sanitizer's shadow memory takes terabytes of address space
    args.insert(args.begin(), {"--as=" + std::to_string(2ull << 30), "--", XZAFI_PATH});
    const std::string binary = "/usr/bin/prlimit";
#else
    const std::string binary = XZAFI_PATH;
#endif
    expect_whole_replay(w, run(dir, args, binary), dir, before);
}

// Where --record may not write: refused with status 2 and the reason, before
// any window opens (there is no display to open one on), without blocking
// and with what was there left as it was.  A recording, or an empty file,
// is replaced by the new recording.
struct Target {
    const char *name;
    // Makes the target in dir; its path.
    std::function<std::string(const fs::path &dir)> make;
    const char *refused;   // the reason; null: recorded into
};

void PrintTo(const Target &c, std::ostream *os) { *os << c.name; }

class RecordTargets : public Replays, public ::testing::WithParamInterface<Target> {};

// What a path holds, to see that a refusal leaves it: its type, where a
// link leads, and a regular file's bytes.
std::string state_of(const fs::path &p) {
    const fs::file_status st = fs::symlink_status(p);
    std::string s = std::to_string(int(st.type()));
    if (fs::is_symlink(st)) s += " -> " + fs::read_symlink(p).string() + " " + state_of(fs::read_symlink(p));
    if (fs::is_regular_file(st)) s += " " + text_of(read_file(p));
    return s;
}

TEST_P(RecordTargets, AreRefusedOrRecordedInto) {
    const Target &c = GetParam();
    const fs::path dir = game_dir("record", kRecordedTable);
    const fs::path targets = root_ / "targets";
    fs::create_directories(targets);
    const std::string path = c.make(targets);
    const std::string before = state_of(path);
    if (c.refused) {
        EXPECT_EQ(run(dir, {"--record", path}, XZAFI_PATH, kNoDisplay, 5000), 2) << "not refused at once";
        EXPECT_EQ(err(), "graba: no se puede grabar en " + path + ": " + c.refused + "\n");
        EXPECT_EQ(out(), "");
        EXPECT_EQ(state_of(path), before);
        return;
    }
    start(dir, {"--record", path});
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return gd::shows_table(s, palette_); }, gd::kShowsMs));
    player_->tap(XK_Escape);
    EXPECT_EQ(game_->wait_exit(gd::kShowsMs), 0);
    const Walk w = walk(read_file(path));
    EXPECT_TRUE(w.opened) << w.error;
    EXPECT_EQ(w.last, 0) << w.error;
    ASSERT_FALSE(w.records.empty());
    EXPECT_EQ(w.records.back().kind, recording::kEnd);
    EXPECT_EQ(err().find("graba"), std::string::npos) << err();
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RecordTargets,
    ::testing::Values(
        Target{"fifo_without_a_reader",
               [](const fs::path &d) {
                   mkfifo((d / "fifo").c_str(), 0644);
                   return (d / "fifo").string();
               },
               "no es un fichero normal"},
        Target{"device", [](const fs::path &) { return std::string("/dev/full"); }, "no es un fichero normal"},
        Target{"directory",
               [](const fs::path &d) {
                   fs::create_directory(d / "dir");
                   return (d / "dir").string();
               },
               "no es un fichero normal"},
        Target{"score_table",
               [](const fs::path &d) {
                   write_file(d / "zafi.pun", kRecordedTable.bytes());
                   return (d / "zafi.pun").string();
               },
               "ya existe y no es una grabacion: se deja como esta"},
        Target{"link_to_a_recording",
               [](const fs::path &d) {
                   write_file(d / "old.rec", header());
                   fs::create_symlink(d / "old.rec", d / "link.rec");
                   return (d / "link.rec").string();
               },
               "es un enlace simbolico, que no se sigue"},
        Target{"link_to_nothing",
               [](const fs::path &d) {
                   fs::create_symlink(d / "none.rec", d / "link.rec");
                   return (d / "link.rec").string();
               },
               "es un enlace simbolico, que no se sigue"},
        Target{"missing_directory", [](const fs::path &d) { return (d / "none/new.rec").string(); },
               "no existe"},
        Target{"a_recording",
               [](const fs::path &d) {
                   write_file(d / "old.rec", header() + std::string(5000, '\x05'));
                   return (d / "old.rec").string();
               },
               nullptr},
        Target{"an_empty_file",
               [](const fs::path &d) {
                   write_file(d / "empty.rec", "");
                   return (d / "empty.rec").string();
               },
               nullptr}),
    [](const ::testing::TestParamInfo<Target> &i) { return std::string(i.param.name); });

// A recording that stops fitting the file (a file size limit, as a full
// disk gives: EFBIG with SIGXFSZ ignored) while the game is played: said
// once on standard error, the game plays on, Escape ends it with status 2,
// and what was written replays up to where it was cut.
TEST_F(Replays, AFailedWriteIsSaidOnceAndTheGameEndsWithStatus2) {
    const fs::path dir = game_dir("record", kRecordedTable);
    const fs::path path = root_ / "full.rec";
    const int limit = 400;   // the header, the table, and a second or so of play
    start(dir,
          {"-c", "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(limit) + " -- \"$@\"", "sh", XZAFI_PATH,
           "--record", path.string()},
          "/bin/sh");
    ASSERT_TRUE(play_shows());
    const std::string said = "graba: no se puede escribir en " + path.string() +
                             " (el fichero no puede crecer mas): la partida sigue sin grabarse\n";
    EXPECT_TRUE(gd::wait_until([&] { return err() == said; }, gd::kShowsMs)) << err();
    ASSERT_TRUE(gd::wait_until([&] { return piece().lane == 3; }, gd::kShowsMs)) << "no piece in lane 3";
    ASSERT_TRUE(steer(XK_9, 4)) << "the game does not play on";
    player_->tap(XK_Escape);
    EXPECT_EQ(game_->wait_exit(gd::kShowsMs), 2);
    EXPECT_EQ(err(), said);
    const Bytes written = read_file(path);
    EXPECT_EQ(written.size(), size_t(limit));
    const Walk w = walk(written);
    EXPECT_TRUE(w.opened) << w.error;
    EXPECT_EQ(w.last, 0) << w.error;
}

}  // namespace
