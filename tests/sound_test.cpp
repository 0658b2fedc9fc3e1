// The tone routine and the game's sound effects.  Each fixture points ALSA
// at a configuration of its own through ALSA_CONFIG_PATH, before the first
// sound of its process.  This binary links with --wrap=Sbeep and
// --wrap=snd_pcm_writei: every tone asked for and every write to the device
// is recorded with its time on the monotonic clock, so that the captured
// samples can be laid against the calls that made them.

#include "xserver.h"   // gtest before Xlib; the private server

#include "files.h"
#include "screens.h"
#include "xzafi.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern "C" void __real_Sbeep(unsigned short frequency);
extern "C" snd_pcm_sframes_t __real_snd_pcm_writei(snd_pcm_t *pcm, const void *buffer,
                                                   snd_pcm_uframes_t size);

namespace {

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Call {
    int64_t at;        // when Sbeep was called
    unsigned tone;
    int64_t took;      // how long the call took of its own (OwnTime)
};
struct Write {
    int64_t at;        // when the write began
    bool starts;       // the stream was stopped before it: a new stream starts here
    long frames;       // frames taken, or the error
};

// Sbeep is called on the test's thread, the writes come from the audio thread.
std::vector<Call> calls;
std::mutex writes_mutex;
std::vector<Write> writes;

std::vector<Write> writes_so_far() {
    std::lock_guard<std::mutex> lock(writes_mutex);
    return writes;
}

}  // namespace

// The calling thread's time spent waiting for a processor, in ns (the
// second figure of its schedstat): what a busy machine adds to a call.
int64_t queued_ns() {
    std::ifstream in("/proc/thread-self/schedstat");
    int64_t running = 0, queued = 0;
    in >> running >> queued;
    return queued;
}

// The time a call takes of its own, running or asleep: its length less the
// time its thread waited for a processor meanwhile, so that a bound on it
// tells a call that sleeps or blocks from one that a busy machine delays.
struct OwnTime {
    int64_t at = now_ns(), queued = queued_ns();
    int64_t ns() const { return now_ns() - at - (queued_ns() - queued); }
};

extern "C" void __wrap_Sbeep(unsigned short frequency) {
    const OwnTime t;
    __real_Sbeep(frequency);
    calls.push_back({t.at, frequency, t.ns()});
}

extern "C" snd_pcm_sframes_t __wrap_snd_pcm_writei(snd_pcm_t *pcm, const void *buffer,
                                                   snd_pcm_uframes_t size) {
    const bool starts = snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED;
    const int64_t at = now_ns();
    const snd_pcm_sframes_t k = __real_snd_pcm_writei(pcm, buffer, size);
    std::lock_guard<std::mutex> lock(writes_mutex);
    writes.push_back({at, starts, long(k)});
    return k;
}

