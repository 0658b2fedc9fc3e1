// TALO's core: recordings.  graba and repite, the recording's format
// (recording.h) with its reader and writer, and the program's inputs (its
// clock readings, events, waits and own data), taken from the platform and
// recorded, or handed back from a recording in a replay.
//
// Index of this file
//   [SECTION] Recording and replay

#include "recording.h"

#include "backend.h"

#include <algorithm>
#include <cctype>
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
// it first parted from the recording.  The waits last as they did (none in
// a fast replay); drawing and sound happen as usual.  Escape or a close
// request in the window ends a replay at once; the end of the recording
// ends the program with status 0.  The format: recording.h.
//-----------------------------------------------------------------------------

// ---- The format ---------------------------------------------------------------

namespace recording {

enum Tag : uint8_t {
    kTagClockBig = 0x40,
    kTagNoEvents,
    kTagEvents,
    kTagWaitTimed,
    kTagWaitWoken,
    kTagUnits,
    kTagFrame,
    kTagData,
    kTagEnd,
    kTagNewEvents,
};

static uint64_t zigzag(int64_t v) { return (uint64_t(v) << 1) ^ uint64_t(v >> 63); }
static int64_t unzigzag(uint64_t v) { return int64_t(v >> 1) ^ -int64_t(v & 1); }

// Every picture of a recording or a replay is hashed whole, so the hash
// goes at memory speed: four lanes of 64-bit little-endian words, each word
// mixed in by a rotation and a multiply (which carry every bit of it up and
// down the lane), then the lanes and the bytes past the last 32 folded
// together.  Backends are little-endian, so all of them give the same hash.
uint32_t frame_hash(const char *pixels, size_t bytes) {
    constexpr uint64_t kOdd = 0x9e3779b97f4a7c15ull;
    const auto mix = [](uint64_t h, uint64_t w) {
        h ^= w;
        return ((h << 31) | (h >> 33)) * kOdd;
    };
    uint64_t lane[4] = {1, 2, 3, 4};
    size_t k = 0;
    for (; k + 32 <= bytes; k += 32)
        for (int j = 0; j < 4; j++) {
            uint64_t w;
            memcpy(&w, pixels + k + 8 * j, 8);
            lane[j] = mix(lane[j], w);
        }
    uint64_t h = mix(mix(mix(mix(bytes, lane[0]), lane[1]), lane[2]), lane[3]);
    for (; k < bytes; k++) h = mix(h, uint8_t(pixels[k]));
    h ^= h >> 29;
    return uint32_t(h ^ (h >> 32));
}

// The two words after keyword in line, each at most 63 bytes, with
// anything after them ignored.
static bool words_after(const std::string &line, const char *keyword, std::string &a, std::string &b) {
    const size_t k = strlen(keyword);
    if (line.compare(0, k, keyword) != 0 || line.size() == k || !isspace(uint8_t(line[k]))) return false;
    size_t at = k;
    for (std::string *word : {&a, &b}) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string::npos) return false;
        const size_t end = std::min(line.find_first_of(" \t", at), line.size());
        if (end - at > 63) return false;
        *word = line.substr(at, end - at);
        at = end;
    }
    return true;
}

// "imagen WxH DEPTH": its three numbers, with anything after a space
// following the depth ignored.
static bool image_line(const std::string &line, long &w, long &h, long &d) {
    const char *p = line.c_str();
    if (strncmp(p, "imagen ", 7) != 0) return false;
    p += 7;
    // Digits, then the character after them (0: the line's end or a space).
    const auto number = [&p](long &v, char after) {
        if (!isdigit(uint8_t(*p))) return false;
        char *end = nullptr;
        v = strtol(p, &end, 10);
        p = end;
        if (after ? *p != after : *p != 0 && !isspace(uint8_t(*p))) return false;
        p++;
        return true;
    };
    return number(w, 'x') && number(h, ' ') && number(d, 0);
}

