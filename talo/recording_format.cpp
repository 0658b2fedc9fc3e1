// TALO's core: the recording's format (recording.h), its reader and its
// writer, and the pictures' hash, which recording.cpp's graba and repite
// use and the fuzz target and the verifier drive.
//
// Index of this file
//   [SECTION] The recording's format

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

//-----------------------------------------------------------------------------
// [SECTION] The recording's format
// The records' tags, the varints, the header's lines; the reader of a
// stream from a file or memory, record by record in bounded memory, and the
// writer that checks its every write; the hash of a picture, and the
// hasher that hashes a picture again only from where it changed.
//-----------------------------------------------------------------------------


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
// The lanes are plain locals in the loop, so that they stay in registers.

static constexpr uint64_t kOdd = 0x9e3779b97f4a7c15ull;

static uint64_t mix(uint64_t h, uint64_t w) {
    h ^= w;
    return ((h << 31) | (h >> 33)) * kOdd;
}

// The lanes on over the whole 32-byte blocks from pixels + from up to
// pixels + to (from a multiple of 32); with Copy, the blocks also stored at
// the same place of copy, which costs the loop nothing: its multiplies,
// one after the other in each lane, are what take the time.
template <bool Copy = false>
static void run_lanes(HashLanes &lanes, const char *pixels, size_t from, size_t to, char *copy = nullptr) {
    uint64_t a = lanes.v[0], b = lanes.v[1], c = lanes.v[2], d = lanes.v[3];
    for (size_t k = from; k + 32 <= to; k += 32) {
        uint64_t w[4];
        memcpy(w, pixels + k, sizeof w);
        if constexpr (Copy) memcpy(copy + k, w, sizeof w);
        a = mix(a, w[0]);
        b = mix(b, w[1]);
        c = mix(c, w[2]);
        d = mix(d, w[3]);
    }
    lanes = {{a, b, c, d}};
}

// The hash of bytes whose whole blocks left lanes.
static uint32_t fold(const HashLanes &lanes, const char *pixels, size_t bytes) {
    uint64_t h = mix(mix(mix(mix(bytes, lanes.v[0]), lanes.v[1]), lanes.v[2]), lanes.v[3]);
    for (size_t k = bytes / 32 * 32; k < bytes; k++) h = mix(h, uint8_t(pixels[k]));
    h ^= h >> 29;
    return uint32_t(h ^ (h >> 32));
}

uint32_t frame_hash(const char *pixels, size_t bytes) {
    HashLanes lanes;
    run_lanes(lanes, pixels, 0, bytes);
    return fold(lanes, pixels, bytes);
}

// The first chunk from chunk c on where a and b of bytes differ (chunks
// when they do not), looked for a span of chunks at a time.
static size_t first_change(const char *a, const char *b, size_t bytes, size_t chunk, size_t c = 0) {
    constexpr size_t kSpan = 4;
    const size_t chunks = (bytes + chunk - 1) / chunk;
    const auto same = [&](size_t from, size_t to) {
        const size_t x = from * chunk, y = std::min(to * chunk, bytes);
        return memcmp(a + x, b + x, y - x) == 0;
    };
    while (c < chunks && same(c, std::min(c + kSpan, chunks))) c += kSpan;
    if (c >= chunks) return chunks;
    while (same(c, c + 1)) c++;
    return c;
}

