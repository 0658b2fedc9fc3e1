// A demo, on the headless library: a part of a program recorded with graba
// while the window is open, and played inside the running program with
// demostracion.  Its inputs are the recording's until its end or an event
// in the window, which stays for the program; then the clock stands and no
// input comes until demostracion(0, 0) gives the platform's back; a
// recording made meanwhile keeps nothing of the demo.

#include <gtest/gtest.h>   // before Xlib, which taloxx.h brings

#include "files.h"
#include "headless.h"
#include "recording.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

const Evento kPressA = {TALO_PULSA, 'a', 0, 38};
const Evento kPressB = {TALO_PULSA, 'b', 0, 56};

bool same(const Evento &a, const Evento &b) {
    return a.tipo == b.tipo && a.car == b.car && a.tecla == b.tecla && a.codigo == b.codigo;
}

class Demo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool opened = false;
        if (!opened) mode(13);
        opened = true;
    }
    // The part a demo plays: a clock reading, a key read and taken, a wait
    // that ends at its time, four bytes of the program's own, a reading.
    // Returns the two readings.
    static std::pair<unsigned, unsigned> part(unsigned char data[4]) {
        const unsigned first = Ctime();
        eventos();
        tomaevento(0, nullptr);
        esperatecla(100);
        entrada(data, 4);
        return {first, Ctime()};
    }
    // The part recorded into path, with a press of A sent for it.
    std::pair<unsigned, unsigned> record_part(const std::string &path) {
        EXPECT_EQ(graba(path.c_str(), "prueba", "1"), 1);
        headless::send_event(headless::now_us(), kPressA);
        unsigned char data[4] = {'a', 'b', 'c', 'd'};
        const auto readings = part(data);
        EXPECT_EQ(grabado(), 1);
        return readings;
    }
    talotest::TempDir dir_{"zafi-demo"};
};

// Played, the part gives the program its recorded inputs: the readings, the
// key, the bytes; at its end the clock stands and no event comes, until
// demostracion(0, 0), which says it played to its end.
TEST_F(Demo, GivesThePartsInputsThenStandsAtItsEnd) {
    const std::string path = dir_ / "demo.rec";
    const auto recorded = record_part(path);
    waits(5);   // the clock moves on: the demo's readings are its own
    ASSERT_EQ(demostracion(path.c_str(), "prueba"), 1);
    EXPECT_EQ(DEMO, 1);
    EXPECT_EQ(Ctime(), recorded.first);
    ASSERT_EQ(eventos(), 1);
    Evento e;
    ASSERT_TRUE(tomaevento(0, &e));
    EXPECT_TRUE(same(e, kPressA));
    EXPECT_EQ(esperatecla(100), 0);
    unsigned char data[4] = {0, 0, 0, 0};
    entrada(data, 4);
    EXPECT_EQ(memcmp(data, "abcd", 4), 0);
    EXPECT_EQ(Ctime(), recorded.second);
    EXPECT_EQ(DEMO, 1);
    // Past its end: the clock stands, no event, a wait ends at once.
    EXPECT_EQ(Ctime(), recorded.second);
    EXPECT_EQ(DEMO, 0);
    headless::send_event(headless::now_us(), kPressB);
    EXPECT_EQ(eventos(), 0);
    EXPECT_EQ(esperatecla(-1), 0);
    EXPECT_EQ(demostracion(nullptr, nullptr), 2);
    EXPECT_EQ(demostracion(nullptr, nullptr), 0) << "none plays any more";
    // The platform's inputs again: the key sent meanwhile waits.
    ASSERT_EQ(eventos(), 1);
    ASSERT_TRUE(tomaevento(0, &e));
    EXPECT_TRUE(same(e, kPressB));
    EXPECT_NE(Ctime(), recorded.second);
}

// A key pressed in the window ends the demo's inputs at once, and stays
// waiting for the program once the demo is over.
TEST_F(Demo, AKeyInTheWindowEndsItAndWaits) {
    const std::string path = dir_ / "demo.rec";
    const auto recorded = record_part(path);
    ASSERT_EQ(demostracion(path.c_str(), "prueba"), 1);
    EXPECT_EQ(Ctime(), recorded.first);
    headless::send_event(headless::now_us(), kPressB);
    EXPECT_EQ(eventos(), 0) << "the demo's key came though a key in the window ended it";
    EXPECT_EQ(DEMO, 0);
    EXPECT_EQ(demostracion(nullptr, nullptr), 1);
    ASSERT_EQ(eventos(), 1);
    Evento e;
    ASSERT_TRUE(tomaevento(0, &e));
    EXPECT_TRUE(same(e, kPressB));
}

// A recording made while a demo plays keeps nothing of it: the program's
// inputs before and after, and the events after it as a whole list.
TEST_F(Demo, ARecordingMadeMeanwhileKeepsNothingOfIt) {
    const std::string demo = dir_ / "demo.rec", outer = dir_ / "outer.rec";
    record_part(demo);
    ASSERT_EQ(graba(outer.c_str(), "prueba", "1"), 1);
    Ctime();
    ASSERT_EQ(demostracion(demo.c_str(), "prueba"), 1);
    unsigned char data[4] = {};
    part(data);
    EXPECT_EQ(demostracion(nullptr, nullptr), 2) << "the program ended it at its end";
    eventos();
    ASSERT_EQ(grabado(), 1);
    recording::Reader reader;
    recording::Header header;
    std::string why;
    ASSERT_TRUE(reader.open(outer.c_str(), header, why)) << why;
    std::vector<recording::Kind> kinds;
    recording::Record r;
    bool whole = false;
    while (reader.next(r, why) == 1) {
        kinds.push_back(r.kind);
        if (r.kind == recording::kEvents) whole = r.value == 0;
    }
    EXPECT_EQ(kinds, (std::vector<recording::Kind>{recording::kClock, recording::kEvents, recording::kEnd}));
    EXPECT_TRUE(whole) << "the events after the demo are not recorded as the whole list";
}

// What is no demo of the program at the window's size is refused, and so
// is a second while one plays; nothing changes.
TEST_F(Demo, RefusesWhatIsNoDemoOfTheProgram) {
    const std::string path = dir_ / "demo.rec";
    record_part(path);
    EXPECT_EQ(demostracion((dir_ / "none.rec").c_str(), "prueba"), 0);
    EXPECT_EQ(demostracion(path.c_str(), "otro"), 0);
    ASSERT_TRUE(talotest::write_file(dir_ / "other.rec",
                                     std::string("TALO-REPETICION 1\nprograma prueba 1\nimagen 640x480 24\n")));
    EXPECT_EQ(demostracion((dir_ / "other.rec").c_str(), "prueba"), 0) << "another size";
    EXPECT_EQ(DEMO, 0);
    ASSERT_EQ(demostracion(path.c_str(), "prueba"), 1);
    EXPECT_EQ(demostracion(path.c_str(), "prueba"), 0) << "a second while one plays";
    EXPECT_EQ(demostracion(nullptr, nullptr), 2);
}

}  // namespace