namespace {

constexpr double kMs = 1e6;   // nanoseconds per millisecond

// Processor time in ns of the process's threads: the library's audio
// thread (by the name it gives itself; -1 when it does not run), or all the
// others but the caller.
int64_t thread_ns(bool audio) {
    int64_t sum = audio ? -1 : 0;
    const std::string self = std::to_string(gettid());
    for (const auto &task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm"), stat(task.path() / "schedstat");
        std::string name;
        int64_t ns = 0;
        if (!std::getline(comm, name) || !(stat >> ns)) continue;
        if (audio && name == "talo-sonido") return ns;
        if (!audio && task.path().filename() != self) sum += ns;
    }
    return sum;
}
bool audio_thread_running() { return thread_ns(true) >= 0; }

// Closes the library with mode(2).  The library keeps the image record of
// the closed buffer by design; release it so the leak checker does not count it.
void close_library() {
    XImage *record = offscreenBuffer;
    mode(2);
    XFree(record);
}

// A scratch directory, and in it the ALSA configuration that the process
// uses from now on.
class AlsaSetup {
public:
    fs::path dir() const { return dir_.path(); }
    void use(const std::string &config) {
        talotest::write_file(dir_ / "asound.conf", config);
        setenv("ALSA_CONFIG_PATH", (dir_ / "asound.conf").c_str(), 1);
    }

private:
    talotest::TempDir dir_{"talo-sound"};
};

// A capture file of the file plugin in WAV format: its rate and samples.
struct Capture {
    unsigned rate = 0;
    bool complete = false;   // the header gives the data's length: the device was closed
    std::vector<int16_t> samples;
};

Capture read_capture(const fs::path &path) {
    const talotest::Bytes b = talotest::read_file(path);
    Capture c;
    if (b.size() < 44 || memcmp(b.data(), "RIFF", 4) != 0) return c;
    auto u32 = [&](size_t at) { uint32_t v; memcpy(&v, b.data() + at, 4); return v; };
    uint16_t channels, bits;
    memcpy(&channels, b.data() + 22, 2);
    memcpy(&bits, b.data() + 34, 2);
    if (channels != 1 || bits != 16 || memcmp(b.data() + 36, "data", 4) != 0) return c;
    c.rate = u32(24);
    c.complete = u32(40) == b.size() - 44;
    c.samples.resize((b.size() - 44) / 2);
    memcpy(c.samples.data(), b.data() + 44, c.samples.size() * 2);
    return c;
}

// One stream of the device, from a start to a stop: its samples, the writes
// that made them, and when each frame plays.  The capture device takes every
// frame at once, so the times are those of a device that plays one frame
// each 1/rate s and, run dry, waits for the next write: a frame plays no
// earlier than the write that brought it, nor than the frame before it.  A
// thread that fell behind thus shows as the gap it would leave.
class Stream {
public:
    explicit Stream(unsigned rate) : rate_(rate) {}
    void add(const Write &w, const int16_t *frames) {
        const double after_last = writes.empty() ? 0 : plays_.back() + ns(double(writes.back().frames));
        plays_.push_back(std::max(double(w.at), after_last));
        firsts_.push_back(double(samples.size()));
        writes.push_back(w);
        samples.insert(samples.end(), frames, frames + w.frames);
    }
    // When frame f plays, in ns on the monotonic clock.
    double time_of(double f) const {
        const size_t i = last_before(firsts_, f);
        return plays_[i] + ns(f - firsts_[i]);
    }
    // Frames played by time t: where the stream stands then.
    double frame_at(double t) const {
        const size_t i = last_before(plays_, t);
        return firsts_[i] + std::min((t - plays_[i]) * rate_ / 1e9, double(writes[i].frames));
    }
    // The first frame of the first write that began after time t, and the
    // frames written by the end of that write: a step called at t sounds
    // from the one at the earliest and, from a thread that takes a call at
    // its next write, by the other, however late that write came.
    double first_after(double t) const {
        const size_t i = first_write_after(t);
        return i < writes.size() ? firsts_[i] : double(samples.size());
    }
    double written_after(double t) const {
        const size_t i = first_write_after(t);
        return i < writes.size() ? firsts_[i] + double(writes[i].frames) : double(samples.size());
    }

