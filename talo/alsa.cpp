// TALO's X11 backend: the sound.  The tone of the library's beeper, played
// by a small audio thread through ALSA's "default" device.
//
// Index of this file
//   [SECTION] Sound

#include "backend.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <unistd.h>

//-----------------------------------------------------------------------------
// [SECTION] Sound
// tone sets the tone of a square-wave beeper that a small audio thread
// plays through ALSA's "default" device.  It only stores the tone and wakes
// the thread, so it never waits for the device.  The thread opens the
// device when it starts (at an opening mode, or at the first tone), keeps a
// few ms of samples queued while a tone sounds (by the device's fill, or by
// the monotonic clock for a device that takes samples at once), and sleeps
// with the stream stopped when nothing sounds.  A closing mode ends it.
// The ALSA calls live in AlsaOut alone.  Its sleeps go through sleep_us.
//-----------------------------------------------------------------------------

namespace {

constexpr unsigned kRate = 48000;                  // samples per second
constexpr double kPeak = 0.125 * 32767;            // square-wave level: -18 dB of full scale
constexpr int kRampFrames = kRate * 2 / 1000;      // 2 ms fade at each start and stop
constexpr int64_t kLeadFrames = kRate * 6 / 1000;  // written ahead of the clock, 6 ms...
constexpr int64_t kMaxLeadFrames = kRate / 50;     // ...raised on underruns up to 20 ms
constexpr int64_t kLowFrames = kRate * 3 / 1000;   // the thread tops up when 3 ms are left
constexpr unsigned kBufferUs = 10000;              // the device buffer asked for: all that is ever queued
constexpr int64_t kPlayOutNs = 50000000;           // longest wait for a device to play out
constexpr uint32_t kQuit = 0x10000;                // request: close the device, end the thread

// The tone asked for (Hz, 0: silence) or kQuit.  tone writes it, the audio
// thread reads it.
std::atomic<uint32_t> sound_request{0};
// The audio thread while it runs, and the process that started it: a child
// made by fork has no audio thread to stop.  On the heap, so that nothing
// destroys it at exit before stop_sound has ended it.
std::thread *sound_thread = nullptr;
pid_t sound_process = 0;
std::atomic<bool> sound_reported{false};  // the one line on stderr has been printed
std::atomic<int> sound_language{0};       // IDIOMA as the sound started, for its thread

// why: ALSA's reason, after the plain words.
void report_no_sound(const char *why) {
    if (!sound_reported.exchange(true))
        fprintf(stderr, core::say_in("Sin sonido: no se encuentra un dispositivo de sonido (%s)\n", sound_language),
                core::say_in(why, sound_language));
}

// A band-limited square wave: the naive wave with each edge smoothed over a
// sample either side (polyBLEP), so that high tones keep a clean pitch.  It
// fades in at a start and out at a stop, keeping its phase across changes of
// tone as a beeper does.
class Beeper {
public:
    void render(int16_t *out, int64_t n, uint32_t tone) {
        if (tone) step_ = double(tone) / kRate;
        for (int64_t i = 0; i < n; i++) {
            ramp_ = tone ? std::min(ramp_ + 1, kRampFrames) : std::max(ramp_ - 1, 0);
            if (ramp_ == 0) {
                out[i] = 0;
                phase_ = 0;  // the next tone starts at a zero crossing
                continue;
            }
            const double fade = 0.5 - 0.5 * std::cos(std::numbers::pi * ramp_ / kRampFrames);
            out[i] = int16_t(std::lround(kPeak * fade * square()));
            phase_ += step_;
            if (phase_ >= 1) phase_ -= 1;
        }
    }
    bool silent() const { return ramp_ == 0; }
    int64_t fade_frames() const { return ramp_; }  // samples until a fade-out ends

private:
    // Correction near an edge at phase t = 0 (polyBLEP, one sample each side).
    double edge(double t) const {
        if (t < step_) {
            t /= step_;
            return t + t - t * t - 1;
        }
        if (t > 1 - step_) {
            t = (t - 1) / step_;
            return t * t + t + t + 1;
        }
        return 0;
    }
    double square() const {
        const double half = phase_ < 0.5 ? phase_ + 0.5 : phase_ - 0.5;
        return (phase_ < 0.5 ? 1 : -1) + edge(phase_) - edge(half);
    }