uint32_t FrameHasher::hash(const char *pixels, size_t bytes) {
    const size_t chunks = (bytes + kChunk - 1) / kChunk;
    clock_++;
    // How many chunks each kept picture shares with this one from the start.
    // The older first: a picture shown again is most often that one (a
    // sprite erased again).  The newer's follows from what the two kept
    // share, unless this one parts from the older just where they part.
    const int older = kept_[0].used <= kept_[1].used ? 0 : 1, newer = 1 - older;
    const auto comparable = [&](const Kept &e) { return chunks > 0 && e.pixels.size() == bytes && e.lanes.size() == chunks; };
    size_t same[2] = {0, 0};
    if (comparable(kept_[older])) {
        same[older] = first_change(pixels, kept_[older].pixels.data(), bytes, kChunk);
        if (same[older] == chunks) {
            kept_[older].used = clock_;
            return kept_[older].hash;
        }
    }
    if (comparable(kept_[newer])) {
        const bool both = comparable(kept_[older]);
        same[newer] = !both || same[older] == shared_
                          ? first_change(pixels, kept_[newer].pixels.data(), bytes, kChunk, both ? shared_ : 0)
                          : std::min(same[older], shared_);
        if (same[newer] == chunks) {
            kept_[newer].used = clock_;
            return kept_[newer].hash;
        }
    }
    // The lanes come from the closer one up to its first change; the picture
    // takes the place of the older, which may be the same.
    const int base = same[newer] > same[older] ? newer : older;
    Kept &to = kept_[older];
    const size_t first = same[base];
    if (!comparable(to)) {
        to.pixels.resize(bytes);
        to.lanes.assign(chunks, HashLanes{});
    }
    if (base != older) {
        // lanes[c] depends on the chunks before c only.
        std::copy(kept_[base].lanes.begin(), kept_[base].lanes.begin() + long(first) + 1, to.lanes.begin());
        memcpy(to.pixels.data() + same[older] * kChunk, pixels + same[older] * kChunk, (first - same[older]) * kChunk);
    }
    // Every chunk from the first change on starts from other lanes; the
    // picture goes in as it is hashed, the bytes past the last whole block
    // after it.
    HashLanes lanes = chunks > 0 ? to.lanes[first] : HashLanes{};
    for (size_t c = first; c < chunks; c++) {
        to.lanes[c] = lanes;
        run_lanes<true>(lanes, pixels, c * kChunk, std::min((c + 1) * kChunk, bytes), to.pixels.data());
    }
    const size_t tail = bytes / 32 * 32;
    if (bytes > tail) memcpy(to.pixels.data() + tail, pixels + tail, bytes - tail);
    to.hash = fold(lanes, to.pixels.data(), bytes);
    to.used = clock_;
    shared_ = same[newer];
    return to.hash;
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

// What a recording's file begins with: the magic and the space before its
// version.
static std::string first_bytes() { return std::string(kMagic) + " "; }

// Why a call failed, in the player's words: the failures a player can
// mend (errno's own texts would cost the page their whole table).
static const char *reason(int err) {
    return err == ENOENT   ? "no existe"
           : err == EACCES ? "sin permiso"
           : err == ENOSPC ? "el disco esta lleno"
           : err == EFBIG  ? "el fichero no puede crecer mas"
                           : "error del sistema";
}

// ---- Reading ------------------------------------------------------------------

Reader::Reader(size_t buffer_bytes) : buffer_bytes_(std::max<size_t>(buffer_bytes, 1)) {}

Reader::~Reader() { reset(); }

// As made, with the file it opened closed.
void Reader::reset() {
    if (owns_file_) fclose(file_);
    file_ = nullptr;
    owns_file_ = false;
    read_failed_ = false;
    data_ = nullptr;
    size_ = pos_ = 0;
    base_ = offset_ = 0;
    clock_ = 0;
    ended_ = 1;
    unread_ = false;
}

bool Reader::open(const char *path, Header &header, std::string &why) {
    reset();
    errno = 0;
    FILE *f = open_data_file(path);
    if (!f) {
        why = errno ? "no se puede leer" : "no es un fichero normal";
        return false;
    }
    const bool ok = open(f, header, why);
    owns_file_ = true;
    return ok;
}

bool Reader::open(FILE *file, Header &header, std::string &why) {
    reset();
    file_ = file;
    if (buffer_.empty()) buffer_ = std::vector<uint8_t>(buffer_bytes_, 0);
    data_ = buffer_.data();
    return read_header(header, why);
}

bool Reader::open(const uint8_t *bytes, size_t size, Header &header, std::string &why) {
    reset();
    data_ = bytes;
    size_ = size;
    return read_header(header, why);
}

// More of the file into the buffer; false at its end (or on a read error,
// kept in read_failed_), and always for bytes in memory.
bool Reader::fill() {
    if (!file_ || read_failed_) return false;
    base_ += size_;
    pos_ = 0;
    size_ = fread(buffer_.data(), 1, buffer_.size(), file_);
    if (size_ == 0 && ferror(file_)) read_failed_ = true;
    return size_ > 0;
}

bool Reader::byte(uint8_t &b) {
    if (pos_ == size_ && !fill()) return false;
    b = data_[pos_++];
    return true;
}

// n bytes into out (at most kMostData, which bounds what it allocates).
bool Reader::bytes(size_t n, std::vector<uint8_t> &out) {
    out = std::vector<uint8_t>(n, 0);
    for (size_t at = 0; at < n;) {
        if (pos_ == size_ && !fill()) return false;
        const size_t k = std::min(n - at, size_ - pos_);
        memcpy(out.data() + at, data_ + pos_, k);
        pos_ += k;
        at += k;
    }
    return true;
}

// false, with what was damaged, for read_record to give up on.
bool Reader::damaged(const char *what) {
    damage_ = what;
    return false;
}

// A varint into v; false when the stream ends within it, or for a number
// past 64 bits (a tenth byte over 1, or an eleventh), which is damage.
bool Reader::varint(uint64_t &v) {
    v = 0;
    for (int shift = 0;; shift += 7) {
        uint8_t b;
        if (!byte(b)) return false;
        if (shift == 63 && b > 1) return damaged("numero danado");
        v |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) return true;
    }
}