    std::vector<int16_t> samples;
    std::vector<Write> writes;

private:
    double ns(double frames) const { return frames * 1e9 / rate_; }
    size_t first_write_after(double t) const {
        size_t i = 0;
        while (i < writes.size() && double(writes[i].at) < t) i++;
        return i;
    }
    // The last entry of v not above value, or the first.
    static size_t last_before(const std::vector<double> &v, double value) {
        const auto it = std::upper_bound(v.begin(), v.end(), value);
        return it == v.begin() ? 0 : size_t(it - v.begin()) - 1;
    }
    unsigned rate_;
    std::vector<double> plays_;    // when each write's first frame plays
    std::vector<double> firsts_;   // each write's first frame
};

// Cuts the capture into the streams the writes started.  False when the
// file does not hold exactly the frames written.
bool split_streams(const Capture &c, const std::vector<Write> &ws, std::vector<Stream> &out) {
    size_t at = 0;
    for (const Write &w : ws) {
        if (w.frames < 0) continue;
        if (w.starts || out.empty()) out.emplace_back(c.rate);
        if (at + size_t(w.frames) > c.samples.size()) return false;
        out.back().add(w, c.samples.data() + at);
        at += size_t(w.frames);
    }
    return at == c.samples.size();
}

// Positions (in samples, interpolated) where the wave crosses zero, either way.
std::vector<double> zero_crossings(const std::vector<int16_t> &s) {
    std::vector<double> x;
    for (size_t i = 1; i < s.size(); i++)
        if ((s[i - 1] < 0 && s[i] >= 0) || (s[i - 1] > 0 && s[i] <= 0))
            x.push_back(double(i - 1) + double(s[i - 1]) / double(s[i - 1] - s[i]));
    return x;
}

// No write of the stream reached more than 20 ms ahead of its play.
void check_lead(const Stream &st, unsigned rate) {
    int64_t written = 0;
    for (const Write &w : st.writes) {
        written += w.frames;
        EXPECT_LE(double(written), st.frame_at(double(w.at)) + 20 * rate / 1000.0 + 1)
            << "a write reached more than 20 ms ahead of the stream's play";
    }
}

// Checks one stream against the Sbeep calls of one effect (its tones, then
// the closing 0): every step at its frequency within 2 %, the level modest,
// the edges faded.  Each step starts from early_ms before its call to
// late_ms after it, and the silence and the stream's end come within
// late_ms of the closing call; or, with kByTheWrites, by the writes' own
// order, which a busy machine delays but does not change: each step sounds
// in the writes begun after its call (from early_ms before the first of
// them, for the estimate of its start), by the end of the first, and the
// sound and the stream end with the first write after the closing call and
// the fade-out.
// What the checks found, over the steps after each effect's first.
struct Figures {
    double earliest = 1e9, latest = -1e9;   // ms from a call to its step
    double pitch = 0;                       // largest error, as a fraction
};
constexpr double kByTheWrites = -1;

void check_effect(const Stream &st, unsigned rate, const std::vector<Call> &effect,
                  double late_ms = kByTheWrites, double early_ms = 0.5, Figures *figures = nullptr) {
    ASSERT_GE(effect.size(), 2u);
    ASSERT_EQ(effect.back().tone, 0u);
    const double ms = rate / 1000.0;

    const std::vector<int16_t> &s = st.samples;
    size_t first = 0, last = s.size();
    while (first < s.size() && s[first] == 0) first++;
    while (last > first && s[last - 1] == 0) last--;
    ASSERT_LT(first, last) << "the stream holds no sound";
    int peak = 0;
    for (int16_t v : s) peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 32767 / 20) << "too quiet to hear";
    EXPECT_LT(peak, 32767 / 4) << "not a modest level";
    for (size_t i = 0; i < size_t(ms / 2); i++) {
        EXPECT_LT(std::abs(s[first + i]), peak / 2) << "no fade-in at sample " << i;
        EXPECT_LT(std::abs(s[last - 1 - i]), peak / 2) << "no fade-out " << i << " samples before the end";
    }

    // Step k lies between its call and the next one; its start is where the
    // crossings change from the previous step's half-period to its own.
    const std::vector<double> x = zero_crossings(s);
    for (size_t k = 0; k + 1 < effect.size(); k++) {
        const unsigned tone = effect[k].tone;
        const double half = rate / (2.0 * tone);
        // Where the stream stood at the call and the next one; by the writes,
        // the first frame a step can sound in and the last its tone can run to.
        const bool by_writes = late_ms < 0;
        const double at = double(effect[k].at), next = double(effect[k + 1].at);
        const double from = by_writes ? st.first_after(at) : st.frame_at(at);
        const double to = by_writes ? st.written_after(next) : st.frame_at(next);
        const auto matches = [&](size_t j) { return std::abs(x[j + 1] - x[j] - half) <= 0.02 * half; };
        size_t j = 0;
        while (j + 2 < x.size() && (x[j] < from - ms || !matches(j) || !matches(j + 1))) j++;
        ASSERT_LT(j + 2, x.size()) << "no " << tone << " Hz after its call";
        double start;
        if (k == 0) {
            start = double(first);
        } else {
            // The half-period before x[j] holds the change: solve how much of
            // it went at the previous step's pitch.
            const double before = rate / (2.0 * effect[k - 1].tone);
            const double span = j > 0 ? x[j] - x[j - 1] : 0;
            const double old_part = (1 - span / half) / (1 / before - 1 / half);
            start = j > 0 ? x[j - 1] + std::clamp(old_part, 0.0, span) : x[j];
        }
        size_t end = j + 1;
        while (end + 1 < x.size() && x[end + 1] < to + 12 * ms && matches(end)) end++;
        const double hz = rate * double(end - j) / (2 * (x[end] - x[j]));
        EXPECT_NEAR(hz, tone, 0.02 * tone) << "step " << k << " of " << tone << " Hz";
        const double delay = (st.time_of(start) - double(effect[k].at)) / kMs;
        if (figures) {
            figures->pitch = std::max(figures->pitch, std::abs(hz - tone) / tone);
            if (k > 0) {
                figures->earliest = std::min(figures->earliest, delay);
                figures->latest = std::max(figures->latest, delay);
            }
        }
        // The solve above places the change inside one half-period, which may
        // straddle two writes with a gap between them; the step has surely
        // begun by that half-period's end, so that is what must not come
        // before the call.
        const double begun = k == 0 ? start : x[j];
        if (by_writes) {
            EXPECT_GE(begun, from - early_ms * ms) << "step " << k << " sounded in a write begun before its call";
            EXPECT_LE(start, st.written_after(at) + ms / 2)
                << "step " << k << " of " << tone << " Hz started after the first write after its call";
        } else {
            EXPECT_GE((st.time_of(begun) - at) / kMs, -early_ms) << "step " << k << " sounded before its call";
            EXPECT_LE(delay, late_ms) << "step " << k << " of " << tone << " Hz started late";
        }
    }
    const double closing = double(effect.back().at);
    if (late_ms >= 0) {
        EXPECT_LE(st.time_of(double(last)), closing + late_ms * kMs) << "sound goes on after Sbeep(0)";
        EXPECT_LE(st.time_of(double(s.size())), closing + late_ms * kMs) << "the stream goes on after Sbeep(0)";
    } else {
        // The fade-out, 2 ms, may run on into the next write.
        const double faded = st.written_after(closing) + 2.5 * ms;
        EXPECT_LE(double(last), faded) << "sound goes on after the first write after Sbeep(0)";
        EXPECT_LE(double(s.size()), faded) << "the stream goes on after the first write after Sbeep(0)";
    }
}