    double phase_ = 0;  // position in the period, 0 to 1
    double step_ = 0;   // phase advance per sample of the latest tone
    int ramp_ = 0;      // fade position, 0 (silent) to kRampFrames (full level)
};

void ignore_alsa_message(const char *, int, const char *, int, const char *, ...) {}

// The playback device: 16-bit mono at kRate, non-blocking.
class AlsaOut {
public:
    ~AlsaOut() {
        if (pcm_) snd_pcm_close(pcm_);
    }
    // 0, or a negative ALSA error code.
    int open() {
        // ALSA's own messages would print several lines per failed open.
        snd_lib_error_set_handler(ignore_alsa_message);
        int err = snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (err < 0) {
            pcm_ = nullptr;
            return err;
        }
        err = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate,
                                 1, kBufferUs);
        snd_pcm_uframes_t buffer = 0, period = 0;
        if (err >= 0) err = snd_pcm_get_params(pcm_, &buffer, &period);
        buffer_ = int64_t(buffer);
        period_ = std::max<int64_t>(int64_t(period), 1);
        // Start at the first sample written, not when the buffer is full.
        snd_pcm_sw_params_t *sw;
        snd_pcm_sw_params_alloca(&sw);
        if (err >= 0) err = snd_pcm_sw_params_current(pcm_, sw);
        if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(pcm_, sw, 1);
        if (err >= 0) err = snd_pcm_sw_params(pcm_, sw);
        // Started and stopped once: until then PipeWire's plugin keeps its
        // stream running, the server mixing silence for it and a thread of
        // the plugin waking at every cycle.
        if (err >= 0) {
            snd_pcm_start(pcm_);
            snd_pcm_drop(pcm_);
            err = snd_pcm_prepare(pcm_);
        }
        return err;
    }
    // Writes up to n frames; returns those taken, kUnderrun after the device
    // ran dry (it is ready again), or another negative error.
    static constexpr long kUnderrun = -1000000;
    long write(Beeper &beeper, int64_t n, uint32_t tone) {
        snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_);
        if (room < 0) return recover(int(room));
        int16_t samples[kMaxLeadFrames];
        n = std::min<int64_t>({n, room, kMaxLeadFrames});
        beeper.render(samples, n, tone);
        const snd_pcm_sframes_t k = snd_pcm_writei(pcm_, samples, snd_pcm_uframes_t(n));
        if (k == -EAGAIN) return 0;
        return k < 0 ? recover(int(k)) : long(k);
    }
    // Frames written that the device has not taken yet: 0 for a device that
    // takes samples at once; kUnderrun after it ran dry (it is ready again),
    // or another negative error.
    int64_t queued() {
        const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_);
        if (room < 0) return recover(int(room));
        return std::max<int64_t>(buffer_ - room, 0);
    }
    int64_t buffer() const { return buffer_; }
    int64_t period() const { return period_; }
    // Frames the device still holds before the next one written is heard;
    // 0 for devices that take samples at once.
    int64_t held() {
        snd_pcm_sframes_t d = 0;
        return snd_pcm_delay(pcm_, &d) < 0 ? 0 : std::max<int64_t>(d, 0);
    }
    bool running() { return snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING; }
    // Ends the stream and makes the device ready for the next one.
    void stop() {
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
    }

private:
    long recover(int err) {
        const bool dry = err == -EPIPE || err == -ESTRPIPE;
        err = snd_pcm_recover(pcm_, err, 1);
        return err < 0 ? err : dry ? kUnderrun : 0;
    }
    snd_pcm_t *pcm_ = nullptr;
    int64_t buffer_ = 0, period_ = 1;  // frames
};

// How the thread paces its writes, kept from stream to stream.
struct Pacing {
    bool holds = false;                // the device holds what it is given
    int64_t fill = 0;                  // frames kept in such a device
    int64_t clock_lead = kLeadFrames;  // frames kept ahead of the clock otherwise
};