// One header line, up to its end; false when there is none, or when it
// holds a zero byte (the header is text, written with printf).
bool Reader::line(std::string &out) {
    char text[200];
    size_t n = 0;
    uint8_t b = 0;
    while (n < sizeof text && byte(b) && b != '\n' && b != 0) text[n++] = char(b);
    out.assign(text, n);
    return b == '\n';
}

bool Reader::read_header(Header &header, std::string &why) {
    std::string first, program, image;
    if (!line(first) || first.rfind(first_bytes(), 0) != 0) {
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
        char text[96];
        snprintf(text, sizeof text, core::say("la grabacion es de una version posterior del formato (%ld); esta lee la %d"),
                 version, kVersion);
        why = text;
        return false;
    }
    // "programa NAME VERSION" and "imagen WxH DEPTH", read by hand: the
    // scanf family would cost the page 15 kB of code.
    std::string name, ver;
    long w = 0, h = 0, d = 0;
    const bool ok = line(program) && words_after(program, "programa", name, ver) && line(image) &&
                    image_line(image, w, h, d) && w >= 1 && w <= 4096 && h >= 1 && h <= 4096 && d >= 1 && d <= 32;
    if (!ok) {
        why = read_failed_ ? "no se puede leer" : "la cabecera de la grabacion esta cortada o danada";
        return false;
    }
    header = {name, ver, int(w), int(h), int(d)};
    offset_ = position();
    return true;
}

// A record of nothing, keeping what its lists hold in store.
static void blank(Record &r) {
    r.kind = kEnd;
    r.value = r.waited_ms = 0;
    r.events.clear();
    r.data.clear();
}

// The event types a recording may hold: the window's and the pads'.
static bool known_event_type(int tipo) {
    return (tipo >= TALO_PULSA && tipo <= TALO_CIERRE) || tipo == TALO_BOTON || tipo == TALO_BOTON_SUELTA;
}

