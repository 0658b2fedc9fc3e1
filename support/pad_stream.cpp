/*
 * Feeds input_event records through a FIFO, as a device file would deliver them. The object holds
 * one descriptor from construction until close or destruction; send turns its records and a
 * closing report into a single write on it. A failed setup or write is reported as a gtest
 * failure.
 */
#include "pad_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talotest {

PadStream::PadStream(const std::string &dir, int number) {
    const std::string name = "event" + std::to_string(number);
    const std::string aside = dir + "/." + name, path = dir + "/" + name;
    if (mkfifo(aside.c_str(), 0600) != 0) {
        ADD_FAILURE() << "mkfifo " << aside;
        return;
    }
    // Read and write: the open does not wait for a reader, and the FIFO
    // never looks ended to the library before close.
    fd_ = open(aside.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0 || rename(aside.c_str(), path.c_str()) != 0) ADD_FAILURE() << "no FIFO " << path;
}

PadStream::~PadStream() { close(); }

void PadStream::send(const std::vector<Record> &records) {
    std::vector<input_event> out;
    for (const Record &r : records) {
        input_event e{};
        e.type = r.type;
        e.code = r.code;
        e.value = r.value;
        out.push_back(e);
    }
    input_event report{};
    report.type = EV_SYN;
    report.code = SYN_REPORT;
    out.push_back(report);
    const size_t bytes = out.size() * sizeof(input_event);
    if (fd_ < 0 || write(fd_, out.data(), bytes) != ssize_t(bytes)) ADD_FAILURE() << "pad stream not written";
}

void PadStream::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second call do nothing, so the destructor may follow an explicit close.
    fd_ = -1;
}

}  // namespace talotest