// Runs effect n, returning its Sbeep calls and how long it took: on the
// wall and of its own (OwnTime).
struct Took {
    int64_t wall = 0, own = 0;
};
std::vector<Call> play_effect(int n, Took &took) {
    const size_t from = calls.size();
    const OwnTime t;
    fxsound(n);
    took = {now_ns() - t.at, t.ns()};
    return {calls.begin() + from, calls.end()};
}

// The game's effects: number, tones, length of the pause in wait units.
struct Effect {
    int n;
    std::vector<unsigned> tones;
    int units;
};
const std::vector<Effect> kEffects = {
    {1, {3000, 2800, 2600, 2400, 2200, 2000, 1800, 1600, 1400, 1200, 1000, 800, 600, 400}, 14},
    {2, {200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800, 2000, 2200, 2400, 2600, 2800}, 14},
    {3, {2000, 1500}, 2},
    {4, {1000, 1100}, 2},
};

// An effect pauses as long as its waits, as it did without sound: each wait
// unit 40 ms, the first one 30 to 40 ms by the phase of the clock.  No
// shorter on the wall, and no longer of its own: the sound adds no wait.
void expect_pause(const Effect &e, const Took &took) {
    EXPECT_GE(took.wall, (e.units * 40 - 10.5) * kMs) << "effect " << e.n;
    EXPECT_LE(took.own, (e.units * 40 + 15) * kMs) << "effect " << e.n;
}

std::vector<unsigned> tones_of(const std::vector<Call> &cs) {
    std::vector<unsigned> t;
    for (const Call &c : cs) t.push_back(c.tone);
    return t;
}

// ---- A capture of the device's samples ----------------------------------------

class Capturing : public ::testing::Test {
protected:
    // The file plugin over the null device: the samples land in a file,
    // taken as fast as they come.
    static void SetUpTestSuite() {
        setup_ = new AlsaSetup;
        setup_->use(talotest::file_capture_config(capture_path()));
        talotest::shared_server();
    }
    static void TearDownTestSuite() { delete setup_; }
    static std::string capture_path() { return (setup_->dir() / "capture.wav").string(); }

    void SetUp() override { start_afresh(); }
    void TearDown() override { fs::remove(capture_path()); }

    // No capture, writes or calls yet: for the test, and for each take of
    // its timing (talotest::best_of).
    static void start_afresh() {
        fs::remove(capture_path());
        std::lock_guard<std::mutex> lock(writes_mutex);
        writes.clear();
        calls.clear();
    }

    // The streams written since the start; the device must be closed.
    std::vector<Stream> streams(unsigned &rate) {
        const Capture c = read_capture(capture_path());
        EXPECT_TRUE(c.complete) << "the device was not closed";
        rate = c.rate;
        std::vector<Stream> out;
        EXPECT_TRUE(split_streams(c, writes_so_far(), out)) << "the capture does not hold the frames written";
        return out;
    }

    static AlsaSetup *setup_;
};
AlsaSetup *Capturing::setup_ = nullptr;

// The timing of these captures is that of a thread on a real-time budget:
// each test takes the best of three runs (talotest::best_of).