// One record into r; false where the stream ends within it, or for damage
// (damage_ says which).  Each byte is judged as it comes, so that damage is
// damage however soon the file ends after it.
bool Reader::read_record(Record &r) {
    uint8_t tag;
    if (!byte(tag)) return false;
    uint64_t a = 0, b = 0;
    if (tag <= kTagClockBig) {
        if (tag == kTagClockBig && !varint(a)) return false;
        // Wrapping, as the writer's differences do: a damaged file may hold any.
        clock_ = int64_t(uint64_t(clock_) + (tag == kTagClockBig ? uint64_t(unzigzag(a)) : uint64_t(tag)));
        r.kind = kClock;
        r.value = clock_;
        return true;
    }
    switch (tag) {
    case kTagNoEvents:
        r.kind = kEvents;
        r.value = 1;   // nothing new
        return true;
    case kTagEvents:
    case kTagNewEvents:
        if (!varint(a)) return false;
        if (a > kMostEvents) return damaged("demasiados eventos");
        r.kind = kEvents;
        r.value = tag == kTagNewEvents;
        for (uint64_t n = 0; n < a; n++) {
            uint8_t tipo, car, codigo;
            if (!byte(tipo)) return false;
            if (!known_event_type(tipo)) return damaged("evento danado");
            if (!byte(car) || !varint(b)) return false;
            if (b > 0xffff) return damaged("evento danado");
            if (!byte(codigo)) return false;
            r.events.push_back({tipo, car, int(b), codigo});
        }
        return true;
    case kTagWaitTimed:
        r.kind = kWait;
        return true;
    case kTagWaitWoken:
        if (!varint(a)) return false;
        r.kind = kWait;
        r.value = 1;
        r.waited_ms = int64_t(std::min<uint64_t>(a, 1u << 30));
        return true;
    case kTagUnits:
        if (!varint(a) || !varint(b)) return false;
        r.kind = kUnits;
        r.value = int64_t(std::min<uint64_t>(a, 1u << 30));
        r.waited_ms = int64_t(std::min<uint64_t>(b, 1u << 30));
        return true;
    case kTagFrame:
        for (int n = 0; n < 4; n++) {
            uint8_t h;
            if (!byte(h)) return false;
            r.value |= int64_t(h) << (8 * n);
        }
        r.kind = kFrame;
        return true;
    case kTagData:
        if (!varint(a)) return false;
        if (a > kMostData) return damaged("datos demasiado largos");
        r.kind = kData;
        return bytes(size_t(a), r.data);
    case kTagEnd:
        r.kind = kEnd;
        return true;
    default:
        return damaged("registro desconocido");
    }
}

void Reader::unread(Record r) {
    held_ = std::move(r);
    unread_ = true;
}

int Reader::next(Record &r, std::string &why) {
    if (unread_) {
        unread_ = false;
        r = std::move(held_);
        return 1;
    }
    blank(r);
    if (ended_ == 1) {
        const uint64_t start = position();
        damage_ = nullptr;
        if (read_record(r)) {
            offset_ = position();
            return 1;
        }
        // Damage, a failed read, or a record cut by the end of the file.
        ended_ = damage_ || read_failed_ ? -1 : 0;
        ended_why_ = damage_ ? damage_ : read_failed_ ? "no se puede leer" : "";
        offset_ = ended_ < 0 ? start : position();
    }
    why = ended_why_;
    return ended_;
}

// ---- Writing ------------------------------------------------------------------

bool Writer::open(const char *path, std::string &why) {
    finish();
    why_ = nullptr;
    clock_ = 0;
    file_ = backend::open_recording(path, first_bytes().c_str(), why);
    if (!file_ && why.empty()) why = reason(errno);
    return file_ != nullptr;
}

void Writer::fail(const char *why) {
    if (!why_) why_ = why;
}

// Bytes go through the file's buffer; a write that fails there leaves the
// file's error set, which flush and finish look at.
void Writer::byte(uint8_t b) { putc(b, file_); }

void Writer::start(const Header &header) {
    if (!file_ || failed()) return;
    fprintf(file_, "%s %d\nprograma %s %s\nimagen %dx%d %d\n", kMagic, kVersion, header.program.c_str(),
            header.version.c_str(), header.width, header.height, header.depth);
}

void Writer::varint(uint64_t v) {
    for (; v >= 0x80; v >>= 7) byte(uint8_t(v | 0x80));
    byte(uint8_t(v));
}

void Writer::put(const Record &r) {
    if (!file_ || failed()) return;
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
        if (r.events.size() > kMostEvents) return fail("demasiados eventos");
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
        if (r.data.size() > kMostData) return fail("datos demasiado largos");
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
    if (file_ && (fflush(file_) != 0 || ferror(file_))) fail(reason(errno));
}

bool Writer::finish() {
    if (file_ && (ferror(file_) | fclose(file_))) fail(reason(errno));
    file_ = nullptr;
    return !failed();
}

}  // namespace recording