bool Reader::read_header(std::vector<uint8_t> bytes, Header &header, std::string &why) {
    bytes_ = std::move(bytes);
    at_ = 0;
    clock_ = 0;
    // One header line, up to its end; false when there is none, or when it
    // holds a zero byte (the header is text, written with printf).
    const auto header_line = [&](std::string &out) {
        out.erase();
        while (at_ < bytes_.size() && bytes_[at_] != '\n' && bytes_[at_] != 0 && out.size() < 200)
            out += char(bytes_[at_++]);
        if (at_ >= bytes_.size() || bytes_[at_] != '\n') return false;
        at_++;
        return true;
    };
    std::string first, program, image;
    if (!header_line(first) || first.rfind(std::string(kMagic) + " ", 0) != 0) {
        why = "no es una grabacion de TALO";
        return false;
    }
    const char *digits = first.c_str() + strlen(kMagic) + 1;
    char *end = nullptr;
    const long version = strtol(digits, &end, 10);
    if (version < 1 || !isdigit(uint8_t(*digits)) || *end != 0) {
        why = "no es una grabacion de TALO";
        return false;
    }
    if (version > kVersion) {
        why = "la grabacion es de una version posterior del formato (" + std::to_string(version) +
                "); esta lee la " + std::to_string(kVersion);
        return false;
    }
    // "programa NAME VERSION" and "imagen WxH DEPTH", read by hand: the
    // scanf family would cost the page 15 kB of code.
    std::string name, ver;
    long w = 0, h = 0, d = 0;
    const bool ok = header_line(program) && words_after(program, "programa", name, ver) && header_line(image) &&
                    image_line(image, w, h, d) && w >= 1 && w <= 4096 && h >= 1 && h <= 4096 && d >= 1 && d <= 32;
    if (!ok) {
        why = "la cabecera de la grabacion esta cortada o danada";
        return false;
    }
    header = {name, ver, int(w), int(h), int(d)};
    return true;
}

bool Reader::varint(uint64_t &v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at_ >= bytes_.size()) return false;
        const uint8_t b = bytes_[at_++];
        v |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

int Reader::peek(Record &r, std::string &why) {
    const size_t at = at_;
    const int64_t clock = clock_;
    const int k = next(r, why);
    at_ = at;
    clock_ = clock;
    return k;
}

// The event types a recording may hold: the window's and the pads'.
static bool known_event_type(int tipo) {
    return (tipo >= TALO_PULSA && tipo <= TALO_CIERRE) || tipo == TALO_BOTON || tipo == TALO_BOTON_SUELTA;
}

int Reader::next(Record &r, std::string &why) {
    if (at_ >= bytes_.size()) return 0;
    const size_t start = at_;
    const uint8_t tag = bytes_[at_++];
    r = Record{};
    uint64_t a = 0, b = 0;
    // A record cut short at the end of the file: the program was killed.
    const auto cut = [&] {
        at_ = bytes_.size();
        return 0;
    };
    if (tag < kTagClockBig || tag == kTagClockBig) {
        if (tag == kTagClockBig && !varint(a)) return cut();
        // Wrapping, as the writer's differences do: a damaged file may hold any.
        clock_ = int64_t(uint64_t(clock_) + (tag == kTagClockBig ? uint64_t(unzigzag(a)) : uint64_t(tag)));
        r.kind = kClock;
        r.value = clock_;
        return 1;
    }
    switch (tag) {
    case kTagNoEvents:
        r.kind = kEvents;
        r.value = 1;   // nothing new
        return 1;
    case kTagEvents:
    case kTagNewEvents:
        if (!varint(a)) return cut();
        // More events than bytes left: the list is cut short, as below.
        if (a > bytes_.size() - at_) return cut();
        r.kind = kEvents;
        r.value = tag == kTagNewEvents;
        for (uint64_t k = 0; k < a; k++) {
            Evento e{};
            if (at_ + 2 > bytes_.size()) return cut();
            e.tipo = bytes_[at_++];
            e.car = bytes_[at_++];
            if (!varint(b)) return cut();
            e.tecla = int(b & 0xffff);
            if (at_ >= bytes_.size()) return cut();
            e.codigo = bytes_[at_++];
            if (!known_event_type(e.tipo) || b > 0xffff) {
                why = "evento danado";
                at_ = start;
                return -1;
            }
            r.events.push_back(e);
        }
        return 1;
    case kTagWaitTimed:
        r.kind = kWait;
        return 1;
    case kTagWaitWoken:
        if (!varint(a)) return cut();
        r.kind = kWait;
        r.value = 1;
        r.waited_ms = int64_t(std::min<uint64_t>(a, 1u << 30));
        return 1;
    case kTagUnits:
        if (!varint(a) || !varint(b)) return cut();
        r.kind = kUnits;
        r.value = int64_t(std::min<uint64_t>(a, 1u << 30));
        r.waited_ms = int64_t(std::min<uint64_t>(b, 1u << 30));
        return 1;
    case kTagFrame:
        if (at_ + 4 > bytes_.size()) return cut();
        r.kind = kFrame;
        r.value = int64_t(bytes_[at_] | bytes_[at_ + 1] << 8 | bytes_[at_ + 2] << 16 | uint32_t(bytes_[at_ + 3]) << 24);
        at_ += 4;
        return 1;
    case kTagData:
        if (!varint(a)) return cut();
        if (a > bytes_.size() - at_) return cut();
        r.kind = kData;
        r.data.assign(bytes_.begin() + long(at_), bytes_.begin() + long(at_ + a));
        at_ += size_t(a);
        return 1;
    case kTagEnd:
        r.kind = kEnd;
        return 1;
    default:
        break;
    }
    why = "registro desconocido";
    at_ = start;
    return -1;
}

