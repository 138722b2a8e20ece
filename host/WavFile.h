// WAV files as the command-line host reads and writes them. Samples are
// 32-bit floats, interleaved, full scale at 1.0 (an integer's most negative
// value is -1.0).
//
// Read: RIFF WAVE, its big-endian twin RIFX and the 64-bit RF64 (and BW64),
// with the plain, the extended or the extensible format header; integer PCM
// of 1 to 32 bits (unsigned in one-byte containers, as the format has it),
// float PCM of 32 or 64 bits, A-law and mu-law. Samples whose width is no
// whole number of bytes, or whose extensible header gives them a wider
// container, are read as their container's value: the format puts their
// significant bits at the top. Chunks come in any order, an odd-sized one
// with its pad byte or without it.
//
// Written: 32-bit float, or integer PCM of 16, 24 or 32 bits, as sox writes
// them; RF64 once the file passes the 4 GiB a RIFF file can give its size.
//
// "-" is standard input (read once, front to back) or standard output
// (its sizes written up front), in binary mode.
//
// Read and written a block at a time, so a file of any length costs a
// block's memory. Plain C++, SSE2 and the C runtime's files only: builds for
// Windows and Linux, so the Linux tests can hold it against sox. Any thread;
// one object per thread, and one reader of standard input and one writer of
// standard output in a process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace player {

enum class WavCoding { kInteger, kFloat, kALaw, kMuLaw };

struct WavFormat {
    int32_t channels = 0;
    uint32_t sample_rate = 0;
    WavCoding coding = WavCoding::kFloat;
    int32_t bits = 32;        // significant bits: 1 to 32 integer, 32 or 64 float, 8 A-law and mu-law
    int32_t container = 4;    // bytes a sample takes in the file
    bool big_endian = false;  // RIFX
    bool rf64 = false;        // RF64 or BW64: sizes in a ds64 chunk
};

// The path that names standard input (for a reader) or standard output
// (for a writer), as sox has it.
constexpr char kWavStandardStream[] = "-";
// For WavReader::frames and WavWriter::Open: a length not known.
constexpr uint64_t kWavFramesUnknown = UINT64_MAX;

class WavSource;

class WavReader {
public:
    WavReader();
    ~WavReader();
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;

    // Reads the header and finds the data. A data chunk that claims more
    // than the file holds is read to the end of the file, and one that ends
    // inside a frame up to its last whole frame, each with a line in
    // `warning`; with `strict` such a file is refused instead. A data size of
    // 0xFFFFFFFF (a writer that could not seek back) or of 0 with more than
    // chunks behind it (one that never came back to fill it in) means: to
    // the end of the file; so does sox's size for a length it did not know
    // (0x7FFFF000) when less follows, without a warning. On failure answers
    // false with the reason in *error in printable text ("cut short: ...",
    // "not a WAV file: ...", "not PCM: ..."), without the file's name.
    //
    // `path` "-" (kWavStandardStream) reads standard input, once, front to
    // back: its format chunk must come before its data (refused otherwise,
    // with that reason), a data chunk of size 0 is empty when a chunk's
    // header follows it, and whether the data holds what its size says is
    // known only at its end (Read).
    bool Open(const std::string& path, std::string* error, bool strict = false);
    // Reads up to `frames` frames into `out` (frames x channels floats);
    // answers the frames read, 0 at the end. On a read error, or when a
    // stream ends short of its data under `strict`, answers 0 with true in
    // *failed and the reason in `problem`; a stream that ends short of it
    // otherwise ends there, with the line in `warning`.
    size_t Read(float* out, size_t frames, bool* failed);

    WavFormat format;
    // Whole frames to read: exact for a file; for standard input what its
    // header gives, or kWavFramesUnknown (to its end).
    uint64_t frames = 0;
    bool length_known = true;
    // After Open (or a Read that met a stream's end early): empty, or what
    // the file lacks and what was done about it, one line without the
    // file's name ("is cut short: ...").
    std::string warning;
    // After Read failed: why, without the file's name ("cannot be read: ...").
    std::string problem;

private:
    using Decoder = void (*)(const unsigned char* bytes, size_t samples, float* out);

    // A stream's end met after `bytes` bytes of data: false (under strict,
    // with *failed) when that is less than its header said.
    bool Ended(uint64_t bytes, bool* failed);

    std::unique_ptr<WavSource> m_source;
    Decoder m_decode = nullptr;
    uint32_t m_frame_bytes = 0;
    uint64_t m_left = 0;  // frames not read yet
    uint64_t m_read = 0;  // frames read
    bool m_strict = false;
    uint64_t m_declared_bytes = 0;             // a stream's data size as its header gives it
    bool m_stream_ends_early_quietly = false;  // that size is sox's for a length not known
    bool m_ends_in_pad_byte = false;           // a stream read to its end: its last byte may be a pad byte
    std::vector<unsigned char> m_bytes;
};

// How samples are stored: 32-bit float, or integer PCM of 16, 24 or 32 bits
// converted as sox converts floats, so that the bytes are sox's from the
// same floats: times 2^31 toward zero into 32 bits, clipped; for fewer bits
// then the nearest step of those, halves up, clipped at the top.
struct WavEncoding {
    int32_t bits = 32;
    bool is_float = true;
};

// Writes to a temporary file beside `path` (TemporaryWavName), renamed to
// `path` by Finish only when every byte is written; destroyed unfinished, or
// failing, it removes the temporary file, so nothing is left under either
// name. To standard output ("-") it writes straight on: its sizes are the
// ones Open is told (or, for a length not known, sox's for that), as a
// stream cannot go back to them.
class WavWriter {
public:
    // `riff_limit`: the largest size a RIFF header gives; a longer file is
    // written as RF64 (tests give a small limit).
    explicit WavWriter(uint64_t riff_limit = 0xFFFFFFFF) : m_riff_limit(riff_limit) {}
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // `frames`: how many frames will be written, or kWavFramesUnknown; a file
    // that may pass the RIFF limit gets room for an RF64 header (a JUNK chunk
    // until then), any other just the header of its kind (44 bytes for
    // integer PCM of one or two channels, as readers that assume it expect).
    // `overwrite` allows replacing an existing file. False with the reason.
    bool Open(const std::string& path, int32_t channels, uint32_t sample_rate, WavEncoding encoding, uint64_t frames,
              bool overwrite, std::string* error);
    // `frames` frames of interleaved samples.
    bool Write(const float* samples, size_t frames, std::string* error);
    bool Finish(std::string* error);

private:
    void Abandon();
    uint64_t DataSize(uint64_t frames) const;
    uint64_t RiffSize(uint64_t frames) const;
    // The header for `frames` frames, or (`known` false) for a length not known.
    std::vector<unsigned char> Header(uint64_t frames, bool known) const;

    uint64_t m_riff_limit;
    std::FILE* m_file = nullptr;
    bool m_to_stream = false;
    std::string m_path;
    std::string m_temporary;
    int32_t m_channels = 0;
    uint32_t m_sample_rate = 0;
    WavEncoding m_encoding;
    void (*m_encode)(const float* samples, size_t count, unsigned char* out) = nullptr;  // null: float as it is
    uint32_t m_header_bytes = 0;  // through the data chunk's size
    bool m_room_for_rf64 = false;
    uint64_t m_frames = 0;
    uint64_t m_promised = 0;
    std::vector<unsigned char> m_bytes;
};

// The temporary name a WavWriter writes to before the rename: for a clean-up
// after a crash.
std::string TemporaryWavName(const std::string& path);

}  // namespace player
