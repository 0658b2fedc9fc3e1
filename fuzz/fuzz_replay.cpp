// Fuzz target for the reader of recordings (recording.h), driven as a replay
// drives it: open on the file's bytes, then peek and next, record by record,
// to the end of the stream or the first damaged record.  Besides the
// sanitizers' findings it aborts when a peek gives other than the next read,
// a read does not move on, a record holds what the replay cannot take (an
// event of no kind, a key past 16 bits), or a record written again by the
// writer reads back as another.

#include "recording.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void finding(const char *what) {
    fprintf(stderr, "fuzz_replay: %s\n", what);
    abort();
}

bool same(const recording::Record &a, const recording::Record &b) {
    if (a.kind != b.kind || a.value != b.value || a.waited_ms != b.waited_ms || a.data != b.data ||
        a.events.size() != b.events.size())
        return false;
    for (size_t k = 0; k < a.events.size(); k++) {
        const Evento &x = a.events[k], &y = b.events[k];
        if (x.tipo != y.tipo || x.car != y.car || x.tecla != y.tecla || x.codigo != y.codigo) return false;
    }
    return true;
}

// The records written by the writer into a file of memory, then read back.
std::vector<recording::Record> written_again(const recording::Header &h, const std::vector<recording::Record> &rs) {
    static char path[64];
    static bool made = false;
    if (!made) {
        snprintf(path, sizeof path, "/dev/shm/fuzz_replay.%d", int(getpid()));
        made = true;
    }
    recording::Writer w;
    if (!w.create(path, h)) finding("the writer cannot open its file");
    for (const recording::Record &r : rs) w.put(r);
    w.finish();
    FILE *f = fopen(path, "rb");
    if (!f) finding("the written file is gone");
    std::vector<uint8_t> bytes;
    for (int c; (c = getc(f)) != EOF;) bytes.push_back(uint8_t(c));
    fclose(f);
    remove(path);
    recording::Reader reader;
    recording::Header again;
    std::string error;
    if (!reader.read_header(bytes, again, error)) finding("a written header does not read back");
    if (again.program != h.program || again.version != h.version || again.width != h.width ||
        again.height != h.height || again.depth != h.depth)
        finding("a written header reads back as another");
    std::vector<recording::Record> out;
    recording::Record r;
    int k;
    while ((k = reader.next(r, error)) == 1) out.push_back(r);
    if (k != 0) finding("written records read back damaged");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    recording::Reader reader;
    recording::Header header;
    std::string error;
    if (!reader.read_header(std::vector<uint8_t>(data, data + size), header, error)) {
        if (error.empty()) finding("a file refused without a reason");
        return 0;
    }
    if (header.width < 1 || header.height < 1 || header.depth < 1 || header.program.empty())
        finding("a header taken with no frame buffer or program");
    std::vector<recording::Record> records;
    for (;;) {
        if (records.size() > size) finding("more records than bytes");
        const size_t at = reader.offset();
        recording::Record peeked, read;
        std::string peek_error, read_error;
        const int p = reader.peek(peeked, peek_error);
        if (reader.offset() != at) finding("peek moved on");
        const int k = reader.next(read, read_error);
        if (p != k || peek_error != read_error || (k == 1 && !same(peeked, read)))
            finding("peek and next read different records");
        if (k == 0) break;
        if (k < 0) {
            if (read_error.empty()) finding("a damaged record without a reason");
            if (reader.offset() != at) finding("a damaged record read past");
            break;
        }
        if (reader.offset() <= at) finding("a record read without moving on");
        for (const Evento &e : read.events)
            if (e.tipo < TALO_PULSA || e.tipo > TALO_CIERRE || e.tecla < 0 || e.tecla > 0xffff)
                finding("an event the replay cannot take");
        if (read.waited_ms < 0 || (read.kind == recording::kUnits && read.value < 0))
            finding("a wait of negative length");
        records.push_back(read);
    }
    const std::vector<recording::Record> again = written_again(header, records);
    if (again.size() != records.size()) finding("written records read back as more or fewer");
    for (size_t k = 0; k < records.size(); k++)
        if (!same(records[k], again[k])) finding("a written record reads back as another");
    return 0;
}