bool Writer::create(const char *path, const Header &header) {
    finish();
    file_ = fopen(path, "wb");
    if (!file_) return false;
    clock_ = 0;
    fprintf(file_, "%s %d\nprograma %s %s\nimagen %dx%d %d\n", kMagic, kVersion, header.program.c_str(),
            header.version.c_str(), header.width, header.height, header.depth);
    return true;
}

void Writer::varint(uint64_t v) {
    for (; v >= 0x80; v >>= 7) byte(uint8_t(v | 0x80));
    byte(uint8_t(v));
}

void Writer::put(const Record &r) {
    if (!file_) return;
    switch (r.kind) {
    case kClock: {
        const int64_t d = int64_t(uint64_t(r.value) - uint64_t(clock_));
        clock_ = r.value;
        if (d >= 0 && d < kTagClockBig) {
            byte(uint8_t(d));
        } else {
            byte(kTagClockBig);
            varint(zigzag(d));
        }
        break;
    }
    case kEvents:
        if (r.value && r.events.empty()) {
            byte(kTagNoEvents);
            break;
        }
        byte(r.value ? kTagNewEvents : kTagEvents);
        varint(r.events.size());
        for (const Evento &e : r.events) {
            byte(uint8_t(e.tipo));
            byte(uint8_t(e.car));
            varint(uint64_t(e.tecla & 0xffff));
            byte(uint8_t(e.codigo));
        }
        break;
    case kWait:
        if (!r.value) {
            byte(kTagWaitTimed);
        } else {
            byte(kTagWaitWoken);
            varint(uint64_t(std::max<int64_t>(r.waited_ms, 0)));
        }
        break;
    case kUnits:
        byte(kTagUnits);
        varint(uint64_t(std::max<int64_t>(r.value, 0)));
        varint(uint64_t(std::max<int64_t>(r.waited_ms, 0)));
        break;
    case kFrame:
        byte(kTagFrame);
        for (int k = 0; k < 4; k++) byte(uint8_t(uint64_t(r.value) >> (8 * k)));
        break;
    case kData:
        byte(kTagData);
        varint(r.data.size());
        fwrite(r.data.data(), 1, r.data.size(), file_);
        break;
    case kEnd:
        byte(kTagEnd);
        break;
    }
}

void Writer::flush() {
    if (file_) fflush(file_);
}

void Writer::finish() {
    if (file_) fclose(file_);
    file_ = nullptr;
}

}  // namespace recording

// ---- The program's inputs ----------------------------------------------------------

int REPITE = 0;