// One stream: from a tone's start to the end of its fade.
// A device that holds what it is given (hardware, a sound server) is kept
// filled to pacing.fill, checked twice a period.  It takes its samples a
// block at a time (a period; a server, one cycle of its own) and plays
// silence unless the next block is in place when it takes it.  So the fill
// starts at two periods (6 ms at least), and rises to the largest block seen
// taken at once plus a period, and by a period each time the device runs
// dry (reported, or seen empty), up to its buffer.  The device's poll
// descriptors are no help here: the server plugins report them ready
// whenever there is room, which is always at this fill.
// A device that takes samples at once (ALSA's null and file plugins) is
// paced by the monotonic clock instead: the thread keeps between kLowFrames
// and pacing.clock_lead frames ahead of it, 4 ms more after an underrun.
// Returns false when the device failed.
bool play_stream(AlsaOut &out, Beeper &beeper, Pacing &pacing) {
    int64_t start = backend::monotonic_ns(), written = 0;
    int64_t end_of_tone = 0;  // clock time the fade-out ended being written, 0 while sounding
    int64_t tail = 0;         // frames of silence written since then
    int64_t left = -1;        // frames the device held when the thread last looked, -1: none yet
    const auto ran_dry = [&] {
        if (pacing.holds)
            pacing.fill = std::min(pacing.fill + out.period(), out.buffer());
        else
            pacing.clock_lead = std::min(pacing.clock_lead + kRate * 4 / 1000, kMaxLeadFrames);
        start = backend::monotonic_ns();
        written = 0;
        left = -1;
    };
    // What a device call's negative result means for the stream: after an
    // underrun it starts again (kAgain), after an error it ends (kFailed).
    enum Trouble { kNone, kAgain, kFailed };
    const auto trouble = [&](int64_t result) {
        if (result == AlsaOut::kUnderrun) {
            ran_dry();
            return kAgain;
        }
        if (result >= 0) return kNone;
        report_no_sound(snd_strerror(int(result)));
        return kFailed;
    };
    for (;;) {
        const uint32_t request = sound_request.load(std::memory_order_acquire);
        const uint32_t tone = request == kQuit ? 0 : request;
        const int64_t now = backend::monotonic_ns();
        const int64_t queued = out.queued();
        if (const Trouble t = trouble(queued)) {
            if (t == kFailed) return false;
            continue;
        }
        if (queued > 0) pacing.holds = true;
        if (pacing.holds && queued == 0 && written > 0 && tone && out.running()) {
            ran_dry();  // a sound server may play silence without reporting it
            continue;
        }
        if (pacing.holds && left > queued)
            pacing.fill = std::max(pacing.fill, std::min(left - queued + out.period(), out.buffer()));
        int64_t ahead = queued;
        if (!pacing.holds) {
            ahead = written - (now - start) * kRate / 1000000000;
            if (ahead < 0) {
                // The thread was late: the clock starts again from now, with
                // no burst to catch up.
                start = now - written * 1000000000 / kRate;
                ahead = 0;
            }
        }
        // A server takes more than a cycle's worth at a stream's start: the
        // first write holds a period more.
        const int64_t goal =
            pacing.holds ? pacing.fill + (written == 0 ? out.period() : 0) : pacing.clock_lead;

        const bool faded = tone == 0 && beeper.silent();
        if (faded) {
            // The fade is written.  A device that holds samples gets silence
            // behind it until all it has yet to play, by its delay and a
            // buffer to spare, is silence: stopping drops all that a server
            // still holds, and would cut the fade short.
            if (!end_of_tone) {
                end_of_tone = now;
                tail = 0;
            }
            const bool played = pacing.holds ? out.held() + out.buffer() <= tail
                                             : ahead == 0 && out.held() == 0;
            if (played || !out.running() || now - end_of_tone > kPlayOutNs) {
                out.stop();
                return true;
            }
            if (!pacing.holds) {
                backend::sleep_us(2000);
                continue;
            }
        } else {
            end_of_tone = 0;
        }
        if (ahead < goal) {
            const int64_t n =
                tone || faded ? goal - ahead : std::min(goal - ahead, beeper.fade_frames());
            const long k = out.write(beeper, n, tone);
            if (const Trouble t = trouble(k)) {
                if (t == kFailed) return false;
                continue;
            }
            written += k;
            ahead += k;
            if (faded) tail += k;
        }
        left = pacing.holds ? ahead : -1;
        if (pacing.holds)
            backend::sleep_us(std::clamp<int64_t>(out.period() * 500000 / kRate, 1000, 5000));
        else
            backend::sleep_us(std::max<int64_t>(ahead - kLowFrames, kRate / 1000) * 1000000 / kRate);
    }
}

void run_sound() {
    pthread_setname_np(pthread_self(), "talo-sonido");
    AlsaOut out;
    if (const int err = out.open(); err < 0) {
        report_no_sound(snd_strerror(err));
        return;
    }
    Beeper beeper;
    Pacing pacing;
    pacing.fill = std::min(std::max(2 * out.period(), kLeadFrames), out.buffer());
    for (;;) {
        const uint32_t request = sound_request.load(std::memory_order_acquire);
        if (request == kQuit) return;
        if (request == 0) {
            sound_request.wait(0);  // nothing sounds: sleep until Sbeep
            continue;
        }
        if (!play_stream(out, beeper, pacing)) return;
    }
}

}  // namespace

namespace backend {

// Stops any tone, closes the device and ends the audio thread.
void sound_stop() {
    if (!sound_thread || sound_process != getpid()) return;
    sound_request.store(kQuit, std::memory_order_release);
    sound_request.notify_one();
    sound_thread->join();
    delete sound_thread;
    sound_thread = nullptr;
    sound_request.store(0);
}

// Starts the audio thread, which opens the device, unless it runs already.
void sound_start() {
    if (sound_thread) return;
    sound_language = IDIOMA;
    static const bool stop_at_exit = atexit(sound_stop) == 0;
    (void)stop_at_exit;
    // The thread takes no signals: the program's own go to its own threads.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    try {
        sound_thread = new std::thread(run_sound);
        sound_process = getpid();
    } catch (const std::system_error &) {
        report_no_sound("no se puede crear el hilo de audio");
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void tone(uint32_t hz) {
    sound_request.store(hz, std::memory_order_release);
    sound_request.notify_one();
}

}  // namespace backend

