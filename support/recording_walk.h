// A recording read through the library's own reader, record by record,
// with the offset after each: what the tests of replays and of the
// verifier cut, damage and count.
#pragma once

#include "files.h"
#include "recording.h"

#include <algorithm>
#include <string>
#include <vector>

namespace talotest {

struct Walk {
    bool opened = false;
    recording::Header header;
    std::string error;
    std::vector<recording::Record> records;
    size_t header_bytes = 0;
    std::vector<size_t> ends;
    int last = 0;   // what next said at the end: 0 the end of the stream, -1 damage
    // The records a whole replay goes through: all but the end record,
    // which the replayed program reaches by itself.
    size_t steps() const {
        return size_t(std::count_if(records.begin(), records.end(),
                                    [](const recording::Record &r) { return r.kind != recording::kEnd; }));
    }
    size_t frames() const {
        return size_t(std::count_if(records.begin(), records.end(),
                                    [](const recording::Record &r) { return r.kind == recording::kFrame; }));
    }
    // The offset where record k starts (k = records.size(): the end).
    size_t start(size_t k) const { return k == 0 ? header_bytes : ends[k - 1]; }
};

inline Walk walk(const Bytes &bytes) {
    Walk w;
    recording::Reader reader;
    w.opened = reader.open(bytes.data(), bytes.size(), w.header, w.error);
    if (!w.opened) return w;
    w.header_bytes = reader.offset();
    recording::Record r;
    while ((w.last = reader.next(r, w.error)) == 1) {
        w.records.push_back(r);
        w.ends.push_back(reader.offset());
    }
    return w;
}

}  // namespace talotest
