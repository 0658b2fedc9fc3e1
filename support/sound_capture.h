// ALSA's file plugin over its null device as the default device of an ALSA
// configuration of the test's own: what a program plays lands in a WAV file
// as fast as it comes, and no sound card is needed.
#pragma once

#include "files.h"

#include <cstddef>
#include <string>

namespace talotest {

// The configuration text whose default device writes to wav.
std::string file_capture_config(const std::string &wav);

// Such a configuration and its capture file, in a scratch directory.
class SoundCapture {
public:
    SoundCapture();
    bool made() const { return made_; }
    std::string config() const { return dir_ / "asound.conf"; }
    std::string wav() const { return dir_ / "capture.wav"; }
    // The environment entry that gives a program this configuration.
    std::string environment() const { return "ALSA_CONFIG_PATH=" + config(); }
    // The samples in the capture file so far that are not silence.
    size_t sounding_samples() const;

private:
    TempDir dir_{"talo-capture"};
    bool made_ = false;
};

}  // namespace talotest
