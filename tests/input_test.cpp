// Key handlers, line input, close requests and pointer state, fed with real
// XTest input where the server can produce it.
#include "xserver.h"
#include "taloxx.h"
#include "wm.h"

#include <X11/Xutil.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace talotest;

constexpr int kInk = 7, kPaper = 3;

class Input : public ::testing::Test {
protected:
    void SetUp() override {
        open_library_window();
        focus_library_window();
        discard_events();
        use_ink_and_paper(kInk, 0x00abcdef, kPaper, 0x00123456);
        FONTXX = 6;
        // Every glyph a single column of ink at its left edge, the blank
        // excepted, so each drawn cell shows as one ink pixel per row.
        memset(tabla, 0x80, sizeof tabla);
        memset(tabla + 8 * ' ', 0, 8);
    }
    void TearDown() override { discard_events(); }
};

KeyCode code(KeySym ks) { return XKeysymToKeycode(Midisplay, ks); }

TEST_F(Input, KeyHandlersKeepTheLastPressOrRelease) {
    struct Event {
        KeySym key;
        bool down;
    };
    struct Case {
        const char *what;
        std::vector<Event> events;
        int inkey;          // what inkey() takes
        KeySym inkey2;      // key whose code INKEY2 holds, 0 for none
        char ninkey;
        KeySym ninkey2;
    } cases[] = {
        {"a pressed", {{XK_a, true}}, 'a', XK_a, 0, 0},
        {"Shift alone gives no character", {{XK_Shift_L, true}}, 0, XK_Shift_L, 0, 0},
        {"Shift and a", {{XK_Shift_L, true}, {XK_a, true}}, 'A', XK_a, 0, 0},
        {"Return", {{XK_Return, true}}, 13, XK_Return, 0, 0},
        {"Escape", {{XK_Escape, true}}, 27, XK_Escape, 0, 0},
        {"Ctrl and j is a line feed", {{XK_Control_L, true}, {XK_j, true}}, 10, XK_j, 0, 0},
        {"release handled before the take", {{XK_b, true}, {XK_b, false}}, 0, 0, 'b', XK_b},
        {"a press clears the release", {{XK_b, true}, {XK_b, false}, {XK_c, true}}, 'c', XK_c, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        INKEY = NINKEY = '?';
        INKEY2 = NINKEY2 = 999;
        for (const Event &e : c.events) {
            if (e.down)
                press_key(e.key);
            else
                release_key(e.key);
            ASSERT_TRUE(dispatch_until_key(!e.down));
        }
        EXPECT_EQ(INKEY2, c.inkey2 ? code(c.inkey2) : 0);
        EXPECT_EQ(NINKEY, c.ninkey);
        EXPECT_EQ(NINKEY2, c.ninkey2 ? code(c.ninkey2) : 0);
        EXPECT_EQ(inkey(), c.inkey);
        EXPECT_EQ(inkey(), 0) << "a second take";
        EXPECT_EQ(inkey2(), c.inkey2 ? int(code(c.inkey2)) : 0);
        EXPECT_EQ(inkey2(), 0) << "a second take";
        for (auto e = c.events.rbegin(); e != c.events.rend(); ++e)
            if (e->down) release_key(e->key);
        discard_events();
    }
}

// A key's name and back: teclanombre gives what a real press of the key
// brings as an event, and nombretecla the name again from its code; a
// name the platform does not have, and a code no key has, give nothing.
TEST_F(Input, KeyNamesGiveWhatAPressOfTheKeyGives) {
    const struct {
        const char *name;
        int car, tecla;
    } cases[] = {{"a", 'a', 0},
                 {"space", ' ', 0},
                 {"Return", 13, 0},
                 {"Left", 0, TALO_IZQUIERDA},
                 {"KP_Left", 0, TALO_KP + TALO_IZQUIERDA},
                 {"F5", 0, TALO_F(5)},
                 {"Shift_L", 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Evento named{};
        ASSERT_EQ(teclanombre(c.name, &named), 1);
        EXPECT_EQ(named.tipo, TALO_PULSA);
        EXPECT_EQ(named.car, c.car);
        EXPECT_EQ(named.tecla, c.tecla);
        EXPECT_EQ(named.codigo, int(code(XStringToKeysym(c.name))));
        ASSERT_NE(nombretecla(named.codigo), nullptr);
        EXPECT_STREQ(nombretecla(named.codigo), c.name);
        press_key(XStringToKeysym(c.name));
        release_key(XStringToKeysym(c.name));
        Evento pressed{};
        for (int tries = 0; tries < 100 && !(eventos() > 0 && miraevento(0, &pressed) && pressed.tipo == TALO_PULSA); tries++)
            wait_for_event(50);
        ASSERT_EQ(pressed.tipo, TALO_PULSA) << "no press came";
        EXPECT_EQ(pressed.car, named.car);
        EXPECT_EQ(pressed.tecla, named.tecla);
        EXPECT_EQ(pressed.codigo, named.codigo);
        discard_events();
    }
    Evento none{};
    EXPECT_EQ(teclanombre("NoSuchKey", &none), 0);
    EXPECT_EQ(teclanombre(nullptr, &none), 0);
    EXPECT_EQ(nombretecla(0), nullptr);
    EXPECT_EQ(nombretecla(300), nullptr);
}

TEST_F(Input, InkeyWidensTheCharacterWithItsSign) {
    INKEY = char(0xe9);
    EXPECT_EQ(inkey(), -23);
    EXPECT_EQ(INKEY, 0);
}

// Queues keys through XTest: text as typed, and \b, \r, \x1b and \n as
// BackSpace, Return, Escape and Ctrl+J.
void queue_keys(const std::string &keys) {
    for (char ch : keys) {
        switch (ch) {
        case '\b': tap_key(XK_BackSpace); break;
        case '\r': tap_key(XK_Return); break;
        case '\x1b': tap_key(XK_Escape); break;
        case '\n': tap_with(XK_Control_L, XK_j); break;
        default: type_text(std::string(1, ch)); break;
        }
    }
}

// x of every cell drawn on row y: the ink column at each cell's left edge.
std::vector<int> ink_columns(int y) {
    std::vector<int> xs;
    for (int x = 0; x < Wancho; x++)
        if (fb_pixel(x, y) == fb_value(kInk)) xs.push_back(x);
    return xs;
}

// The prompt's cell at x and n echo cells after it, FONTXX apart.
std::vector<int> cells(int x, int n) {
    std::vector<int> xs;
    for (int k = 0; k <= n; k++) xs.push_back(x + 6 * k);
    return xs;
}

TEST_F(Input, InputcStoresTheLineAndEchoesEachKey) {
    const std::string stored38 = "abcdefghijklmnopqrstuvwxyz0123456789AB";
    struct Case {
        const char *what;
        int x;
        std::string keys;
        std::string vari;       // VARI up to its zero byte
        std::vector<int> drawn;  // cells holding ink on the first glyph row
        int limit = 0;           // LIMITE
    } cases[] = {
        {"first character echoed one FONTXX after the prompt", 90, "A\r", "A", cells(90, 1)},
        {"Escape ends without storing", 0, "AB\x1b" "C\r", "AB", cells(0, 2)},
        {"line feed is drawn, stored and ends", 0, "AB\nC\r", "AB\n", cells(0, 3)},
        {"BackSpace on an empty line does nothing", 0, "\bA\r", "A", cells(0, 1)},
        {"BackSpace erases the last character", 0, "AB\b\r", "A", cells(0, 1)},
        {"Return alone", 0, "\r", "", cells(0, 0)},
        {"38 stored, the rest drawn in the 39th cell", 0, stored38 + "cd\r", stored38, cells(0, 39)},
        {"LIMITE 7: keys past the 7th neither stored nor drawn", 0, "ABCDEFGHIJ\r", "ABCDEFG", cells(0, 7), 7},
        {"LIMITE 7: BackSpace at the limit makes room for one", 0, "ABCDEFGH\bXY\r", "ABCDEFX", cells(0, 7), 7},
        {"LIMITE above 38 keeps 38", 0, stored38 + "cd\r", stored38, cells(0, 38), 50},
    };
    const int y = 75;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        memset(pvx, 0, tamaBuffer);
        memset(VARI, 'Z', sizeof VARI);
        queue_keys(c.keys);
        LIMITE = c.limit;
        inputc(c.x, y, ">");
        LIMITE = 0;
        EXPECT_EQ(std::string(VARI, strnlen(VARI, sizeof VARI)), c.vari);
        EXPECT_EQ(ink_columns(y), c.drawn);
        discard_events();
    }
}

// Sends the library's window the message a window manager's close button
// sends, from a connection of its own, once the server has handled every
// key sent before it.
void send_close_request() {
    Display *d = XOpenDisplay(shared_server().display().c_str());
    ASSERT_NE(d, nullptr);
    talotest::send_close_request(d, Miventana);
    XCloseDisplay(d);
}

// The window takes the close protocol; a close request ends inputc as
// Return would, with the line typed so far, and sets CIERRE.
TEST_F(Input, ACloseRequestEndsTheLineAndSetsCierre) {
    Atom *protocols = nullptr;
    int n = 0;
    ASSERT_TRUE(XGetWMProtocols(Midisplay, Miventana, &protocols, &n));
    ASSERT_EQ(n, 1);
    EXPECT_EQ(protocols[0], XInternAtom(Midisplay, "WM_DELETE_WINDOW", False));
    XFree(protocols);

    CIERRE = 0;
    queue_keys("AB");
    send_close_request();
    queue_keys("c\r");
    inputc(0, 75, ">");
    EXPECT_EQ(std::string(VARI), "AB");
    EXPECT_EQ(CIERRE, 1);
    EXPECT_EQ(inkey(), 0);
    EXPECT_EQ(xinkey(), 'c') << "the keys after the request stay queued";
    discard_events();
    CIERRE = 0;
}

// cierre() takes a close request from the queue and leaves the key events
// ahead of it there.
TEST_F(Input, CierreTakesOnlyTheCloseRequest) {
    CIERRE = 0;
    EXPECT_EQ(cierre(), 0);
    queue_keys("a");
    send_close_request();
    // Both were sent before the request's round trip ended: one round trip
    // here reads them into the queue.
    XSync(Midisplay, False);
    EXPECT_EQ(cierre(), 1);
    XEvent e;
    ASSERT_TRUE(XCheckMaskEvent(Midisplay, KeyPressMask, &e)) << "the key press was taken";
    CIERRE = 0;
}

// esperaevento sleeps until an event is queued, esperatecla until one that
// is neither a key release nor pointer motion is; both leave what came in
// the queue, and end at their time when nothing they wait for comes.
TEST_F(Input, WaitsEndOnTheEventsTheyWaitFor) {
    const auto ms_since = [](const timespec &t0) {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return (t.tv_sec - t0.tv_sec) * 1000.0 + (t.tv_nsec - t0.tv_nsec) / 1e6;
    };
    // The pointer inside the window, and a key down, before each case, so
    // that a case's event comes alone (no EnterNotify, no press).
    const auto prepare = [] {
        move_pointer(10, 10);
        press_key(XK_b);
        discard_events();
    };
    const struct {
        const char *what;
        void (*send)();
        bool wakes_any, wakes_keys;
    } cases[] = {
        {"nothing", [] {}, false, false},
        {"a key press", [] { press_key(XK_a); }, true, true},
        {"a key release", [] { release_key(XK_b); }, true, false},
        {"pointer motion", [] { move_pointer(20, 30); }, true, false},
        {"a close request", [] { send_close_request(); }, true, true},
    };
    const struct {
        const char *name;
        int (*wait)(int);
        bool (*wakes)(bool, bool);
    } waits[] = {{"esperaevento", esperaevento, [](bool any, bool) { return any; }},
                 {"esperatecla", esperatecla, [](bool, bool keys) { return keys; }}};
    for (const auto &w : waits)
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(w.name) + ", " + c.what);
            prepare();
            c.send();
            timespec t0;
            clock_gettime(CLOCK_MONOTONIC, &t0);
            const bool wakes = w.wakes(c.wakes_any, c.wakes_keys);
            EXPECT_EQ(w.wait(wakes ? 10000 : 150), wakes ? 1 : 0);
            if (!wakes) {
                EXPECT_GE(ms_since(t0), 149.0) << "ended before its time";
            }
            EXPECT_EQ(XPending(Midisplay) > 0, c.wakes_any) << "what came stays queued";
            release_key(XK_a);
            release_key(XK_b);
        }
    discard_events();
    CIERRE = 0;
}