namespace {

using recording::Record;

// What graba and repite set up.
struct Session {
    recording::Header header;            // the program's (graba) or the recording's (repite)
    recording::Writer writer;
    std::vector<Record> early;           // records before the window opened, written with the header
    bool recording = false, header_written = false;
    std::string path;
    recording::Reader reader;            // repite's recording
    bool compare_frames = true;          // the depth of the replay is the recording's
    uint64_t step = 0;                   // records replayed
    uint64_t frames = 0;                 // pictures compared
    bool diverged = false;
};
Session session;

int64_t now_ms() { return backend::monotonic_ns() / 1000000; }

// A record of kind with its numbers.
Record record_of(recording::Kind kind, int64_t value = 0, int64_t waited_ms = 0) {
    Record r;
    r.kind = kind;
    r.value = value;
    r.waited_ms = waited_ms;
    return r;
}

void put(const Record &r) {
    if (!session.recording) return;
    if (!session.header_written) {
        session.early.push_back(r);
        return;
    }
    session.writer.put(r);
}

// The end of a replay: the window closed, a line on stdout, the program ended.
[[noreturn]] void end_replay(int status) {
    if (backend::window_open()) {   // as a closing mode closes it
        backend::sound_stop();
        backend::close_window();
    }
    exit(status);
}

// Says once at which step the replay parted from the recording.
void diverge(const char *what) {
    if (session.diverged) return;
    session.diverged = true;
    fprintf(stderr,
            "repeticion: el programa se separa de la grabacion en el paso %llu (imagen %llu): %s; "
            "el programa ha cambiado, o la grabacion es de otra version\n",
            (unsigned long long)session.step, (unsigned long long)session.frames, what);
}

// Escape or a close request in the window ends a replay; the window's other
// events are dropped.
bool stops_replay(const Evento &e) { return e.tipo == TALO_CIERRE || (e.tipo == TALO_PULSA && e.car == 27); }

void watch_window() {
    std::vector<Evento> real;
    backend::read_events(real);
    for (size_t k = 0; k < real.size(); k++)
        if (stops_replay(real[k])) end_replay(0);
    for (size_t k = real.size(); k > 0; k--) backend::take_event(k - 1);
}

// A replay's wait of ms milliseconds, as the recording's lasted; Escape or
// a close request ends it.
void replay_pause(int64_t ms) {
    if (REPITE == 2 || ms <= 0) return;
    if (backend::wait_event(ms * 1000, stops_replay)) watch_window();
}

}  // namespace

// A sleep of the program's own (waitx, waitm): in a replay Escape or a close
// request ends it, and the replay, at once.
void core::input_sleep(int64_t us) {
    if (!replaying()) return backend::sleep_us(us);
    if (backend::wait_event(us, stops_replay)) watch_window();
}

namespace {

// What the reader said of the next record: the end of the stream ends the
// replay there, with status 0; a damaged record with its offset, status 2.
void ends_replay(int read, const std::string &why) {
    if (read == 0) end_replay(0);
    if (read > 0) return;
    fprintf(stderr, "repeticion: grabacion danada en el byte %zu: %s\n", session.reader.offset(), why.c_str());
    end_replay(2);
}

// The next record of the kind the program asks for.  A record of another
// kind means the program has parted from the recording: it is said, and
// the replay goes on from the next record of that kind.
Record next_record(recording::Kind want) {
    watch_window();
    Record r;
    std::string why;
    for (;;) {
        ends_replay(session.reader.next(r, why), why);
        session.step++;
        if (r.kind == want) return r;
        if (r.kind == recording::kEnd) end_replay(0);
        if (r.kind != recording::kFrame) diverge("pide otra entrada");
        else diverge("no muestra la imagen grabada");
    }
}

}  // namespace

bool core::replaying() { return REPITE != 0; }
bool core::fast_replay() { return REPITE == 2; }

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
    const bool kept = events.size() >= before.size() &&
                      std::equal(before.begin(), before.end(), events.begin(), same_event);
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
    // What was recorded so far is on disk before the program sleeps.
    if (session.recording) session.writer.flush();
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
    if (session.recording) session.writer.flush();
    t0 = now_ms();
    return false;
}

void core::recorded_units(int left, int64_t t0) { put(record_of(recording::kUnits, left, now_ms() - t0)); }

