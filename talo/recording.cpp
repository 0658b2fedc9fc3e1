// TALO's core: recordings.  graba, repite and demostracion, and the
// program's inputs (its clock readings, events, waits and own data), taken
// from the platform and recorded, or handed back from a recording in a
// replay or a demo.  The format, its reader and writer: recording_format.cpp.
//
// Index of this file
//   [SECTION] Recording and replay

#include "recording.h"

#include "backend.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


using namespace core;

//-----------------------------------------------------------------------------
// [SECTION] Recording and replay
// graba records the program's inputs as it takes them (its clock readings,
// the events it reads, how its waits for events end, and its own inputs
// given to entrada) with a hash of the frame buffer at every picture shown;
// repite hands them back instead of the clock and the window, so that the
// program computes what it computed then, and says on stderr at which step
// it first parted from the recording, reading the file as a stream as the
// program asks.  The waits last as they did, 10 s at most (none in a fast
// replay); drawing and sound happen as usual.  Escape or a close request in
// the window ends a replay at once; the end of the recording ends the
// program with status 0, damage before it with status 2.  A recording's
// file is checked after each flush and at its close: the first failure is
// said once, the recording given up, and grabado gives 0.  The format:
// recording.h.
//-----------------------------------------------------------------------------

// ---- The program's inputs ----------------------------------------------------------

int REPITE = 0;

namespace {

using recording::Record;

// What graba and repite set up.
struct Session {
    recording::Header header;            // the program's (graba) or the recording's (repite)
    std::vector<Record> early;           // records before the window opened, written with the header
    bool recording = false, header_written = false;
    bool write_failed = false;           // a write failed: said, and the recording given up
    std::string path;
    bool compare_frames = true;          // the depth of the replay is the recording's
    bool shortened = false;              // a long wait was shortened, and said
    core::ReplayAccount account;         // the steps, the pictures compared, where it parted
    bool damaged = false;                // ended by a damaged record: the account says so
    bool whole_events = false;           // the next reading of events recorded as the whole list
};
Session session;
recording::Writer writer;   // graba's
recording::Reader reader;   // repite's

// What demostracion plays, beside any replay or recording: its own reader,
// so that theirs stay as they are.  Once its inputs have ended (an event in
// the window, or its end) the clock stands at its last reading and no input
// comes, until the program ends it.
struct Demo {
    enum State { kNone, kPlaying, kEnded } state = kNone;
    bool ran_out = false;   // its inputs ended at its end, not at an event
    int64_t clock = 0;      // its last clock reading
};
Demo demo;
recording::Reader demo_reader;

// The window the last opening mode made, for a graba called while it is
// open and for a demo, which must be of its size.
struct {
    int w = 0, h = 0, depth = 0;
} window_seen;

int64_t now_ms() { return backend::monotonic_ns() / 1000000; }

// A record of kind with its numbers.
Record record_of(recording::Kind kind, int64_t value = 0, int64_t waited_ms = 0) {
    Record r;
    r.kind = kind;
    r.value = value;
    r.waited_ms = waited_ms;
    return r;
}

// After a write: the first that failed is said, once, and the recording
// is given up; the program plays on, and grabado tells it.
void check_writes() {
    if (!writer.failed() || session.write_failed) return;
    session.write_failed = true;
    session.recording = false;
    fprintf(stderr, core::say("graba: no se puede escribir en %s (%s): la partida sigue sin grabarse\n"), session.path.c_str(),
            core::say(writer.why()));
}

void put(const Record &r) {
    // A demo's inputs are the demo's, not the platform's.
    if (!session.recording || demo.state != Demo::kNone) return;
    if (!session.header_written) {
        session.early.push_back(r);
        return;
    }
    writer.put(r);
    check_writes();
}

// What was recorded so far onto the disk, before the program sleeps.
void flush_recording() {
    if (!session.recording || !session.header_written) return;
    writer.flush();
    check_writes();
}

// The end of a replay: the window closed, a line on stdout, the program ended.
[[noreturn]] void end_replay(int status, core::ReplayAccount::End how) {
    session.account.end = how;
    if (backend::window_open()) {   // as a closing mode closes it
        backend::sound_stop();
        backend::close_window();
    }
    exit(status);
}

// Says once at which step the replay parted from the recording; a demo
// goes on quietly.
void diverge(const char *what) {
    core::ReplayAccount &a = session.account;
    if (a.parted || demo.state != Demo::kNone) return;
    a.parted = true;
    a.parted_step = a.steps;
    a.parted_frame = a.frames;
    a.parted_why = what;
    fprintf(stderr, core::say("repeticion: el programa se separa de la grabacion en el paso %llu (imagen %llu): %s; "
            "el programa ha cambiado, o la grabacion es de otra version\n"),
            (unsigned long long)a.steps, (unsigned long long)a.frames, core::say(what));
}

// Escape or a close request in the window ends a replay; a key, a pad's
// button or a close request a demo's inputs, and waits for the program.
// The window's other events are dropped.
bool stops_replay(const Evento &e) { return e.tipo == TALO_CIERRE || (e.tipo == TALO_PULSA && e.car == 27); }
bool stops_demo(const Evento &e) { return e.tipo == TALO_PULSA || e.tipo == TALO_BOTON || e.tipo == TALO_CIERRE; }
bool (*stops())(const Evento &) { return demo.state == Demo::kPlaying ? stops_demo : stops_replay; }

void end_demo_inputs(bool ran_out) {
    demo.state = Demo::kEnded;
    demo.ran_out = ran_out;
    DEMO = 0;
}

void watch_window() {
    if (demo.state == Demo::kEnded) return;
    std::vector<Evento> real;
    backend::read_events(real);
    for (size_t k = 0; k < real.size(); k++) {
        if (demo.state == Demo::kPlaying && stops_demo(real[k])) return end_demo_inputs(false);
        if (demo.state == Demo::kNone && stops_replay(real[k])) end_replay(0, core::ReplayAccount::kStopped);
    }
    for (size_t k = real.size(); k > 0; k--) backend::take_event(k - 1);
}

// The longest a replay waits where nothing happens (10 s, as its message
// says): a recording may claim any length (a forged one, a pause left open
// for hours).
constexpr int64_t kLongestPauseMs = 10000;

// A replay's wait of ms milliseconds, as the recording's lasted, at most
// kLongestPauseMs (said once); Escape or a close request ends it.
void replay_pause(int64_t ms) {
    if (REPITE == 2 || ms <= 0 || demo.state == Demo::kEnded) return;
    if (ms > kLongestPauseMs) {
        if (!session.shortened && demo.state == Demo::kNone)
            fprintf(stderr, core::say("repeticion: la grabacion espera %lld s en el paso %llu: las esperas de mas de 10 s se acortan a 10 s\n"),
                    (long long)(ms / 1000), (unsigned long long)session.account.steps);
        session.shortened = true;
        ms = kLongestPauseMs;
    }
    if (backend::wait_event(ms * 1000, stops())) watch_window();
}

}  // namespace