TEST_F(Input, InputnConvertsTheLine) {
    struct Case {
        std::string keys;
        int value;
    } cases[] = {{"-12x\r", -12}, {"\r", 0}, {"abc\r", 0}, {"  407\r", 407}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        queue_keys(c.keys);
        EXPECT_EQ(inputn(0, 100, ">"), c.value);
        discard_events();
    }
}

TEST_F(Input, MouseReadsRealPointerEvents) {
    move_pointer(50, 40);
    discard_events();
    XEvent ev;
    Mievent = &ev;

    press_button(3);
    ASSERT_TRUE(next_event(ButtonPress, ev));
    mouse(ButtonPress);
    EXPECT_EQ(KMOUSE, 2) << "the third button reads as the second";

    release_button(3);
    ASSERT_TRUE(next_event(ButtonRelease, ev));
    mouse(ButtonRelease);
    EXPECT_EQ(KMOUSE, 0);
    EXPECT_EQ(CMOUSE, 1);

    tap_key(XK_a);
    ASSERT_TRUE(next_event(KeyRelease, ev));
    mouse(KeyRelease);
    EXPECT_EQ(XMOUSE, 50);
    EXPECT_EQ(YMOUSE, 40);
}

TEST_F(Input, MouseMapsButtonsAndNotesChanges) {
    // Hand-made events: mouse goes by the type it is given, and the event's
    // fields at the key/button position.
    XEvent ev{};
    Mievent = &ev;
    auto feed = [&](int type, unsigned button, int x, int y) {
        ev = XEvent{};
        ev.type = type;
        ev.xbutton.button = button;
        ev.xbutton.x = x;
        ev.xbutton.y = y;
        mouse(type);
    };
    // A known start: pointer at (0, 0), no button, nothing changed.
    feed(KeyRelease, 0, 0, 0);
    feed(ButtonRelease, 0, 0, 0);
    feed(ButtonRelease, 0, 0, 0);
    ASSERT_EQ(CMOUSE, 0);

    struct Step {
        const char *what;
        int type;
        unsigned button;
        int x, y;
        int xmouse, ymouse, kmouse, cmouse;
    } steps[] = {
        {"third button reads as second", ButtonPress, 3, 0, 0, 0, 0, 2, 1},
        {"the same press again is no change", ButtonPress, 3, 0, 0, 0, 0, 2, 0},
        {"first button stays 1", ButtonPress, 1, 0, 0, 0, 0, 1, 1},
        {"second button stays 2", ButtonPress, 2, 0, 0, 0, 0, 2, 1},
        {"other buttons as they come", ButtonPress, 5, 0, 0, 0, 0, 5, 1},
        {"release: no button", ButtonRelease, 5, 0, 0, 0, 0, 0, 1},
        {"release again is no change", ButtonRelease, 5, 0, 0, 0, 0, 0, 0},
        {"key release takes the position", KeyRelease, 0, 40, 30, 40, 30, 0, 1},
        {"button press leaves the position", ButtonPress, 1, 5, 6, 40, 30, 1, 1},
        {"other types keep CMOUSE when nothing changed", MotionNotify, 0, 1, 2, 40, 30, 1, 1},
        {"focus-in leaves the position", FocusIn, 0, 77, 88, 40, 30, 1, 0},
        {"other types keep CMOUSE at 0", MotionNotify, 0, 1, 2, 40, 30, 1, 0},
        {"key release at the same place is no change", KeyRelease, 0, 40, 30, 40, 30, 1, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        feed(s.type, s.button, s.x, s.y);
        EXPECT_EQ(XMOUSE, s.xmouse);
        EXPECT_EQ(YMOUSE, s.ymouse);
        EXPECT_EQ(KMOUSE, s.kmouse);
        EXPECT_EQ(CMOUSE, s.cmouse);
    }
}

}  // namespace
