// WAV files as the command-line host reads and writes them: RIFF WAVE with
// integer PCM of 16, 24 or 32 bits or 32-bit float PCM, any channel count,
// in the plain or the extensible format header. Samples are 32-bit floats,
// interleaved, full scale at 1.0 (an integer's -2^(bits-1) is -1.0).
//
// Read and written a block at a time, so a file of any length costs a
// block's memory. Plain C++ and the C runtime's files only: builds for
// Windows and Linux, so the Linux tests can hold it against sox. Any thread;
// one object per thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace player {

struct WavFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct WavFormat {
    int32_t channels = 0;
    uint32_t sample_rate = 0;
    int32_t bits = 32;     // 16, 24 or 32
    bool is_float = true;  // float or integer PCM
};

class WavReader {
public:
    // Reads the header and checks that the file holds all the data it
    // announces. On failure answers false with the reason in *error ("cut
    // short: ...", "not a WAV file: ..."), without the file's name.
    bool Open(const std::string& path, std::string* error);
    // Reads up to `frames` frames into `out` (frames x channels floats);
    // answers the frames read, 0 at the end. False in *failed on a read error.
    size_t Read(float* out, size_t frames, bool* failed);

    WavFormat format;
    uint64_t frames = 0;  // in the file

private:
    std::unique_ptr<std::FILE, WavFileCloser> m_file;
    uint64_t m_left = 0;  // frames not read yet
    std::vector<unsigned char> m_bytes;
};

// How samples are stored: 32-bit float, or integer PCM of 16, 24 or 32 bits
// (rounded to the nearest step, halves up, clipped to the range).
struct WavEncoding {
    int32_t bits = 32;
    bool is_float = true;
};

// Writes to a temporary file beside `path` (TemporaryWavName), renamed to
// `path` by Finish only when every byte is written; destroyed unfinished, or
// failing, it removes the temporary file, so nothing is left under either
// name.
class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // `overwrite` allows replacing an existing file. False with the reason.
    bool Open(const std::string& path, int32_t channels, uint32_t sample_rate, WavEncoding encoding, bool overwrite,
              std::string* error);
    // `frames` frames of interleaved samples.
    bool Write(const float* samples, size_t frames, std::string* error);
    bool Finish(std::string* error);

private:
    void Abandon();

    std::unique_ptr<std::FILE, WavFileCloser> m_file;
    std::string m_path;
    std::string m_temporary;
    int32_t m_channels = 0;
    WavEncoding m_encoding;
    bool m_extensible = false;
    uint64_t m_frames = 0;
    std::vector<unsigned char> m_bytes;
};

// The temporary name a WavWriter writes to before the rename: for a clean-up
// after a crash.
std::string TemporaryWavName(const std::string& path);

}  // namespace player