// A sleep of the program's own (waitx, waitm): in a replay Escape or a close
// request ends it, and the replay, at once.
void core::input_sleep(int64_t us) {
    if (!replaying()) return backend::sleep_us(us);
    if (demo.state == Demo::kEnded) return;
    if (backend::wait_event(us, stops())) watch_window();
}

namespace {

// What the reader said of the next record: the end of the stream ends the
// replay there, with status 0; a damaged record with its offset, status 2.
void ends_replay(int read, const std::string &why) {
    if (read == 0) end_replay(0, core::ReplayAccount::kStreamEnd);
    if (read > 0) return;
    fprintf(stderr, core::say("repeticion: grabacion danada en el byte %llu: %s\n"),
            (unsigned long long)reader.offset(), core::say(why.c_str()));
    session.damaged = true;
    end_replay(2, core::ReplayAccount::kRefused);
}

// A demo's next record of the kind asked: once its inputs have ended, the
// clock where it stood, no event, a wait or esperax ended at once, no data.
Record next_demo_record(recording::Kind want) {
    Record r;
    std::string why;
    while (demo.state == Demo::kPlaying) {
        if (demo_reader.next(r, why) <= 0 || r.kind == recording::kEnd) {
            end_demo_inputs(true);
            break;
        }
        if (r.kind != want) continue;   // parted from it: on from the next of that kind
        if (want == recording::kClock) demo.clock = r.value;
        return r;
    }
    return record_of(want, want == recording::kClock ? demo.clock : 0);
}

// The next record of the kind the program asks for.  A record of another
// kind means the program has parted from the recording: it is said, and
// the replay goes on from the next record of that kind.
Record next_record(recording::Kind want) {
    watch_window();
    if (demo.state != Demo::kNone) return next_demo_record(want);
    Record r;
    std::string why;
    for (;;) {
        ends_replay(reader.next(r, why), why);
        session.account.steps++;
        if (r.kind == want) return r;
        if (r.kind == recording::kEnd) end_replay(0, core::ReplayAccount::kEndRecord);
        if (r.kind != recording::kFrame) diverge("pide otra entrada");
        else diverge("no muestra la imagen grabada");
    }
}

}  // namespace