TEST_F(Capturing, GameEffectsSoundTheirStepsOnTimeAndStopBetween) {
    talotest::best_of(3, [&] {
        start_afresh();
        mode(13);
        std::vector<std::vector<Call>> played;
        for (const Effect &e : kEffects) {
            Took took;
            played.push_back(play_effect(e.n, took));
            expect_pause(e, took);
            waitm(60000);   // the game's ticks between effects
        }
        close_library();
        EXPECT_FALSE(audio_thread_running()) << "the closing mode left the audio thread";

        for (const Call &c : calls) EXPECT_LT(c.took, 2 * kMs) << "Sbeep(" << c.tone << ") waited";
        unsigned rate;
        const std::vector<Stream> st = streams(rate);
        ASSERT_EQ(st.size(), kEffects.size()) << "one stream per effect: the device stops between them";
        for (size_t i = 0; i < kEffects.size(); i++) {
            SCOPED_TRACE("effect " + std::to_string(kEffects[i].n));
            std::vector<unsigned> want = kEffects[i].tones;
            want.push_back(0);
            ASSERT_EQ(tones_of(played[i]), want);
            check_lead(st[i], rate);
            check_effect(st[i], rate, played[i]);
        }
    });
}

TEST_F(Capturing, ClosingModeStopsATone) {
    talotest::best_of(3, [&] {
        start_afresh();
        mode(13);
        Sbeep(440);
        waitm(100000);
        const OwnTime closing;
        close_library();
        EXPECT_LT(closing.ns(), 100 * kMs) << "the closing mode waited for the device";
        EXPECT_FALSE(audio_thread_running());

        unsigned rate;
        const std::vector<Stream> st = streams(rate);
        ASSERT_EQ(st.size(), 1u);
        // The tone fades out (2 ms) from the first write after the closing.
        EXPECT_LE(double(st[0].samples.size()), st[0].written_after(double(closing.at)) + 2.5 * rate / 1000.0)
            << "the tone went on after the first write after the closing mode";
        EXPECT_EQ(st[0].samples.back(), 0) << "the tone was cut, not faded";
    });
}

TEST_F(Capturing, SwitchedOffOrUnheardTonesStartNoStream) {
    struct Case {
        const char *what;
        int setsonido;
        unsigned short tone;
        bool sounds;
    } cases[] = {
        {"switched off", 0, 1000, false},
        {"above hearing", 1, 20001, false},
        {"the highest tone", 1, 20000, true},
        {"a low tone", 1, 20, true},
    };
    talotest::best_of(3, [&] {
        start_afresh();
        SETSONIDO = 0;
        mode(13);
        EXPECT_FALSE(audio_thread_running()) << "an opening mode with sound off started the audio thread";
        for (const Case &c : cases) {
            SETSONIDO = c.setsonido;
            const size_t before = writes_so_far().size();
            Sbeep(c.tone);
            waitm(30000);
            const bool sounded = writes_so_far().size() > before;
            SETSONIDO = 1;
            Sbeep(0);
            waitm(30000);
            EXPECT_EQ(sounded, c.sounds) << c.what;
        }
        // Switched off while a tone sounds: the next Sbeep silences it.
        Sbeep(1000);
        waitm(30000);
        SETSONIDO = 0;
        Sbeep(1000);
        waitm(30000);
        const size_t stopped = writes_so_far().size();
        waitm(30000);
        EXPECT_EQ(writes_so_far().size(), stopped) << "switched off, the tone goes on";
        SETSONIDO = 1;
        close_library();
    });
}

// ---- No device ----------------------------------------------------------------

struct NoDeviceCase {
    const char *name;
    const char *config;   // ALSA configuration, or null for none at all
};

