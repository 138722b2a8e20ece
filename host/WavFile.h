// WAV files as the command-line host reads and writes them: RIFF WAVE with
// integer PCM of 16, 24 or 32 bits or 32-bit float PCM, any channel count,
// in the plain or the extensible format header. Samples are held as 32-bit
// floats, interleaved, full scale at 1.0 (an integer's -2^(bits-1) is -1.0).
//
// Plain C++ and the C runtime's files only: builds for Windows and Linux, so
// the Linux tests can hold it against sox. Any thread; nothing is shared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WavAudio {
    int32_t channels = 0;
    uint32_t sample_rate = 0;
    int32_t bits = 32;    // as read: 16, 24 or 32
    bool is_float = true; // as read: float or integer PCM
    std::vector<float> samples;  // frames x channels, interleaved

    size_t Frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// Reads the whole file. On failure answers false and puts the reason into
// *error ("cut short: ...", "not a WAV file: ..."), without the file's name.
bool ReadWav(const std::string& path, WavAudio* audio, std::string* error);

// How WriteWav stores samples: 32-bit float, or integer PCM of 16, 24 or 32
// bits (rounded to the nearest step, clipped to the integer's range).
struct WavEncoding {
    int32_t bits = 32;
    bool is_float = true;
};

// Writes `audio` to `path` as a whole: the bytes go to a temporary file
// beside it, renamed to `path` only when every byte is written, so a failed
// write leaves nothing under either name. `overwrite` allows replacing an
// existing file. On failure answers false with the reason in *error.
bool WriteWav(const std::string& path, const WavAudio& audio, WavEncoding encoding, bool overwrite,
              std::string* error);

// The temporary name WriteWav writes to before the rename: for a clean-up
// after a crash.
std::string TemporaryWavName(const std::string& path);