bool core::replaying() { return REPITE != 0 || demo.state != Demo::kNone; }
bool core::fast_replay() { return REPITE == 2 || demo.state == Demo::kEnded; }

unsigned core::input_clock(unsigned now) {
    if (replaying()) return unsigned(next_record(recording::kClock).value);
    put(record_of(recording::kClock, now));
    return now;
}

static bool same_event(const Evento &a, const Evento &b) {
    return a.tipo == b.tipo && a.car == b.car && a.tecla == b.tecla && a.codigo == b.codigo;
}

// The events that wait, read anew over the list as it stood (the events
// the program had seen less those it took): a platform only adds events
// behind them, so the recording keeps the new ones alone (value 1), or the
// whole list when the platform changed it otherwise (value 0).
void core::input_events(std::vector<Evento> &events) {
    if (replaying()) {
        const Record r = next_record(recording::kEvents);
        if (r.value)
            events.insert(events.end(), r.events.begin(), r.events.end());
        else
            events.assign(r.events.begin(), r.events.end());
        return;
    }
    const std::vector<Evento> before = events;
    backend::read_events(events);
    if (!session.recording) return;
    Record r = record_of(recording::kEvents, 1);
    // After a demo, and at a recording's start, the whole list: what the
    // program had seen was not the platform's.
    const bool kept = !session.whole_events && events.size() >= before.size() &&
                      std::equal(before.begin(), before.end(), events.begin(), same_event);
    session.whole_events = false;
    r.value = kept;
    r.events.assign(events.begin() + (kept ? long(before.size()) : 0), events.end());
    put(r);
}

bool core::input_wait(int64_t us, bool (*wakes)(const Evento &)) {
    if (replaying()) {
        const Record r = next_record(recording::kWait);
        replay_pause(r.value ? r.waited_ms : us / 1000);
        return r.value != 0;
    }
    flush_recording();
    const int64_t t0 = now_ms();
    const bool woken = backend::wait_event(us, wakes);
    put(record_of(recording::kWait, woken, woken ? now_ms() - t0 : 0));
    return woken;
}

bool core::replayed_units(int &left, int64_t &t0) {
    if (replaying()) {
        const Record r = next_record(recording::kUnits);
        replay_pause(r.waited_ms);
        left = int(r.value);
        return true;
    }
    flush_recording();
    t0 = now_ms();
    return false;
}

void core::recorded_units(int left, int64_t t0) { put(record_of(recording::kUnits, left, now_ms() - t0)); }

// A picture shown in a demo: its picture record taken, not compared.
static void demo_frame() {
    if (demo.state != Demo::kPlaying) return;
    Record r;
    std::string why;
    if (demo_reader.next(r, why) <= 0) return end_demo_inputs(true);
    if (r.kind == recording::kFrame) return;
    demo_reader.unread(std::move(r));   // read ahead: the next input
}

void core::input_frame(const char *pixels, size_t bytes) {
    if (demo.state != Demo::kNone) return demo_frame();
    if (!session.recording && !replaying()) return;
    const uint32_t hash = pixels ? backend::picture_hash(pixels, bytes) : 0;
    if (session.recording) put(record_of(recording::kFrame, hash));
    if (!replaying()) return;
    Record r;
    std::string why;
    ends_replay(reader.next(r, why), why);
    if (r.kind != recording::kFrame) {
        diverge("muestra una imagen que la grabacion no tiene");
        reader.unread(std::move(r));   // read ahead: the next input
        return;
    }
    session.account.steps++;
    if (!session.compare_frames) return;
    session.account.frames++;
    if (uint32_t(r.value) != hash) diverge("la imagen es otra");
}

// The recording's file begins: the header with the window's size and
// depth, then what was recorded before the window opened.
static void start_file(int w, int h, int depth) {
    session.header.width = w;
    session.header.height = h;
    session.header.depth = depth;
    writer.start(session.header);
    session.header_written = true;
    for (const Record &r : session.early) put(r);
    session.early = {};
    flush_recording();
}

// At an opening mode: the recording's header gets the frame buffer's size
// and depth; a replay checks them.
void core::input_window(int w, int h, int depth) {
    window_seen = {w, h, depth};
    if (session.recording && !session.header_written) start_file(w, h, depth);
    if (replaying() && (session.header.width != w || session.header.height != h)) {
        fprintf(stderr, core::say("repeticion: la grabacion es de una imagen de %dx%d, no de %dx%d\n"), session.header.width,
                session.header.height, w, h);
        end_replay(2, core::ReplayAccount::kRefused);
    }
    if (replaying() && session.header.depth != depth) {
        session.compare_frames = false;
        fprintf(stderr, core::say("repeticion: la grabacion es de profundidad %d y esta pantalla de %d: no se comparan las imagenes\n"),
                session.header.depth, depth);
    }
}

