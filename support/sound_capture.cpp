/*
 * Writes the ALSA configuration, then measures the sound by reading the whole capture file afresh
 * at each call.
 */
#include "sound_capture.h"

namespace talotest {

std::string file_capture_config(const std::string &wav) {
    return "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" + wav + "\"\n  format wav\n}\n";
}

SoundCapture::SoundCapture() { made_ = dir_.made() && write_file(config(), file_capture_config(wav())); }

size_t SoundCapture::sounding_samples() const {
    const Bytes b = read_file(wav());
    size_t n = 0;
    // A file no longer than the 44-byte header counts 0; an odd last byte is ignored.
    for (size_t i = 44; i + 1 < b.size(); i += 2) n += (b[i] | b[i + 1]) != 0;   // 16-bit samples after the header
    return n;
}

}  // namespace talotest
