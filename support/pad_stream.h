// A gamepad for the tests, on machines that cannot make one: a FIFO named
// event<N> in a directory that the library reads as its input directory
// (TALO_ENTRADAS), into which the test writes struct input_event records as
// a pad's driver would.  The library describes such a stream as a standard
// pad: face buttons, shoulders, Select, Start, the cross as a hat and as
// buttons, a stick of range 0..255 resting at 127 on ABS_X and ABS_Y.
#pragma once

#include <linux/input.h>

#include <string>
#include <vector>

namespace talotest {

class PadStream {
public:
    // The FIFO dir/event<number>, open for writing before it shows there
    // (made aside, then moved in), so that the library never reads it ended.
    PadStream(const std::string &dir, int number);
    // Ends the stream: the library takes it as the pad unplugged.
    ~PadStream();
    PadStream(const PadStream &) = delete;
    PadStream &operator=(const PadStream &) = delete;

    struct Record {
        unsigned short type, code;
        int value;
    };
    // Writes the records, then a report (SYN_REPORT).
    void send(const std::vector<Record> &records);
    void button(unsigned short code, bool down) { send({{EV_KEY, code, down ? 1 : 0}}); }
    void axis(unsigned short code, int value) { send({{EV_ABS, code, value}}); }
    void close();

private:
    int fd_ = -1;
};

}  // namespace talotest