// The end of the recording: its end record, the file closed.  true when
// the whole recording is in the file.
static bool end_recording() {
    demo.state = Demo::kNone;   // the end is the recording's, in a demo too
    put(record_of(recording::kEnd));
    session.recording = false;
    writer.finish();
    check_writes();
    return !session.write_failed;
}

static void end_recording_at_exit() { end_recording(); }

int grabado(void) { return end_recording(); }

int graba(const char *path, const char *programa, const char *version) {
    session = Session{};
    session.path = path;
    session.header.program = programa;
    session.header.version = version;
    // Opened now, so that a path refused is said before the window opens;
    // the header follows at the opening mode.
    std::string why;
    if (!writer.open(path, why)) {
        fprintf(stderr, core::say("graba: no se puede grabar en %s: %s\n"), path, core::say(why.c_str()));
        return 0;
    }
    session.recording = true;
    session.whole_events = true;
    // Called with the window open: the recording is of the run from here.
    if (backend::window_open()) start_file(window_seen.w, window_seen.h, window_seen.depth);
    static const bool closes_at_exit = atexit(end_recording_at_exit) == 0;
    (void)closes_at_exit;
    return 1;
}

int DEMO = 0;

int demostracion(const char *path, const char *programa) {
    if (!path) {
        if (demo.state == Demo::kNone) return 0;
        const int how = demo.state == Demo::kEnded && !demo.ran_out ? 1 : 2;
        demo = Demo{};
        DEMO = 0;
        session.whole_events = true;   // the platform's events again
        return how;
    }
    if (REPITE || demo.state != Demo::kNone || !backend::window_open() || !programa) return 0;
    recording::Header header;
    std::string why;
    if (!demo_reader.open(path, header, why) || header.program != programa || header.width != window_seen.w ||
        header.height != window_seen.h)
        return 0;
    demo.state = Demo::kPlaying;
    DEMO = 1;
    return 1;
}

static void print_replay_account();

// The replay begins: the inputs come from the recording from now on.
static void begin_replay(bool fast) {
    REPITE = fast ? 2 : 1;
    static const bool accounts_at_exit = atexit(print_replay_account) == 0;
    (void)accounts_at_exit;
}

int repite(const char *path, const char *programa, const char *version, int rapido) {
    session = Session{};
    // Read as a stream, record by record as the program asks: a recording
    // of any length replays in the reader's bounded memory.
    std::string why;
    if (!reader.open(path, session.header, why)) {
        fprintf(stderr, core::say("repeticion: %s: %s\n"), path, core::say(why.c_str()));
        return 0;
    }
    if (session.header.program != programa) {
        fprintf(stderr, core::say("repeticion: %s es una grabacion de %s, no de %s\n"), path, session.header.program.c_str(),
                programa);
        return 0;
    }
    if (session.header.version != version)
        fprintf(stderr, core::say("repeticion: %s es de la version %s de %s; esta es la %s\n"), path,
                session.header.version.c_str(), programa, version);
    begin_replay(rapido);
    return 1;
}

bool core::replay_bytes(const uint8_t *bytes, size_t size, bool fast, std::string &why) {
    session = Session{};
    if (!reader.open(bytes, size, session.header, why)) return false;
    begin_replay(fast);
    return true;
}

const core::ReplayAccount &core::replay_account() { return session.account; }

// A replay's account at the end, however the program ends.
static void print_replay_account() {
    if (!replaying()) return;
    // The pictures compared are told as they were; a damaged recording
    // was not replayed whole, and the account says so beside them.
    const core::ReplayAccount &a = session.account;
    printf(core::say("repeticion: %llu pasos, %llu imagenes comparadas%s%s\n"), (unsigned long long)a.steps,
           (unsigned long long)a.frames, core::say(a.parted ? ", con diferencias" : ", todas iguales"),
           session.damaged ? core::say("; la grabacion esta danada") : "");
    fflush(stdout);
    REPITE = 0;
}

void entrada(void *datos, int n) {
    if (n <= 0 || !datos) return;
    auto *bytes = static_cast<uint8_t *>(datos);
    if (replaying()) {
        const Record r = next_record(recording::kData);
        if (r.data.size() != size_t(n)) diverge("sus datos tienen otro tamano");
        memcpy(bytes, r.data.data(), std::min(r.data.size(), size_t(n)));
        return;
    }
    Record r = record_of(recording::kData);
    r.data.assign(bytes, bytes + n);
    put(r);
}