void core::input_frame(const char *pixels, size_t bytes) {
    if (!session.recording && !replaying()) return;
    const uint32_t hash = pixels ? recording::frame_hash(pixels, bytes) : 0;
    if (session.recording) put(record_of(recording::kFrame, hash));
    if (!replaying()) return;
    Record r;
    std::string why;
    ends_replay(session.reader.peek(r, why), why);
    if (r.kind != recording::kFrame) {
        diverge("muestra una imagen que la grabacion no tiene");
        return;
    }
    session.reader.next(r, why);
    session.step++;
    if (!session.compare_frames) return;
    session.frames++;
    if (uint32_t(r.value) != hash) diverge("la imagen es otra");
}

// At an opening mode: the recording's header gets the frame buffer's size
// and depth; a replay checks them.
void core::input_window(int w, int h, int depth) {
    if (session.recording && !session.header_written) {
        session.header.width = w;
        session.header.height = h;
        session.header.depth = depth;
        if (!session.writer.create(session.path.c_str(), session.header)) {
            fprintf(stderr, "graba: no se puede escribir %s\n", session.path.c_str());
            session.recording = false;
            return;
        }
        session.header_written = true;
        for (const Record &r : session.early) session.writer.put(r);
        session.early = {};
        session.writer.flush();
    }
    if (replaying() && (session.header.width != w || session.header.height != h)) {
        fprintf(stderr, "repeticion: la grabacion es de una imagen de %dx%d, no de %dx%d\n", session.header.width,
                session.header.height, w, h);
        end_replay(2);
    }
    if (replaying() && session.header.depth != depth) {
        session.compare_frames = false;
        fprintf(stderr, "repeticion: la grabacion es de profundidad %d y esta pantalla de %d: no se comparan las imagenes\n",
                session.header.depth, depth);
    }
}

static void end_recording() {
    put(record_of(recording::kEnd));
    session.writer.finish();
}

int graba(const char *path, const char *programa, const char *version) {
    session = Session{};
    session.path = path;
    session.header.program = programa;
    session.header.version = version;
    // Made now, so that a path that cannot be written is said before the
    // window opens; the header follows at the opening mode.
    FILE *f = fopen(path, "wb");
    if (!f) {
        fprintf(stderr, "graba: no se puede escribir %s\n", path);
        return 0;
    }
    fclose(f);
    session.recording = true;
    static const bool closes_at_exit = atexit(end_recording) == 0;
    (void)closes_at_exit;
    return 1;
}

static void replay_account();

int repite(const char *path, const char *programa, const char *version, int rapido) {
    session = Session{};
    FILE *f = open_data_file(path);
    if (!f) {
        fprintf(stderr, "repeticion: no se puede leer %s\n", path);
        return 0;
    }
    // The header is read first, so that a file that is no recording (a
    // device that never ends among them) is told before the rest is read.
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    std::string why;
    bool header_read = false;
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) {
        bytes.insert(bytes.end(), buf, buf + n);
        if (header_read || bytes.size() < 4096) continue;   // a header's lines take 603 bytes at most
        if (!session.reader.read_header(bytes, session.header, why)) break;
        header_read = true;
    }
    fclose(f);
    if (!session.reader.read_header(std::move(bytes), session.header, why)) {
        fprintf(stderr, "repeticion: %s: %s\n", path, why.c_str());
        return 0;
    }
    if (session.header.program != programa) {
        fprintf(stderr, "repeticion: %s es una grabacion de %s, no de %s\n", path, session.header.program.c_str(),
                programa);
        return 0;
    }
    if (session.header.version != version)
        fprintf(stderr, "repeticion: %s es de la version %s de %s; esta es la %s\n", path,
                session.header.version.c_str(), programa, version);
    REPITE = rapido ? 2 : 1;
    static const bool accounts_at_exit = atexit(replay_account) == 0;
    (void)accounts_at_exit;
    return 1;
}

// A replay's account at the end, however the program ends.
static void replay_account() {
    if (!replaying()) return;
    printf("repeticion: %llu pasos, %llu imagenes comparadas%s\n", (unsigned long long)session.step,
           (unsigned long long)session.frames, session.diverged ? ", con diferencias" : ", todas iguales");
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

