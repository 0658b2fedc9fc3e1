// Fuzz target for the reader of recordings (recording.h), driven as a replay
// drives it: open on the file's bytes in memory, then next, record by
// record, to the end of the stream or the first damaged record; a second
// reader takes the same bytes as a file through a buffer of a few bytes, so
// that records cross its refills, and must read the same.  Besides the
// sanitizers' findings it aborts when a read does not move on, the two
// readers part, a record holds what the
// replay cannot take (an event of no kind, a key past 16 bits, more than the
// bounds), the end or damage does not stay, or a record written again by the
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
    std::string error;
    if (!w.open(path, error)) finding("the writer cannot open its file");
    w.start(h);
    for (const recording::Record &r : rs) w.put(r);
    if (!w.finish()) finding("the writer failed");
    recording::Reader reader;
    recording::Header again;
    if (!reader.open(path, again, error)) finding("a written header does not read back");
    remove(path);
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
    const bool opened = reader.open(data, size, header, error);
    // The same bytes as a file, through a buffer of 1 to 8 bytes.
    FILE *file = size > 0 ? fmemopen(const_cast<uint8_t *>(data), size, "rb") : nullptr;
    recording::Reader streamed(1 + (size > 0 ? data[size - 1] % 8 : 0));
    recording::Header streamed_header;
    std::string streamed_error;
    if (file && streamed.open(file, streamed_header, streamed_error) != opened) finding("the readers part at the header");
    if (!opened) {
        if (error.empty()) finding("a file refused without a reason");
        if (file) fclose(file);
        return 0;
    }
    if (header.width < 1 || header.height < 1 || header.depth < 1 || header.program.empty())
        finding("a header taken with no frame buffer or program");
    std::vector<recording::Record> records;
    for (;;) {
        if (records.size() > size) finding("more records than bytes");
        const uint64_t at = reader.offset();
        recording::Record read, again;
        std::string read_error, again_error;
        const int k = reader.next(read, read_error);
        if (file) {
            recording::Record s;
            std::string e;
            if (streamed.next(s, e) != k || e != read_error || !same(s, read) || streamed.offset() != reader.offset())
                finding("the readers part");
        }
        if (k == 0 || k < 0) {
            if (k < 0 && read_error.empty()) finding("a damaged record without a reason");
            if (k < 0 && reader.offset() != at) finding("a damaged record read past");
            if (k == 0 && reader.offset() != size) finding("the end before the last byte");
            if (reader.next(again, again_error) != k || again_error != read_error || reader.offset() != (k < 0 ? at : size))
                finding("the end or the damage does not stay");
            break;
        }
        if (reader.offset() <= at) finding("a record read without moving on");
        for (const Evento &e : read.events)
            if (e.tipo < TALO_PULSA || e.tipo > TALO_BOTON_SUELTA || e.tecla < 0 || e.tecla > 0xffff)
                finding("an event the replay cannot take");
        if (read.events.size() > recording::kMostEvents || read.data.size() > recording::kMostData)
            finding("a record past the bounds");
        if (read.waited_ms < 0 || (read.kind == recording::kUnits && read.value < 0))
            finding("a wait of negative length");
        records.push_back(read);
    }
    if (file) fclose(file);
    const std::vector<recording::Record> again = written_again(header, records);
    if (again.size() != records.size()) finding("written records read back as more or fewer");
    for (size_t k = 0; k < records.size(); k++)
        if (!same(records[k], again[k])) finding("a written record reads back as another");
    return 0;
}