class NoDevice : public ::testing::TestWithParam<NoDeviceCase> {
protected:
    void SetUp() override {
        if (GetParam().config)
            setup_.use(GetParam().config);
        else
            setenv("ALSA_CONFIG_PATH", (setup_.dir() / "none.conf").c_str(), 1);
        talotest::shared_server();
        stderr_path_ = (setup_.dir() / "stderr").string();
        const int fd = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        fflush(stderr);
        saved_stderr_ = dup(2);
        dup2(fd, 2);
        close(fd);
    }
    void TearDown() override { restore_stderr(); }
    void restore_stderr() {
        if (saved_stderr_ < 0) return;
        fflush(stderr);
        dup2(saved_stderr_, 2);
        close(saved_stderr_);
        saved_stderr_ = -1;
    }
    // What went to stderr meanwhile, line by line.
    std::vector<std::string> stderr_lines() {
        restore_stderr();
        std::ifstream in(stderr_path_);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    AlsaSetup setup_;
    std::string stderr_path_;
    int saved_stderr_ = -1;
};

TEST_P(NoDevice, EffectsAreSilentPausesOfTheirLength) {
    {
        std::lock_guard<std::mutex> lock(writes_mutex);
        writes.clear();
    }
    mode(13);
    talotest::best_of(3, [&] {
        for (int round = 0; round < 2; round++)
            for (const Effect &e : kEffects) {
                Took took;
                const std::vector<Call> cs = play_effect(e.n, took);
                expect_pause(e, took);
                for (const Call &c : cs) EXPECT_LT(c.took, 2 * kMs) << "Sbeep(" << c.tone << ") waited";
            }
    });
    const OwnTime closing;
    close_library();
    EXPECT_LT(closing.ns(), 100 * kMs);
    EXPECT_FALSE(audio_thread_running());
    EXPECT_TRUE(writes_so_far().empty());
    const std::vector<std::string> lines = stderr_lines();
    ASSERT_EQ(lines.size(), 1u) << "one line on stderr, once";
    // The plain words, then ALSA's reason in brackets.
    const std::string words = "Sin sonido: no se encuentra un dispositivo de sonido (";
    EXPECT_EQ(lines[0].rfind(words, 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), words.size() + 1) << "no reason given";
    EXPECT_EQ(lines[0].back(), ')') << lines[0];
}

// The game program itself, played for a few effects and quit with Escape.
TEST_P(NoDevice, GamePlaysAndQuits) {
    const fs::path dir = setup_.dir() / "game";
    fs::create_directory(dir);
    talotest::copy_data_files(dir);
    const std::string display = talotest::shared_server().display();
    {
        gamedriver::Game game(XZAFI_PATH, dir.string(), display, (dir / "stdout").string());
        restore_stderr();   // the game keeps the file as its stderr
        gamedriver::Player player(display);
        ASSERT_TRUE(player.connected());
        ASSERT_NE(player.find_window("ZAFIRUNA", gamedriver::kShowsMs), Window(0));
        gamedriver::Sheet sheet;
        gamedriver::Glyphs font;
        ASSERT_TRUE(sheet.load((dir / "zafi.pcx").string()) && font.load((dir / "topaz.fon").string()));
        gamedriver::Palette palette(sheet);
        palette.look_up_on(player.display());
        ASSERT_TRUE(player.wait_for([&](const gamedriver::Snapshot &s) { return gamedriver::shows_play(s, palette); },
                                    gamedriver::kPlayShowsMs));
        // Effects 3 (the cycle), 4 (the drop) and 3 (the next piece), twice.
        for (int drop = 0; drop < 2; drop++) {
            player.tap(XK_8);
            EXPECT_TRUE(gamedriver::drop_piece(player, palette, font)) << "no landing";
        }
        EXPECT_TRUE(game.running());
        player.tap(XK_Escape);
        EXPECT_EQ(game.wait_exit(gamedriver::kShowsMs), 0) << "Escape did not end the game";
    }
    EXPECT_LE(stderr_lines().size(), 1u) << "the game wrote more than one line on stderr";
}

INSTANTIATE_TEST_SUITE_P(Alsa, NoDevice,
                         ::testing::Values(NoDeviceCase{"missing_device", "pcm.!default {\n  type hw\n  card 31\n}\n"},
                                           NoDeviceCase{"no_configuration", nullptr}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Through a sound server ---------------------------------------------------

bool in_path(const std::string &program) {
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        if (access((dirs.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

// A program the test starts, its output appended to log; ended with SIGTERM
// (SIGKILL after 2 s) when the object goes.
class Child {
public:
    Child(const std::vector<std::string> &args, const std::string &log) {
        pid_ = fork();
        if (pid_ != 0) return;
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        talotest::exec_with_output(args, fd, fd, true);
    }
    ~Child() { stop(SIGTERM); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    // Sends sig and waits for the program to end.
    void stop(int sig) {
        if (pid_ <= 0) return;
        kill(pid_, sig);
        // Once reaped, the number may be another process's: no signal after.
        bool ended = false;
        for (int i = 0; i < 200 && !(ended = waitpid(pid_, nullptr, WNOHANG) == pid_); i++) usleep(10000);
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Where a server reaches the game: through the server's own ALSA plugin, or
// through ALSA's PulseAudio plugin and the server's PulseAudio layer.
struct ServerCase {
    const char *name;
    const char *alsa_type;   // type of ALSA's default device
    bool pulse;              // the PulseAudio layer is started
    // The latest a change may be heard after its call, against the first
    // tone of its effect.  The PulseAudio layer takes blocks of 256 frames
    // (5.3 ms) at the least, so the device must hold more than one of them,
    // and a change waits behind both.
    double late_ms;
    // The first tone starts at the server's next cycle (128 frames, or the
    // PulseAudio layer's 256): timed against it, a later step may come up
    // to a cycle early.
    double early_ms;
};

// A sink that plays to nothing, driven by the server's own clock.
constexpr const char *kNullSink = R"(context.objects = [
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = "talo-null"
               media.class = "Audio/Sink" audio.position = "FL,FR" } }
]
)";

// A PipeWire server of the test's own (D-Bus session bus, PipeWire, its
// session manager, with it the PulseAudio layer when asked) in a private
// runtime directory, its null sink recorded from its monitor.  Run by
// scripts/check-sound-server.sh (TALO_SOUND_SERVER=1), and skipped where the
// programs or ALSA's plugin for the path are not installed.
class Recorded : public ::testing::TestWithParam<ServerCase> {
protected:
    void SetUp() override {
        const char *wanted = getenv("TALO_SOUND_SERVER");
        if (!wanted || strcmp(wanted, "1") != 0)
            GTEST_SKIP() << "the sound server check runs with TALO_SOUND_SERVER=1 "
                            "(scripts/check-sound-server.sh)";
        std::vector<std::string> programs = {"dbus-daemon", "pipewire", "wireplumber", "pw-record"};
        if (GetParam().pulse) programs.push_back("pipewire-pulse");
        for (const std::string &p : programs)
            if (!in_path(p)) GTEST_SKIP() << "no " << p << ": this check needs a PipeWire server";
        glob_t plugin;
        const std::string pattern = std::string("/usr/lib/*/alsa-lib/libasound_module_pcm_") +
                                    GetParam().alsa_type + ".so";
        const bool found = glob(pattern.c_str(), 0, nullptr, &plugin) == 0;
        globfree(&plugin);
        if (!found) GTEST_SKIP() << "no ALSA plugin " << GetParam().alsa_type;

        ASSERT_TRUE(dir_.made());
        chmod(dir_.path().c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
        // The packages' configuration, and a null sink of the test's own.
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        fs::create_directories(dir_ / "config/pipewire/pipewire.conf.d");
        talotest::write_file(dir_ / "config/pipewire/pipewire.conf.d/sink.conf", kNullSink);
        const std::string bus = "unix:path=" + dir_ / "bus";
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        start({"dbus-daemon", "--session", "--nofork", "--address=" + bus}, "bus");
        start({"pipewire"}, "pipewire-0");
        children_.push_back(std::make_unique<Child>(std::vector<std::string>{"wireplumber"}, log()));
        if (GetParam().pulse) start({"pipewire-pulse"}, "pulse/native");
        talotest::write_file(dir_ / "asound.conf",
                             std::string("pcm.!default { type ") + GetParam().alsa_type + " }\n");
        setenv("ALSA_CONFIG_PATH", (dir_ / "asound.conf").c_str(), 1);
        talotest::shared_server();
    }

    // Starts a program of the server and waits for the socket it makes.
    void start(const std::vector<std::string> &args, const std::string &socket) {
        children_.push_back(std::make_unique<Child>(args, log()));
        ASSERT_TRUE(gamedriver::wait_until([&] { return fs::exists(dir_ / socket); }, 5000))
            << args[0] << " did not start:\n" << server_log();
    }
    std::string log() const { return dir_ / "server.log"; }
    std::string server_log() const {
        const talotest::Bytes b = talotest::read_file(log());
        return std::string(b.begin(), b.end());
    }

    talotest::TempDir dir_{"talo-server"};
    std::vector<std::unique_ptr<Child>> children_;
};

// Runs of sound in s (first and one past the last sample), apart by at least
// gap samples of silence.
std::vector<std::pair<size_t, size_t>> sound_runs(const std::vector<int16_t> &s, size_t gap) {
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == 0) continue;
        if (runs.empty() || i - runs.back().second >= gap)
            runs.push_back({i, i + 1});
        else
            runs.back().second = i + 1;
    }
    return runs;
}

// The longest run of near-silent samples between the first and the last
// sample at full level, and where it ends: a gap in the sound, where a wave
// that sounds crosses zero within a sample or two.
std::pair<size_t, size_t> longest_dropout(const std::vector<int16_t> &s) {
    int peak = 0;
    for (int16_t v : s) peak = std::max(peak, std::abs(int(v)));
    size_t first = 0, last = s.size();
    while (first < last && std::abs(int(s[first])) < peak / 2) first++;
    while (last > first && std::abs(int(s[last - 1])) < peak / 2) last--;
    std::pair<size_t, size_t> longest{0, 0};
    for (size_t i = first, run = 0; i < last; i++) {
        run = std::abs(int(s[i])) < peak / 8 ? run + 1 : 0;
        if (run > longest.first) longest = {run, i};
    }
    return longest;
}

TEST_P(Recorded, GameEffectsSoundWholeOnTimeAndTheIdleDeviceSleeps) {
    const std::string wav = dir_ / "recording.wav";
    // The recorder asks for a cycle as short as the library's: a longer one
    // would set the server's, and each stream's start would first wait for
    // the server to shorten it.
    // The sink is linked a moment after the server starts: until then the
    // recorder finds no target and ends.
    std::unique_ptr<Child> recorder;
    for (int attempt = 0; attempt < 10 && !fs::exists(wav); attempt++) {
        recorder = std::make_unique<Child>(
            std::vector<std::string>{"pw-record", "--latency", "128", "--target", "talo-null", "-P",
                                     "{ stream.capture.sink=true }", "--rate", "48000", "--channels",
                                     "1", "--format", "s16", wav},
            log());
        if (!gamedriver::wait_until([&] { return fs::exists(wav) && fs::file_size(wav) > 44 + 9600; },
                                    1000)) {
            recorder.reset();
            fs::remove(wav);
        }
    }
    ASSERT_TRUE(fs::exists(wav)) << "nothing recorded from the server's null sink:\n" << server_log();

    mode(13);
    ASSERT_TRUE(gamedriver::wait_until([] { return audio_thread_running(); }, 2000));
    waitm(300000);
    // Nothing sounds and the device is open: the process's other threads
    // (the library's, and the plugin's and server library's) take under
    // 0.2 % of a core.
    const int64_t idle = thread_ns(false);
    waitm(1000000);
    const int64_t idle_ns = thread_ns(false) - idle;
    EXPECT_LT(idle_ns, 2000000) << "the idle device takes processor time";

    std::vector<std::vector<Call>> played;
    for (int round = 0; round < 2; round++)
        for (const Effect &e : kEffects) {
            Took took;
            played.push_back(play_effect(e.n, took));
            waitm(150000);
        }
    close_library();
    waitm(100000);
    recorder->stop(SIGINT);

    const Capture c = read_capture(wav);
    ASSERT_TRUE(c.complete) << "the recording was not closed";
    const std::vector<std::pair<size_t, size_t>> runs = sound_runs(c.samples, c.rate / 50);
    ASSERT_EQ(runs.size(), played.size()) << "one run of sound per effect";
    Figures figures;
    size_t longest = 0;
    for (size_t i = 0; i < runs.size(); i++) {
        SCOPED_TRACE("effect " + std::to_string(kEffects[i % kEffects.size()].n) + ", round " +
                     std::to_string(i / kEffects.size() + 1));
        const std::vector<int16_t> run(c.samples.begin() + runs[i].first,
                                       c.samples.begin() + runs[i].second);
        const auto [dropout, at] = longest_dropout(run);
        EXPECT_LE(dropout, 3u) << "the sound breaks up " << at * 1000.0 / c.rate << " ms into the effect";
        // The recording's times are its own: its run starts at the effect's
        // first call, and every later step is timed against that.
        Stream st(c.rate);
        st.add({played[i][0].at, true, long(run.size())}, run.data());
        check_effect(st, c.rate, played[i], GetParam().late_ms, GetParam().early_ms, &figures);
        longest = std::max(longest, dropout);
    }
    printf("steps heard %.1f to %.1f ms after their calls, against the first tone; pitch within "
           "%.3f %%; longest dropout %zu samples; idle: %.3f ms a second\n",
           figures.earliest, figures.latest, figures.pitch * 100, longest, idle_ns / 1e6);
}

INSTANTIATE_TEST_SUITE_P(Server, Recorded,
                         ::testing::Values(ServerCase{"native", "pipewire", false, 10, 2.7},
                                           ServerCase{"pulse", "pulse", true, 20, 5.3}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
