// The player's portable units, WAV files and automation, on both targets
// (with the sanitizers on Linux). sox holds the files against its own reading
// in host_verbs_test.py and tests/player/wav_reading_test.py; these cases are
// the ones that need exact texts or bytes: every truncation, odd chunks, the
// extensible header, the writer's pad byte, fact and RF64 chunks, rounding and
// clipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "Automation.h"
#include "Values.h"
#include "WavFile.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

using namespace player;

namespace {

// A whole file at once, through the reader and writer.
struct WavAudio {
    WavFormat format;
    std::vector<float> samples;  // frames x channels, interleaved

    // A format without channels gives 0 frames instead of a division by zero.
    size_t Frames() const {
        return format.channels > 0 ? samples.size() / static_cast<size_t>(format.channels) : 0;
    }
};

// Opens the input, then collects blocks of 64 frames until Read gives 0, in the same way for files
// and for standard input. On false, *error holds the reason: from Open, from the reader's problem,
// or from the frame count checked at the end.
bool ReadWav(const std::string& path, WavAudio* audio, std::string* error, bool strict = false,
             std::string* warning = nullptr) {
    WavReader reader;
    if (!reader.Open(path, error, strict)) {
        return false;
    }
    // Copied here and once more at the end, because a stream's shortfall can be known only after
    // its last byte.
    if (warning != nullptr) {
        *warning = reader.warning;
    }
    audio->format = reader.format;
    audio->samples.clear();
    // In blocks up to the end: a stream's length may not be known.
    std::vector<float> block(64 * static_cast<size_t>(reader.format.channels));
    bool failed = false;
    // Read gives a number of frames, and 0 both at the end and on failure; failed tells the two
    // apart. The last block can be shorter than 64 frames, so just the first got frames of the
    // buffer are kept.
    while (const size_t got = reader.Read(block.data(), 64, &failed)) {
        audio->samples.insert(audio->samples.end(), block.begin(),
                              block.begin() + static_cast<std::ptrdiff_t>(got * reader.format.channels));
    }
    if (failed) {
        *error = reader.problem;
        return false;
    }
    // A file's frame count is known on opening, so reading a different number is an error.
    // Standard input is exempt, since the size it announces may be no real one.
    if (path != kWavStandardStream && audio->Frames() != reader.frames) {
        *error = "cannot be read: it ends before its data";
        return false;
    }
    if (warning != nullptr) {
        *warning = reader.warning;
    }
    return true;
}

bool WriteWav(const std::string& path, const WavAudio& audio, WavEncoding encoding, bool overwrite,
              std::string* error) {
    // The && chain stops at the first step that fails, with the reason in error. The writer is
    // then destroyed unfinished, which leaves no file behind. The frame count goes to Open, so the
    // header can be settled before the first sample.
    WavWriter writer;
    return writer.Open(path, audio.format.channels, audio.format.sample_rate, encoding, audio.Frames(), overwrite,
                       error) &&
           writer.Write(audio.samples.data(), audio.Frames(), error) && writer.Finish(error);
}

// The names are fixed, so a file from an earlier test or run may still be there; tests that check
// for a missing file remove it first.
std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("lumo_player_" + name)).string();
}

std::vector<unsigned char> Bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}

void Store(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A sine of at most 0.9, so nothing clips. i counts samples, not frames, so neighbouring channels
// hold different values and swapped channels would show.
WavAudio Ramp(int32_t channels, size_t frames) {
    WavAudio audio;
    audio.format.channels = channels;
    audio.format.sample_rate = 48000;
    for (size_t i = 0; i < frames * static_cast<size_t>(channels); ++i) {
        audio.samples.push_back(static_cast<float>(std::sin(0.01 * static_cast<double>(i)) * 0.9));
    }
    return audio;
}

// 301 frames do not divide by the 64 that ReadWav asks for: there are four full blocks and one of
// 45, so the short last block is covered in each combination.
TEST(WavFile, WritesAndReadsEveryEncodingAndChannelCount) {
    for (const WavEncoding encoding : {WavEncoding{16, false}, WavEncoding{24, false}, WavEncoding{32, false},
                                       WavEncoding{32, true}}) {
        for (int32_t channels : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::to_string(encoding.bits) + (encoding.is_float ? " float, " : " int, ") +
                         std::to_string(channels) + " channels");
            const std::string path = TempPath("round.wav");
            const WavAudio written = Ramp(channels, 301);
            std::string error;
            ASSERT_TRUE(WriteWav(path, written, encoding, true, &error)) << error;
            WavAudio read;
            ASSERT_TRUE(ReadWav(path, &read, &error)) << error;
            EXPECT_EQ(read.format.channels, channels);
            EXPECT_EQ(read.format.sample_rate, 48000u);
            EXPECT_EQ(read.format.bits, encoding.bits);
            EXPECT_EQ(read.format.coding == WavCoding::kFloat, encoding.is_float);
            ASSERT_EQ(read.samples.size(), written.samples.size());
            // Rounding may lose half a step at most: for 16 bits that is 0.5 times 2 to the power
            // of -15, about 0.000015. Floats must come back as they were, within the 1e-9 allowed
            // for each encoding.
            const double step = encoding.is_float ? 0.0 : std::ldexp(0.5, 1 - encoding.bits);
            for (size_t i = 0; i < read.samples.size(); ++i) {
                ASSERT_LE(std::fabs(read.samples[i] - written.samples[i]), step + 1e-9) << "sample " << i;
            }
            EXPECT_FALSE(std::filesystem::exists(TemporaryWavName(path)));
        }
    }
}

TEST(WavFile, SixteenBitStereoHasTheCanonicalHeader) {
    const std::string path = TempPath("canonical.wav");
    WavAudio audio;
    audio.format.channels = 2;
    audio.format.sample_rate = 44100;
    audio.samples = {0.5f, -0.5f};
    std::string error;
    ASSERT_TRUE(WriteWav(path, audio, WavEncoding{16, false}, true, &error)) << error;
    // The RIFF size 40 is 4 for WAVE, 24 for the format chunk and 12 for the data chunk. 44100 is
    // 0xAC44, low byte first, and 176400 bytes a second is 0x2B110. The samples 0.5 and -0.5
    // become 0x4000 and 0xC000.
    const std::vector<unsigned char> expected = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                                 16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0,
                                                 16, 0, 'd', 'a', 't', 'a', 4, 0, 0, 0, 0x00, 0x40, 0x00, 0xC0};
    EXPECT_EQ(Bytes(path), expected);
}

TEST(WavFile, RoundsToTheNearestStepAndClips) {
    const std::string path = TempPath("clip.wav");
    WavAudio audio;
    audio.format.channels = 1;
    audio.format.sample_rate = 8000;
    // In steps of 1/32768: 1.5 and 1.0 both clip to 32767, since 32768 does not fit 16 bits; -1.0
    // is exactly -32768, and -2.0 clips to it; 0.75 of a step rounds to a full step on either side
    // of zero; NaN becomes 0.
    audio.samples = {1.5f, 1.0f, -1.0f, -2.0f, 0.75f / 32768.0f, -0.75f / 32768.0f,
                     std::numeric_limits<float>::quiet_NaN()};
    std::string error;
    ASSERT_TRUE(WriteWav(path, audio, WavEncoding{16, false}, true, &error)) << error;
    WavAudio read;
    ASSERT_TRUE(ReadWav(path, &read, &error)) << error;
    const std::vector<float> expected = {32767 / 32768.0f, 32767 / 32768.0f, -1.0f, -1.0f, 1 / 32768.0f,
                                         -1 / 32768.0f, 0.0f};
    EXPECT_EQ(read.samples, expected);
}

TEST(WavFile, KeepsAnExistingFileWithoutOverwrite) {
    const std::string path = TempPath("kept.wav");
    Store(path, {'k', 'e', 'e', 'p'});
    std::string error;
    EXPECT_FALSE(WriteWav(path, Ramp(1, 10), WavEncoding{}, false, &error));
    EXPECT_EQ(error, "exists already (--overwrite replaces it)");
    EXPECT_EQ(Bytes(path), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
}

TEST(WavFile, WrittenAndReadInBlocksAsAWhole) {
    const std::string path = TempPath("blocks.wav");
    std::filesystem::remove(path);
    const WavAudio whole = Ramp(3, 100);
    std::string error;
    {
        WavWriter writer;
        ASSERT_TRUE(writer.Open(path, 3, 48000, WavEncoding{24, false}, 100, true, &error)) << error;
        // Blocks of 7 frames do not divide 100: fourteen of them give 98, and the last call writes
        // 2. Reading in blocks of 11 further down likewise ends with a single frame.
        for (size_t frame = 0; frame < 100; frame += 7) {
            ASSERT_TRUE(writer.Write(whole.samples.data() + frame * 3, std::min<size_t>(7, 100 - frame), &error));
        }
        EXPECT_FALSE(std::filesystem::exists(path));  // not before Finish
        ASSERT_TRUE(writer.Finish(&error)) << error;
    }
    // The reference is the file read whole, not the ramp, because 24-bit rounding has already
    // changed the samples.
    WavAudio once;
    ASSERT_TRUE(ReadWav(path, &once, &error)) << error;
    WavReader reader;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    EXPECT_EQ(reader.frames, 100u);
    std::vector<float> blocks;
    std::vector<float> block(11 * 3);
    bool failed = false;
    while (const size_t got = reader.Read(block.data(), 11, &failed)) {
        blocks.insert(blocks.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * 3));
    }
    EXPECT_FALSE(failed);
    EXPECT_EQ(blocks, once.samples);
}

TEST(WavFile, AWriterDestroyedUnfinishedLeavesNothing) {
    const std::string path = TempPath("unfinished.wav");
    std::filesystem::remove(path);
    std::string error;
    {
        // The inner block ends the writer's life without Finish. The temporary file is looked for
        // first, so its absence afterwards shows that the destructor removed it.
        WavWriter writer;
        ASSERT_TRUE(writer.Open(path, 1, 48000, WavEncoding{}, kWavFramesUnknown, false, &error)) << error;
        const float samples[4] = {};
        ASSERT_TRUE(writer.Write(samples, 4, &error));
        EXPECT_TRUE(std::filesystem::exists(TemporaryWavName(path)));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(TemporaryWavName(path)));
}

// The file has 164 bytes, 44 of header and 20 frames of 6, and is cut at lengths 0 to 163. Strict
// reading is on, so a cut inside the data is refused as well as one inside the header.
TEST(WavFile, EveryTruncationIsAnErrorNeverACrash) {
    const std::string path = TempPath("whole.wav");
    std::string error;
    ASSERT_TRUE(WriteWav(path, Ramp(2, 20), WavEncoding{24, false}, true, &error)) << error;
    const std::vector<unsigned char> whole = Bytes(path);
    const std::string cut = TempPath("cut.wav");
    for (size_t length = 0; length < whole.size(); ++length) {
        Store(cut, std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        WavAudio audio;
        // Cleared so that the message of the previous length cannot pass for this one.
        error.clear();
        EXPECT_FALSE(ReadWav(cut, &audio, &error, true)) << "cut at " << length;
        EXPECT_TRUE(error.rfind("cut short", 0) == 0 || error.rfind("not a WAV file", 0) == 0)
            << "cut at " << length << ": " << error;
    }
}

TEST(WavFile, ATruncatedDataChunkIsReadToItsLastWholeFrameWithAWarning) {
    const std::string path = TempPath("whole.wav");
    std::string error;
    const WavAudio written = Ramp(2, 20);  // 24-bit stereo: frames of 6 bytes after a header of 44
    ASSERT_TRUE(WriteWav(path, written, WavEncoding{24, false}, true, &error)) << error;
    const std::vector<unsigned char> whole = Bytes(path);
    WavAudio full;
    ASSERT_TRUE(ReadWav(path, &full, &error)) << error;
    const std::string cut = TempPath("cut.wav");
    for (size_t length = 0; length < whole.size(); ++length) {
        Store(cut, std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        WavAudio audio;
        std::string warning;
        const bool read = ReadWav(cut, &audio, &error, false, &warning);
        // Reading succeeds once the 44-byte header is complete. At exactly 44 there are no frames,
        // and the warning counts all 120 bytes as missing.
        ASSERT_EQ(read, length >= 44) << "cut at " << length << ": " << error;
        if (!read) {
            continue;
        }
        // For a cut at 57, 13 bytes of data are held, which is 2 whole frames, so 107 bytes and 18
        // frames are missing and the data ends 1 byte into a frame. At 163, 119 bytes are held,
        // and 1 byte and 1 frame are missing, which takes the singular words.
        const size_t held = length - 44;
        const size_t frames = held / 6;
        std::string expected = "is cut short: its data chunk should hold 120 bytes, the file has " +
                               std::to_string(held) + ", " + std::to_string(120 - held) + " byte" +
                               (120 - held == 1 ? "" : "s") + " (" + std::to_string(20 - frames) + " frame" +
                               (20 - frames == 1 ? "" : "s") + ") less: read to its end (--strict-input refuses it)";
        if (held % 6 != 0) {
            expected += "; its data ends " + std::to_string(held % 6) + " byte" + (held % 6 == 1 ? "" : "s") +
                        " into a frame of 6 bytes: that partial frame is dropped";
        }
        EXPECT_EQ(warning, expected) << "cut at " << length;
        ASSERT_EQ(audio.samples.size(), frames * 2) << "cut at " << length;
        // What was read must equal the start of the whole file's samples: a cut may shorten the
        // audio but must not shift or change it.
        EXPECT_TRUE(std::equal(audio.samples.begin(), audio.samples.end(), full.samples.begin()))
            << "cut at " << length;
    }
}

// To find the format, the reader must step over the 3 bytes of the LIST chunk and the pad byte
// that its size leaves out. The RIFF size is 0 here, and the file must be read all the same. Its
// one sample, 0x8000, reads as -1.
TEST(WavFile, SkipsOtherChunksWithTheirPadByte) {
    // RIFF WAVE, an odd-sized LIST chunk and its pad byte, fmt, data.
    std::vector<unsigned char> bytes = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                                        'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0,
                                        'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0,
                                        0x80, 0x3E, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 2, 0, 0, 0, 0x00, 0x80};
    const std::string path = TempPath("list.wav");
    Store(path, bytes);
    WavAudio audio;
    std::string error;
    ASSERT_TRUE(ReadWav(path, &audio, &error)) << error;
    EXPECT_EQ(audio.samples, std::vector<float>{-1.0f});
}

// The code 0xFFFE says that the real format code stands further on, in the sub-format; here it is
// 3, float. The four data bytes make 0x3F400000, which is 0.75.
TEST(WavFile, ReadsTheExtensibleFloatHeader) {
    std::vector<unsigned char> bytes = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 40, 0,
                                        0, 0, 0xFE, 0xFF, 1, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 32, 0, 22, 0,
                                        32, 0, 4, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B,
                                        0x71, 'd', 'a', 't', 'a', 4, 0, 0, 0, 0, 0, 0x40, 0x3F};  // 0.75f
    const std::string path = TempPath("extensible.wav");
    Store(path, bytes);
    WavAudio audio;
    std::string error;
    ASSERT_TRUE(ReadWav(path, &audio, &error)) << error;
    EXPECT_EQ(audio.format.coding, WavCoding::kFloat);
    EXPECT_EQ(audio.samples, std::vector<float>{0.75f});
    // The sub-format code is at 44: 12 bytes of RIFF header, 8 of chunk header and 24 of the
    // format body come before it. The error must then name this inner code, not 0xFFFE.
    bytes[44] = 2;  // ADPCM inside the extensible header
    Store(path, bytes);
    EXPECT_FALSE(ReadWav(path, &audio, &error));
    EXPECT_EQ(error, "not PCM: format code 2, Microsoft ADPCM (1 integer PCM, 3 float PCM, 6 A-law and 7 mu-law are "
                     "read)");
}

// WAV files made by hand, chunk by chunk, for what no writer makes.
using ByteList = std::vector<unsigned char>;

// Low byte first, as WAV stores its numbers: Le(8000, 2) gives 0x40, 0x1F. Bytes above the asked
// width are dropped. The width must not pass 4, since shifting a 32-bit value by 32 is undefined.
ByteList Le(uint32_t value, int bytes) {
    ByteList out;
    for (int b = 0; b < bytes; ++b) {
        out.push_back(static_cast<unsigned char>(value >> (8 * b)));
    }
    return out;
}

ByteList Cat(std::initializer_list<ByteList> parts) {
    ByteList out;
    for (const ByteList& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A chunk of `body`, its size `size` (by default the body's), and the pad
// byte after an odd one unless `pad` is false.
ByteList Chunk(const char* id, const ByteList& body, bool pad = true, int64_t size = -1) {
    ByteList out(id, id + 4);
    // size is 64 bits wide so that -1 can stand for the body's own size while 0xFFFFFFFF stays a
    // size a test can claim. The pad byte below goes by the real body, not by the claim.
    out = Cat({out, Le(size < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(size), 4), body});
    if (pad && (body.size() & 1)) {
        out.push_back(0);
    }
    return out;
}

// A plain format chunk's first 16 bytes at 8 kHz.
ByteList FormatBody(uint32_t code, uint32_t channels, uint32_t bits) {
    // Bits are rounded up to whole bytes: 20 bits take 3, so two channels make frames of 6 bytes.
    // With 0 bits, as in the GSM case, the frame size is 0.
    const uint32_t frame = channels * ((bits + 7) / 8);
    return Cat({Le(code, 2), Le(channels, 2), Le(8000, 4), Le(8000 * frame, 4), Le(frame, 2), Le(bits, 2)});
}

// The extensible format chunk's body: `bits` per container, `valid` bits.
ByteList ExtensibleBody(uint32_t channels, uint32_t bits, uint32_t valid, uint32_t code) {
    // The body has 40 bytes: 16 of the plain format, 2 for the extension's size, then the 22 it
    // announces, which are the valid bits, the channel mask, the code and the 12 bytes that
    // complete the sub-format identifier.
    ByteList body = FormatBody(0xFFFE, channels, bits);
    return Cat({body, Le(22, 2), Le(valid, 2), Le(0, 4), Le(code, 4),
                {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}});
}

ByteList Wav(std::initializer_list<ByteList> chunks) {
    // The RIFF size counts what follows it, so the 4 bytes of WAVE are added to the chunks.
    const ByteList body = Cat(chunks);
    return Cat({{'R', 'I', 'F', 'F'}, Le(static_cast<uint32_t>(body.size() + 4), 4), {'W', 'A', 'V', 'E'}, body});
}

struct HandMade {
    const char* what;
    ByteList file;
    std::vector<float> samples;  // as read
    const char* warning;         // "" for none
};

// The file stays at hand.wav after the call, and ReadsTheExtensibleHeadersValidBits opens it there
// again. A failed ASSERT leaves just this helper, so the caller goes on with its next case.
void ExpectRead(const HandMade& c) {
    SCOPED_TRACE(c.what);
    const std::string path = TempPath("hand.wav");
    Store(path, c.file);
    WavAudio audio;
    std::string error;
    std::string warning;
    ASSERT_TRUE(ReadWav(path, &audio, &error, false, &warning)) << error;
    EXPECT_EQ(audio.samples, c.samples);
    EXPECT_EQ(warning, c.warning);
}

// Three frames of 16-bit mono, and as they read.
const ByteList kPcm16 = Cat({Le(0x0100, 2), Le(0x8000, 2), Le(0x7FFF, 2)});
// 0x0100 is 256, 0x8000 is -32768 and 0x7FFF is 32767, each divided by 32768. Both ends of the
// range are there, so a sample read as unsigned would show.
const std::vector<float> kPcm16Read = {256 / 32768.0f, -1.0f, 32767 / 32768.0f};

TEST(WavFile, FindsItsChunksInAnyOrderWithOrWithoutTheirPadBytes) {
    const ByteList format = Chunk("fmt ", FormatBody(1, 1, 16));
    const ByteList data = Chunk("data", kPcm16);
    // An odd format chunk: an extended header with one byte more than its
    // extension of 0 says.
    const ByteList odd_format_body = Cat({FormatBody(1, 1, 16), Le(0, 2), {0x5A}});
    // In the 65-byte case a reader that skipped a pad byte which is not there would see the id
    // 'ataA', since 65 is the letter A: still four letters, but the wrong ones. Its data makes 32
    // frames of 2 bytes with one byte over. In the last case, 100 bytes claimed against 7 held are
    // 50 frames against 3, so 47 are missing.
    const HandMade cases[] = {
        {"an odd LIST chunk and its pad byte", Wav({Chunk("LIST", {'a', 'b', 'c'}), format, data}), kPcm16Read, ""},
        {"an odd LIST chunk without its pad byte", Wav({Chunk("LIST", {'a', 'b', 'c'}, false), format, data}),
         kPcm16Read, ""},
        {"an odd format chunk and its pad byte", Wav({Chunk("fmt ", odd_format_body), data}), kPcm16Read, ""},
        {"an odd format chunk without its pad byte", Wav({Chunk("fmt ", odd_format_body, false), data}), kPcm16Read,
         ""},
        {"an odd chunk without its pad byte before a data chunk whose size reads as text",
         Wav({format, Chunk("LIST", {'a'}, false), Chunk("data", ByteList(0x41, 0) /* 65 bytes */)}),
         std::vector<float>(32, 0.0f),
         "its data ends 1 byte into a frame of 2 bytes: that partial frame is dropped"},
        {"the format after the data", Wav({Chunk("LIST", {'a', 'b'}), data, format}), kPcm16Read, ""},
        {"a data size of 0xFFFFFFFF, read to the end", Wav({format, Chunk("data", kPcm16, true, 0xFFFFFFFF)}),
         kPcm16Read, ""},
        {"a data size of 0 with samples behind it, read to the end", Wav({format, Chunk("data", kPcm16, true, 0)}),
         kPcm16Read,
         "gives its data chunk a size of 0, as a writer leaves it that did not finish: read to the end of the file"},
        {"a data size of 0 with only chunks behind it", Wav({format, Chunk("data", {}), Chunk("LIST", {'a', 'b'})}),
         {}, ""},
        {"a data chunk that ends inside a frame",
         Wav({format, Chunk("data", Cat({kPcm16, {0x11}})), Chunk("LIST", {'a', 'b'})}), kPcm16Read,
         "its data ends 1 byte into a frame of 2 bytes: that partial frame is dropped"},
        {"a data chunk that claims more than the file and ends inside a frame",
         Wav({format, Chunk("data", Cat({kPcm16, {0x11}}), false, 100)}), kPcm16Read,
         "is cut short: its data chunk should hold 100 bytes, the file has 7, 93 bytes (47 frames) less: read to its "
         "end (--strict-input refuses it); its data ends 1 byte into a frame of 2 bytes: that partial frame is "
         "dropped"},
    };
    for (const HandMade& c : cases) {
        ExpectRead(c);
    }
}

TEST(WavFile, StrictInputRefusesWhatIsCutShortOrEndsInsideAFrame) {
    const ByteList format = Chunk("fmt ", FormatBody(1, 1, 16));
    // What ExpectRead meets as a warning is an error under strict reading, in a shorter text that
    // starts with 'cut short'.
    const struct {
        ByteList file;
        const char* error;
    } cases[] = {
        {Wav({format, Chunk("data", Cat({kPcm16, {0x11}}))}),
         "cut short: its data ends 1 byte into a frame of 2 bytes"},
        {Wav({format, Chunk("data", kPcm16, true, 8)}), "cut short: its data chunk should hold 8 bytes, the file has 6"},
    };
    for (const auto& c : cases) {
        const std::string path = TempPath("strict.wav");
        Store(path, c.file);
        WavAudio audio;
        std::string error;
        EXPECT_FALSE(ReadWav(path, &audio, &error, true));
        EXPECT_EQ(error, c.error);
    }
    // What needs no guess is read as it is under --strict-input too.
    const std::string path = TempPath("strict.wav");
    // A size of 0xFFFFFFFF says that the length was not known, so no bytes count as missing and
    // strict reading accepts the file.
    Store(path, Wav({format, Chunk("data", kPcm16, true, 0xFFFFFFFF)}));
    WavAudio audio;
    std::string error;
    ASSERT_TRUE(ReadWav(path, &audio, &error, true)) << error;
    EXPECT_EQ(audio.samples, kPcm16Read);
}

TEST(WavFile, ReadsTheExtensibleHeadersValidBits) {
    const ByteList samples32 = Cat({Le(0x40000000, 4), Le(0x80000000, 4)});
    const std::vector<float> read32 = {0.5f, -1.0f};
    // The valid bits change what the format reports, not how the samples are scaled: with 24 valid
    // bits of 32, 0x40000000 still reads as 0.5. In the 24-bit container 0x7FFFF0 is 8388592 of
    // 8388608, and 0xC00000 is -0.5.
    const struct {
        HandMade file;
        int32_t bits;  // as the format tells them
    } cases[] = {
        // 0: not given, every bit of the container.
        {{"32 bits, 0 valid", Wav({Chunk("fmt ", ExtensibleBody(1, 32, 0, 1)), Chunk("data", samples32)}), read32, ""},
         32},
        {{"32 bits, 32 valid", Wav({Chunk("fmt ", ExtensibleBody(1, 32, 32, 1)), Chunk("data", samples32)}), read32,
          ""},
         32},
        // Fewer: the high bits of the container, read as its value.
        {{"24 valid bits of 32", Wav({Chunk("fmt ", ExtensibleBody(1, 32, 24, 1)), Chunk("data", samples32)}),
          read32, ""},
         24},
        {{"20 valid bits of 24",
          Wav({Chunk("fmt ", ExtensibleBody(1, 24, 20, 1)), Chunk("data", Cat({Le(0x7FFFF0, 3), Le(0xC00000, 3)}))}),
          {8388592 / 8388608.0f, -0.5f}, ""},
         20},
    };
    for (const auto& c : cases) {
        ExpectRead(c.file);
        // ExpectRead does not hand out the format, so the file it left behind is opened once more
        // for its bits. Both places must use the same name.
        WavReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open(TempPath("hand.wav"), &error)) << error;
        EXPECT_EQ(reader.format.bits, c.bits) << c.file.what;
    }
}

TEST(WavFile, RefusesWhatItCannotReadWithItsReasonInText) {
    const ByteList data = Chunk("data", kPcm16);
    // An extensible header whose chunk ends after 24 bytes, though its
    // extension claims 22: what follows is no part of it.
    const ByteList extensible = ExtensibleBody(1, 16, 16, 1);
    // The other 16 bytes go into a LIST chunk right behind it. A reader that took 40 bytes without
    // looking at the chunk's size would use bytes that belong to that next chunk.
    const ByteList short_extensible(extensible.begin(), extensible.begin() + 24);
    // The numbers in the texts follow from the bytes. The chunk with the unreadable id is followed
    // by the data chunk, 8 bytes of header and 6 of samples, hence 14. Frames of 8 bytes for 2
    // channels leave 4 for a sample that needs 3. The altered sub-format keeps code 1 in its first
    // four bytes and has 0x1234 after it, so it shows as 00000001-1234-0000.
    const struct {
        const char* what;
        ByteList file;
        const char* error;
    } cases[] = {
        {"a short extensible header", Wav({Chunk("fmt ", short_extensible), Chunk("LIST", ByteList(extensible.begin() + 24, extensible.end())), data}),
         "not a WAV file: its extensible format chunk is 24 bytes, less than 40"},
        {"more valid bits than the container",
         Wav({Chunk("fmt ", ExtensibleBody(1, 16, 20, 1)), data}),
         "not a WAV file: it gives 20-bit samples in 16-bit containers, too small for them"},
        {"wider containers in a plain header",
         Wav({Chunk("fmt ", Cat({Le(1, 2), Le(2, 2), Le(8000, 4), Le(64000, 4), Le(8, 2), Le(24, 2)})), data}),
         "not read: its frames of 8 bytes give each of its 2 channels 4 bytes, but its 24-bit samples take 3: where "
         "they lie in them is not given"},
        {"a chunk of no text that claims more than the file",
         Wav({Chunk("fmt ", FormatBody(1, 1, 16)), Chunk("\x0b\x89\x16t", {}, true, 941326350), data}),
         "cut short: its chunk of id 0b 89 16 74 (no text) should hold 941326350 bytes, the file has 14"},
        {"another sub-format", Wav({Chunk("fmt ", Cat({ByteList(extensible.begin(), extensible.begin() + 28), Le(0x1234, 4), ByteList(8, 0xEE)})), data}),
         "not PCM: its extensible format names the sub-format {00000001-1234-0000-eeee-eeeeeeeeeeee}, no format code"},
        {"40 bits", Wav({Chunk("fmt ", FormatBody(1, 1, 40)), data}), "40-bit integer PCM is not read (1 to 32 bits are)"},
        {"16-bit float", Wav({Chunk("fmt ", FormatBody(3, 1, 16)), data}),
         "16-bit float PCM is not read (32 and 64 bits are)"},
        {"GSM", Wav({Chunk("fmt ", FormatBody(0x31, 1, 0)), data}),
         "not PCM: format code 49, GSM 6.10 (1 integer PCM, 3 float PCM, 6 A-law and 7 mu-law are read)"},
        {"no format", Wav({data}), "not a WAV file: no format chunk"},
        {"no data", Wav({Chunk("fmt ", FormatBody(1, 1, 16))}), "cut short: no data chunk"},
    };
    for (const auto& c : cases) {
        const std::string path = TempPath("refused.wav");
        Store(path, c.file);
        WavAudio audio;
        std::string error;
        EXPECT_FALSE(ReadWav(path, &audio, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST(WavFile, EveryCorpusFileIsReadWholeOrRefusedInOneLineOfText) {
    size_t files = 0;
    size_t read = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(WAV_CORPUS)) {
        if (entry.path().extension() != ".wav") {
            continue;
        }
        ++files;
        SCOPED_TRACE(entry.path().string());
        WavReader reader;
        std::string error;
        if (!reader.Open(entry.path().string(), &error)) {
            EXPECT_FALSE(error.empty());
            // One line of plain ASCII: the range shuts out line breaks and other control
            // characters. Where char is signed, bytes of 0x80 and up are negative and fail the
            // lower bound.
            EXPECT_TRUE(std::all_of(error.begin(), error.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
                << error;
            continue;
        }
        ++read;
        std::vector<float> block(64 * static_cast<size_t>(reader.format.channels));
        uint64_t frames = 0;
        bool failed = false;
        while (const size_t got = reader.Read(block.data(), 64, &failed)) {
            frames += got;
        }
        EXPECT_FALSE(failed);
        // The frames counted block by block must match the number given on opening, so a reader
        // that stopped early without setting failed would be caught.
        EXPECT_EQ(frames, reader.frames);
    }
    // Exact counts, so an empty directory fails too, and adding a file to the corpus means
    // changing them. 35 read of 49 leaves 14 refused.
    EXPECT_EQ(files, 49u);
    EXPECT_EQ(read, 35u);  // the rest refused, as wav_reading_test.py holds against sox
}

// The value of the 32 bits at `at` of a written file.
uint32_t Word(const std::vector<unsigned char>& bytes, size_t at) {
    // Each byte is widened before its shift, since an unsigned char would otherwise become a
    // signed int, which a shift by 24 can overflow. Four bytes must be there from at onward.
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

TEST(WavFile, WritesAPadByteAfterOddDataAndTheFrameCountOfFloat) {
    std::string error;
    // 24-bit mono, three frames: 9 bytes of data and the pad byte.
    const std::string odd = TempPath("odd.wav");
    ASSERT_TRUE(WriteWav(odd, Ramp(1, 3), WavEncoding{24, false}, true, &error)) << error;
    const std::vector<unsigned char> bytes = Bytes(odd);
    // With 54 bytes in all, the RIFF size is 46: 36 of the header after its first 8, 9 of data and
    // the pad byte.
    ASSERT_EQ(bytes.size(), 44u + 9 + 1);
    EXPECT_EQ(Word(bytes, 40), 9u);                 // the data chunk's size, without the pad
    EXPECT_EQ(Word(bytes, 4), bytes.size() - 8);   // the RIFF size, with it
    EXPECT_EQ(bytes.back(), 0);
    // Float: a fact chunk with the frame count.
    const std::string floats = TempPath("fact.wav");
    ASSERT_TRUE(WriteWav(floats, Ramp(2, 301), WavEncoding{}, true, &error)) << error;
    const std::vector<unsigned char> float_bytes = Bytes(floats);
    // The fact chunk starts at 38, after 12 bytes of RIFF header and a format chunk of 8 and 18
    // bytes. Its size field follows at 42 and the count at 46. The count is in frames, 301, not in
    // the 602 samples.
    ASSERT_EQ(std::string(float_bytes.begin() + 38, float_bytes.begin() + 42), "fact");
    EXPECT_EQ(Word(float_bytes, 42), 4u);
    EXPECT_EQ(Word(float_bytes, 46), 301u);
}

TEST(WavFile, WritesRF64PastTheRiffLimit) {
    const std::string path = TempPath("rf64.wav");
    const WavAudio audio = Ramp(2, 1000);  // 4,000 bytes of 16-bit stereo
    std::string error;
    // With the length given, the writer can choose RF64 at the start; with it unknown, that shows
    // only once the data has passed the limit. Both ways must end in the same layout.
    for (const uint64_t frames : {uint64_t{1000}, kWavFramesUnknown}) {
        SCOPED_TRACE(frames == kWavFramesUnknown ? "length unknown" : "length given");
        // The argument lowers the size at which the writer turns to RF64, so 4,000 bytes of data
        // are enough to cross it.
        WavWriter writer(3000);
        ASSERT_TRUE(writer.Open(path, 2, 48000, WavEncoding{16, false}, frames, true, &error)) << error;
        ASSERT_TRUE(writer.Write(audio.samples.data(), 1000, &error)) << error;
        ASSERT_TRUE(writer.Finish(&error)) << error;
        const std::vector<unsigned char> bytes = Bytes(path);
        // 80 is 12 for the RIFF header, 36 for ds64, 24 for the format chunk and 8 for the data
        // chunk's header. The numbers in ds64 are 64 bits wide, so they lie 8 bytes apart, at 20,
        // 28 and 36. The 32-bit fields they replace hold 0xFFFFFFFF.
        ASSERT_EQ(bytes.size(), 80u + 4000);  // with the ds64 chunk's 36 bytes
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RF64");
        EXPECT_EQ(Word(bytes, 4), 0xFFFFFFFFu);
        EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "ds64");
        EXPECT_EQ(Word(bytes, 20), bytes.size() - 8);  // the RIFF size, low word
        EXPECT_EQ(Word(bytes, 28), 4000u);             // the data size
        EXPECT_EQ(Word(bytes, 36), 1000u);             // the frame count
        EXPECT_EQ(Word(bytes, 76), 0xFFFFFFFFu);       // the data chunk's own size
        WavAudio read;
        ASSERT_TRUE(ReadWav(path, &read, &error)) << error;
        EXPECT_TRUE(read.format.rf64);
        ASSERT_EQ(read.samples.size(), audio.samples.size());
        for (size_t i = 0; i < read.samples.size(); ++i) {
            ASSERT_LE(std::fabs(read.samples[i] - audio.samples[i]), 0.5f / 32768) << "sample " << i;
        }
#ifndef _WIN32
        // sox, the Linux tests' reference, reads it as this reader does.
        const std::string raw = TempPath("rf64.f32");
        // std::system gives 0 when sox succeeded, so sox must be installed. With -t f32 it writes
        // bare floats without a header, which can be compared byte for byte.
        ASSERT_EQ(std::system(("sox '" + path + "' -t f32 '" + raw + "'").c_str()), 0);
        const std::vector<unsigned char> by_sox = Bytes(raw);
        ASSERT_EQ(by_sox.size(), read.samples.size() * sizeof(float));
        EXPECT_EQ(std::memcmp(by_sox.data(), read.samples.data(), by_sox.size()), 0);
#endif
    }
    // Room reserved but not needed: RIFF, the room a JUNK chunk.
    {
        // Under a limit of 30000 the 4,000 bytes fit. The length was not known at the start, so
        // room for ds64 was kept at offset 12, and as a JUNK chunk it is stepped over on reading.
        WavWriter writer(30000);
        ASSERT_TRUE(writer.Open(path, 2, 48000, WavEncoding{16, false}, kWavFramesUnknown, true, &error)) << error;
        ASSERT_TRUE(writer.Write(audio.samples.data(), 1000, &error)) << error;
        ASSERT_TRUE(writer.Finish(&error)) << error;
        const std::vector<unsigned char> bytes = Bytes(path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
        EXPECT_EQ(Word(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "JUNK");
        WavAudio read;
        ASSERT_TRUE(ReadWav(path, &read, &error)) << error;
        EXPECT_EQ(read.Frames(), 1000u);
    }
    // Told a length within the limit, and given more: refused, nothing left.
    {
        std::filesystem::remove(path);
        WavWriter writer(3000);
        // 100 frames are 400 bytes, within 3000, so no room is kept for ds64, and the 4,000 bytes
        // that follow cannot be saved by RF64. The temporary file must be gone right after the
        // failed Write, while the writer still exists.
        ASSERT_TRUE(writer.Open(path, 2, 48000, WavEncoding{16, false}, 100, true, &error)) << error;
        EXPECT_FALSE(writer.Write(audio.samples.data(), 1000, &error));
        EXPECT_EQ(error, "would pass the 4 GiB a RIFF file holds, with no room left for an RF64 header");
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_FALSE(std::filesystem::exists(TemporaryWavName(path)));
    }
}

// Standard input read from a file, or standard output written to one, while
// it lives; a reader that stopped early leaves nothing of its input behind.
class Redirected {
public:
    Redirected(std::FILE* stream, const std::string& path) : m_stream(stream) {
        // Flushed before the switch, so that text already buffered for the old target does not end
        // up in the file.
        std::fflush(stream);
#ifdef _WIN32
        m_saved = _dup(_fileno(stream));
        // Binary mode, or Windows would translate line ends and take a 0x1A byte for the end of
        // the input. The new descriptor can be closed after the copy, as the stream then has its
        // own.
        const int file = stream == stdin ? _open(path.c_str(), _O_RDONLY | _O_BINARY)
                                         : _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0644);
        _dup2(file, _fileno(stream));
        _close(file);
#else
        m_saved = dup(fileno(stream));
        const int file = stream == stdin ? open(path.c_str(), O_RDONLY) : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(file, fileno(stream));
        close(file);
#endif
        // An end-of-file mark left by an earlier case would make the next read stop at once.
        std::clearerr(stream);
    }
    ~Redirected() {
        // Reading on to the end empties the stream's buffer before the original input comes back;
        // bytes left in it would be taken for that input.
        if (m_stream == stdin) {
            while (std::fgetc(stdin) != EOF) {
            }
        }
        // What was written must reach the file before the descriptor is switched back. A test that
        // looks at the file therefore has to let this destructor run first.
        std::fflush(m_stream);
#ifdef _WIN32
        _dup2(m_saved, _fileno(m_stream));
        _close(m_saved);
#else
        dup2(m_saved, fileno(m_stream));
        close(m_saved);
#endif
        std::clearerr(m_stream);
    }
    // A copy would restore and close the same saved descriptor a second time.
    Redirected(const Redirected&) = delete;
    Redirected& operator=(const Redirected&) = delete;

private:
    std::FILE* m_stream;
    int m_saved;
};

// File and stream have separate warnings because their wording differs, such as 'the file has 7'
// against 'standard input ended after 7'. A case fills in stream_warning or stream_error or
// neither, but not both.
struct StreamCase {
    const char* what;
    ByteList file;
    std::vector<float> samples;  // as read from the file and from standard input
    const char* file_warning;    // "" for none
    const char* stream_warning;  // from standard input
    const char* stream_error;    // "" when standard input reads, else its refusal (by Open or by Read under strict)
};

TEST(WavFile, ReadsStandardInputFrontToBackAsItReadsTheFile) {
    const ByteList format = Chunk("fmt ", FormatBody(1, 1, 16));
    const ByteList data = Chunk("data", kPcm16);
    // The last case is where the two ways part: a file can be read again from its data once the
    // format is known, a stream cannot. The size 0x7FFFF000 counts as unknown and gives no
    // warning, unlike the claim of 100 bytes.
    const StreamCase cases[] = {
        {"format and data", Wav({format, data}), kPcm16Read, "", "", ""},
        {"an odd chunk without its pad byte first", Wav({Chunk("LIST", {'a', 'b', 'c'}, false), format, data}),
         kPcm16Read, "", "", ""},
        {"a chunk after the data", Wav({format, data, Chunk("LIST", {'a', 'b'})}), kPcm16Read, "", "", ""},
        {"a data size of 0xFFFFFFFF", Wav({format, Chunk("data", kPcm16, true, 0xFFFFFFFF)}), kPcm16Read, "", "",
         ""},
        {"sox's size for a length it did not know", Wav({format, Chunk("data", kPcm16, true, 0x7FFFF000)}),
         kPcm16Read, "", "", ""},
        {"a data size of 0 with samples behind it", Wav({format, Chunk("data", kPcm16, true, 0)}), kPcm16Read,
         "gives its data chunk a size of 0, as a writer leaves it that did not finish: read to the end of the file",
         "gives its data chunk a size of 0, as a writer leaves it that did not finish: read to its end", ""},
        {"a data size of 0 with a chunk behind it", Wav({format, Chunk("data", {}), Chunk("LIST", {'a', 'b'})}), {},
         "", "", ""},
        {"data that claims more than there is, ending inside a frame",
         Wav({format, Chunk("data", Cat({kPcm16, {0x11}}), false, 100)}), kPcm16Read,
         "is cut short: its data chunk should hold 100 bytes, the file has 7, 93 bytes (47 frames) less: read to its "
         "end (--strict-input refuses it); its data ends 1 byte into a frame of 2 bytes: that partial frame is "
         "dropped",
         "is cut short: its data chunk should hold 100 bytes, standard input ended after 7, 47 frames less; its "
         "data ends 1 byte into a frame of 2 bytes: read to its end (--strict-input refuses it)",
         ""},
        {"the format after the data", Wav({data, format}), kPcm16Read, "", "",
         "not read: its format chunk comes after its data, and standard input cannot go back to the data (read it "
         "from a file)"},
    };
    const std::string path = TempPath("stream.wav");
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.what);
        Store(path, c.file);
        WavAudio from_file;
        std::string error;
        std::string warning;
        ASSERT_TRUE(ReadWav(path, &from_file, &error, false, &warning)) << error;
        EXPECT_EQ(from_file.samples, c.samples);
        EXPECT_EQ(warning, c.file_warning);
        WavAudio from_stream;
        bool read = false;
        {
            // Lives just for this read: its end gives standard input back before the file is
            // stored anew for the next case. The two texts are cleared because they still hold the
            // results of reading the file.
            const Redirected input(stdin, path);
            error.clear();
            warning.clear();
            read = ReadWav(kWavStandardStream, &from_stream, &error, false, &warning);
        }
        EXPECT_EQ(read, *c.stream_error == '\0') << error;
        EXPECT_EQ(read ? warning : error, read ? c.stream_warning : c.stream_error);
        if (read) {
            EXPECT_EQ(from_stream.samples, c.samples);
        }
    }
    // Under strict, a stream short of its data fails when it ends, with why.
    Store(path, Wav({format, Chunk("data", kPcm16, true, 100)}));
    // 100 claimed bytes are 50 frames and the 6 held are 3, so 47 are missing. Standard input
    // stays redirected to the end of the test, which is why this case comes last.
    const Redirected input(stdin, path);
    WavAudio audio;
    std::string error;
    EXPECT_FALSE(ReadWav(kWavStandardStream, &audio, &error, true));
    EXPECT_EQ(error, "cut short: its data chunk should hold 100 bytes, standard input ended after 6, 47 frames less");
}

TEST(WavFile, WritesStandardOutputWithItsSizesUpFront) {
    const std::string file = TempPath("to_file.wav");
    const std::string stream = TempPath("to_stream.wav");
    std::string error;
    const struct {
        const char* what;
        WavAudio audio;
        WavEncoding encoding;
    } cases[] = {
        {"16-bit stereo", Ramp(2, 301), WavEncoding{16, false}},
        {"24-bit mono, odd data and its pad byte", Ramp(1, 3), WavEncoding{24, false}},
        {"float, with its fact chunk", Ramp(3, 100), WavEncoding{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteWav(file, c.audio, c.encoding, true, &error)) << error;
        {
            // In a block of its own, so that the output is flushed and standard output is back
            // before the bytes are compared.
            const Redirected output(stdout, stream);
            ASSERT_TRUE(WriteWav(kWavStandardStream, c.audio, c.encoding, true, &error)) << error;
        }
        EXPECT_EQ(Bytes(stream), Bytes(file));  // the length known: the very header the file gets
        // Not known: sox's sizes for that, read to the end without a warning.
        {
            const Redirected output(stdout, stream);
            WavWriter writer;
            ASSERT_TRUE(writer.Open(kWavStandardStream, c.audio.format.channels, 48000, c.encoding,
                                    kWavFramesUnknown, false, &error));
            ASSERT_TRUE(writer.Write(c.audio.samples.data(), c.audio.Frames(), &error));
            ASSERT_TRUE(writer.Finish(&error));
        }
        const std::vector<unsigned char> bytes = Bytes(stream);
        // Counts back from the end: the data, a pad byte if its size is odd, and the 4 bytes of
        // the size field. For three 24-bit mono samples that is 54 - 9 - 1 - 4 = 40. Counting this
        // way also fits float's longer header with its fact chunk.
        const size_t data_size_at = bytes.size() - c.audio.samples.size() * (c.encoding.bits / 8) -
                                    (c.audio.samples.size() * (c.encoding.bits / 8) & 1) - 4;
        EXPECT_EQ(Word(bytes, data_size_at), 0x7FFFF000u);
        // The RIFF size is the placeholder plus the header bytes after the first 8: with the data
        // size at 40 the header is 44 bytes long, and 36 are added.
        EXPECT_EQ(Word(bytes, 4), 0x7FFFF000u + data_size_at - 4);
        WavAudio read;
        std::string warning;
        ASSERT_TRUE(ReadWav(stream, &read, &error, true, &warning)) << error;
        EXPECT_EQ(warning, "");
        WavAudio expected;
        ASSERT_TRUE(ReadWav(file, &expected, &error)) << error;
        EXPECT_EQ(read.samples, expected.samples);
#ifndef _WIN32
        const std::string messages = TempPath("sox_messages.txt");
        // sox's messages go into a file that must stay empty, so a mere warning about the sizes
        // fails the test even when sox exits with 0.
        ASSERT_EQ(std::system(("sox '" + stream + "' -t f32 /dev/null 2>'" + messages + "'").c_str()), 0);
        const std::vector<unsigned char> said = Bytes(messages);
        EXPECT_TRUE(said.empty()) << std::string(said.begin(), said.end());
#endif
    }
    // Past the RIFF limit with the length known: RF64 from the start.
    const WavAudio audio = Ramp(2, 1000);
    {
        const Redirected output(stdout, stream);
        // 4,000 bytes against a limit of 3000, with the length known. A stream cannot go back to
        // change its header, so RF64 must be chosen before the first sample is written, and the
        // bytes must equal the file's.
        WavWriter writer(3000);
        ASSERT_TRUE(writer.Open(kWavStandardStream, 2, 48000, WavEncoding{16, false}, 1000, false, &error));
        ASSERT_TRUE(writer.Write(audio.samples.data(), 1000, &error));
        ASSERT_TRUE(writer.Finish(&error));
    }
    {
        WavWriter writer(3000);
        ASSERT_TRUE(writer.Open(file, 2, 48000, WavEncoding{16, false}, 1000, true, &error));
        ASSERT_TRUE(writer.Write(audio.samples.data(), 1000, &error));
        ASSERT_TRUE(writer.Finish(&error));
    }
    const std::vector<unsigned char> rf64 = Bytes(stream);
    EXPECT_EQ(rf64, Bytes(file));
    EXPECT_EQ(std::string(rf64.begin(), rf64.begin() + 4), "RF64");
}

// sox's conversion of a float to the integer it writes, for the cases sox
// cannot be run: times 2^31 and toward zero into its 32-bit sample, clipped
// (as sox 14.4 reads a float file), then its SOX_SAMPLE_TO_SIGNED for fewer
// bits: the nearest step, halves up, clipped at the top.
int32_t SoxWrites(float sample, int bits) {
    const double scaled = static_cast<double>(sample) * 2147483648.0;
    // Clipped as a double before the cast, since casting a value outside the target's range is
    // undefined; infinities are caught in the same way.
    const int64_t value = scaled >= 2147483647.0 ? INT32_MAX : scaled <= -2147483648.0 ? INT32_MIN
                                                                                        : static_cast<int64_t>(scaled);
    if (bits == 32) {
        return static_cast<int32_t>(value);
    }
    // Half of a target step in 32-bit units: 32768 for 16 bits. Where adding it would pass
    // INT32_MAX, the top value is returned instead, 32767 for 16 bits.
    const int64_t half = int64_t{1} << (31 - bits);
    if (value > INT32_MAX - half) {
        return (1 << (bits - 1)) - 1;
    }
    // Done unsigned, so that a negative value wraps. For -0.75 of a 16-bit step, -49152 + 32768 is
    // -16384, whose upper 16 bits are 0xFFFF, and the shifts below extend the sign to give -1.
    // Exactly half a step gives 1, and minus half a step gives 0.
    const uint32_t cut = (static_cast<uint32_t>(value) + static_cast<uint32_t>(half)) >> (32 - bits);
    return static_cast<int32_t>(cut << (32 - bits)) >> (32 - bits);  // the int16_t or 24-bit cast of its macro
}

// Floats where rounding is decided: halves of each step and their
// neighbours, halves of 32-bit steps among tiny values, the edges of the
// range, infinities; and random ones of every size.
std::vector<float> RoundingCases() {
    std::vector<float> cases;
    for (const int bits : {16, 24, 32}) {
        // One step of the target: 2 to the power of -15 for 16 bits. The loop takes 13 halves,
        // from -5.5 to 6.5 steps, each with the next float on either side.
        const float step = std::ldexp(1.0f, 1 - bits);
        for (int k = -6; k <= 6; ++k) {
            const float half = (static_cast<float>(k) + 0.5f) * step;
            cases.insert(cases.end(), {half, std::nextafter(half, 2.0f), std::nextafter(half, -2.0f)});
        }
        // Just beside a half step, among the tiny values whose 2^31 multiples
        // have fractions: sox cuts those toward zero before it rounds.
        const float half = std::ldexp(1.0f, -bits);
        for (const float beside : {std::nextafter(half, 0.0f), std::nextafter(half, 1.0f)}) {
            cases.insert(cases.end(), {beside, -beside, 3 * beside, -3 * beside});
        }
        // 2.5, -2.5 and 0.75 of a 32-bit step. Cutting toward zero gives 2, -2 and 0, where
        // rounding to the nearest would give 1 for the last.
        cases.insert(cases.end(), {std::ldexp(2.5f, -31), std::ldexp(-2.5f, -31), std::ldexp(0.75f, -31)});
    }
    for (float v : {1.0f, 0.99999994f, -1.0f, -1.0000001f, 1.5f, -2.0f, 0.0f, -0.0f,
                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
        cases.push_back(v);
    }
    // A fixed seed and a simple generator, so each run has the same floats and a failing sample
    // can be found again by its number.
    uint32_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float mantissa = static_cast<float>(seed >> 8) / 16777216.0f;
        seed = seed * 1664525u + 1013904223u;
        // The magnitudes spread over 40 powers of two, and the factor 1.2 can carry the largest
        // past 1, where they clip. The top bit of the seed gives the sign.
        cases.push_back(std::ldexp(mantissa, -static_cast<int>(seed % 40)) * ((seed >> 31) ? -1.2f : 1.2f));
    }
    return cases;
}

TEST(WavFile, ConvertsFloatsToIntegersAsSoxDoes) {
    WavAudio audio;
    audio.format.channels = 1;
    audio.format.sample_rate = 48000;
    audio.samples = RoundingCases();
    const std::string floats = TempPath("rounding_float.wav");
    std::string error;
    ASSERT_TRUE(WriteWav(floats, audio, WavEncoding{}, true, &error)) << error;
    for (const int bits : {16, 24, 32}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::string ours = TempPath("rounding_ours.wav");
        ASSERT_TRUE(WriteWav(ours, audio, WavEncoding{bits, false}, true, &error)) << error;
        const std::vector<unsigned char> bytes = Bytes(ours);
        const size_t width = static_cast<size_t>(bits / 8);
        const size_t data = 44;
        ASSERT_EQ(bytes.size(), data + audio.samples.size() * width + (audio.samples.size() * width & 1));
        for (size_t i = 0; i < audio.samples.size(); ++i) {
            uint32_t word = 0;
            for (size_t b = 0; b < width; ++b) {
                word |= static_cast<uint32_t>(bytes[data + i * width + b]) << (8 * b);
            }
            // Moves the sample's sign bit up to bit 31 and back, which fills the bits above it:
            // 0xFFFF in 16 bits becomes -1.
            const int32_t value = static_cast<int32_t>(word << (32 - bits)) >> (32 - bits);
            ASSERT_EQ(value, SoxWrites(audio.samples[i], bits)) << "sample " << i << ": " << audio.samples[i];
        }
#ifndef _WIN32
        // And sox itself, from the float file.
        const std::string theirs = TempPath("rounding_sox.wav");
        // -D switches off sox's dither, whose noise would make a sample-by-sample comparison fail.
        ASSERT_EQ(std::system(("sox -D '" + floats + "' -b " + std::to_string(bits) + " -e signed '" + theirs +
                                "' 2>/dev/null")
                                  .c_str()),
                  0);
        WavAudio by_sox;
        WavAudio by_us;
        ASSERT_TRUE(ReadWav(theirs, &by_sox, &error)) << error;
        ASSERT_TRUE(ReadWav(ours, &by_us, &error)) << error;
        ASSERT_EQ(by_sox.samples.size(), by_us.samples.size());
        for (size_t i = 0; i < by_us.samples.size(); ++i) {
            ASSERT_EQ(by_us.samples[i], by_sox.samples[i]) << "sample " << i << ": " << audio.samples[i];
        }
#endif
    }
}

TEST(Automation, ReadsPositionsInSamplesSecondsAndPercent) {
    std::vector<PinAutomation> automation;
    std::string error;
    // With a rate of 44100 and a length of 20000, 0.25s is sample 11025 and 50% is 10000.
    // Keyframes come out by position, not in the order of the text. A plain value becomes a single
    // keyframe, and true becomes the text 1.
    ASSERT_TRUE(ParseAutomation(R"({"Gain": {"50%": 0, "4410": 0.5, "0.25s": 1}, "Mode": "fast", "On": true})",
                                44100, 20000, &automation, &error))
        << error;
    ASSERT_EQ(automation.size(), 3u);
    const PinAutomation& gain = automation[0];
    ASSERT_EQ(gain.keyframes.size(), 3u);
    EXPECT_EQ(gain.keyframes[0].position, 4410u);
    EXPECT_EQ(gain.keyframes[1].position, 10000u);
    EXPECT_EQ(gain.keyframes[2].position, 11025u);
    EXPECT_EQ(automation[1].keyframes[0].text, "fast");
    EXPECT_EQ(automation[2].keyframes[0].text, "1");
}

TEST(Automation, RejectsWhatIsNoAutomation) {
    // Positions that look almost right are refused whole: 1.5 is no whole sample, -1 is negative,
    // and 2ms leaves '2m' in front of the s. The error repeats the position as it was written.
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {"{\"Gain\": 1", "is no JSON"},
        {"[1]", "holds no JSON object of pin names"},
        {"{\"Gain\": {}}", "pin 'Gain': no keyframes"},
        {"{\"Gain\": null}", "pin 'Gain' is given no number, text, true/false or object of keyframes"},
        {"{\"Gain\": {\"1.5\": 1}}", "pin 'Gain': keyframe position '1.5' is no sample count ('4410'), seconds "
                                     "('0.25s') or percent ('50%')"},
        {"{\"Gain\": {\"-1\": 1}}", "pin 'Gain': keyframe position '-1' is no sample count ('4410'), seconds "
                                    "('0.25s') or percent ('50%')"},
        {"{\"Gain\": {\"2ms\": 1}}", "pin 'Gain': keyframe position '2ms' is no sample count ('4410'), seconds "
                                     "('0.25s') or percent ('50%')"},
        {"{\"Gain\": {\"0\": [1]}}", "pin 'Gain': the keyframe at '0' holds no number, text or true/false"},
    };
    for (const auto& c : cases) {
        std::vector<PinAutomation> automation;
        std::string error;
        EXPECT_FALSE(ParseAutomation(c.json, 44100, 1000, &automation, &error)) << c.json;
        EXPECT_EQ(error, c.error) << c.json;
    }
}

// Takes the automation by value, so setting interpolate does not touch the caller's. The player is
// asked block by block, in order and without gaps, and the changes gather in one list. The last
// block keeps its full length: 400 frames in blocks of 64 are seven calls, the last from 384 to
// 448.
std::vector<Change> Play(PinAutomation automation, bool interpolate, uint64_t block, uint64_t frames) {
    automation.interpolate = interpolate;
    AutomationPlayer player(automation);
    std::vector<Change> changes;
    for (uint64_t start = 0; start < frames; start += block) {
        player.Block(start, block, &changes);
    }
    return changes;
}

TEST(Automation, InterpolatesFloatsAtBlockStartsAndKeyframes) {
    std::vector<PinAutomation> automation;
    std::string error;
    ASSERT_TRUE(ParseAutomation(R"({"Gain": {"100": 0, "200": 1, "250": 0.25}})", 44100, 400, &automation, &error));
    std::vector<std::pair<uint64_t, std::string>> got;
    // 128 is 28 hundredths of the way from 100 to 200, and 192 is 92. Nothing is sent at 64, where
    // the value is still 0. No block starts between 200 and 250, so no value of that slope
    // appears.
    for (const Change& change : Play(automation[0], true, 64, 400)) {
        got.emplace_back(change.position, change.text);
    }
    // Held before the first keyframe, interpolated at 128 and 192, each
    // keyframe sent at its own sample, held after the last.
    const std::vector<std::pair<uint64_t, std::string>> expected = {
        {0, "0"}, {128, "0.28"}, {192, "0.92"}, {200, "1"}, {250, "0.25"}};
    EXPECT_EQ(got, expected);
}

TEST(Automation, StepsOtherTypesAtTheirKeyframes) {
    std::vector<PinAutomation> automation;
    std::string error;
    // 70 and 75 lie in the same block, from 64 to 128, and each must arrive at its own sample. The
    // keyframe at 300 repeats the value 3, so it is not sent.
    ASSERT_TRUE(ParseAutomation(R"({"Mode": {"0": 1, "70": 2, "75": 3, "300": 3}})", 44100, 400, &automation, &error));
    std::vector<std::pair<uint64_t, std::string>> got;
    for (const Change& change : Play(automation[0], false, 64, 400)) {
        got.emplace_back(change.position, change.text);
    }
    const std::vector<std::pair<uint64_t, std::string>> expected = {{0, "1"}, {70, "2"}, {75, "3"}};
    EXPECT_EQ(got, expected);
}

TEST(Values, ReadEveryNumberByOneSetOfRules) {
    const struct {
        const char* text;
        bool real;   // read as a real number
        bool whole;  // read as a whole number (of 32 bits)
        double value;
    } cases[] = {
        {"0", true, true, 0},          {"-5", true, true, -5},       {"+7", true, true, 7},
        {"007", true, true, 7},        {"2147483647", true, true, 2147483647.0},
        {"2147483648", true, false, 2147483648.0},
        {"1.5", true, false, 1.5},     {"-0.25", true, false, -0.25}, {".5", true, false, 0.5},
        {"5.", true, false, 5},        {"1e3", true, false, 1000},    {"2.5E-2", true, false, 0.025},
        {"+1e+2", true, false, 100},   {"0.1", true, false, 0.1},
        // Nothing around the number, decimal only, finite.
        {"", false, false, 0},         {" 1", false, false, 0},      {"1 ", false, false, 0},
        {"1\t", false, false, 0},      {"0x10", false, false, 0},    {"0x1p3", false, false, 0},
        {"inf", false, false, 0},      {"-infinity", false, false, 0}, {"nan", false, false, 0},
        {"1e", false, false, 0},       {"e3", false, false, 0},      {".", false, false, 0},
        {"+", false, false, 0},        {"-", false, false, 0},       {"1,5", false, false, 0},
        {"1.2.3", false, false, 0},    {"++1", false, false, 0},     {"+-1", false, false, 0},
        {"1d4", false, false, 0},      {"1e999", false, false, 0},   {"1_000", false, false, 0},
    };
    // 1e3 and 5. are read as real numbers but not as whole ones, though their values are whole:
    // the spelling decides. 2147483648 is one above INT32_MAX, so as a whole number it fails for
    // its range.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        double real = -1;
        EXPECT_EQ(ReadReal(c.text, &real), c.real);
        if (c.real) {
            EXPECT_EQ(real, c.value);
        }
        long long whole = -1;
        EXPECT_EQ(ReadWhole(c.text, INT32_MIN, INT32_MAX, &whole), c.whole);
        if (c.whole) {
            EXPECT_EQ(static_cast<double>(whole), c.value);
        }
    }
}

TEST(Values, ReadSamplesSecondsAndPercentToTheNearestSample) {
    const struct {
        const char* text;
        double rate;
        uint64_t percent_of;
        bool read;
        uint64_t samples;
    } cases[] = {
        {"4410", 44100, kNoLength, true, 4410},
        {"0.1s", 44100, kNoLength, true, 4410},
        {"0.25s", 1002, kNoLength, true, 251},      // 250.5: halves up
        {"0.2495s", 1002, kNoLength, true, 250},    // 249.999
        {"0.0007s", 10000, kNoLength, true, 7},     // 7.000000000000001 or 6.99..., either way 7
        {"0.00013s", 44100, kNoLength, true, 6},    // 5.733
        {"1e-1s", 44100, kNoLength, true, 4410},
        {"50%", 44100, 1001, true, 501},            // 500.5
        {"33.3%", 44100, 1000, true, 333},
        {"100%", 44100, 1000, true, 1000},
        {"50%", 44100, kNoLength, false, 0},        // no length to take it of
        {"1.5", 44100, kNoLength, false, 0},        // samples are whole
        {"-1", 44100, kNoLength, false, 0},
        {"-0s", 44100, kNoLength, false, 0},
        {"-1s", 44100, kNoLength, false, 0},
        {"2ms", 44100, kNoLength, false, 0},
        {" 1s", 44100, kNoLength, false, 0},
        {"1s ", 44100, kNoLength, false, 0},
        {"0x10", 44100, kNoLength, false, 0},
        {"s", 44100, kNoLength, false, 0},
        {"%", 44100, 1000, false, 0},
        {"1e30s", 44100, kNoLength, false, 0},
    };
    // A text that ends in s is multiplied by the rate, one that ends in % is taken of percent_of,
    // and a bare number is a sample count. -0s is refused for its sign although its value is zero,
    // and 1e30s because the count would not fit 64 bits.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' at " + std::to_string(c.rate));
        uint64_t samples = 0;
        EXPECT_EQ(ReadSamples(c.text, c.rate, c.percent_of, &samples), c.read);
        if (c.read) {
            EXPECT_EQ(samples, c.samples);
        }
    }
}

TEST(Automation, RefusesTwoKeyframesOnOneSampleNamingBoth) {
    // Clashes are judged after rounding: at a rate of 1000, 0.5004s is 500.4 and falls on 500. The
    // message names the two in the order of their text, '0.5s' before '500', though the input has
    // them the other way round. A position or a pin given twice has a message of its own.
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"Gain": {"0": 0, "500": 1, "0.5s": 0}})", "pin 'Gain': keyframes '0.5s' and '500' both fall on sample 500"},
        {R"({"Gain": {"50%": 1, "2000": 2}})", "pin 'Gain': keyframes '2000' and '50%' both fall on sample 2000"},
        {R"({"Gain": {"0.5004s": 1, "0.5s": 2}})", "pin 'Gain': keyframes '0.5004s' and '0.5s' both fall on sample 500"},
        {R"({"Gain": {"0": 0, "0": 1}})", "pin 'Gain': keyframe position '0' is given twice"},
        {R"({"Gain": 1, "Mode": 2, "Gain": {"0": 1}})", "names pin 'Gain' twice"},
    };
    for (const auto& c : cases) {
        std::vector<PinAutomation> automation;
        std::string error;
        EXPECT_FALSE(ParseAutomation(c.json, 1000, 4000, &automation, &error)) << c.json;
        EXPECT_EQ(error, c.error) << c.json;
    }
    // Keyframes one sample apart are two.
    std::vector<PinAutomation> automation;
    std::string error;
    EXPECT_TRUE(ParseAutomation(R"({"Gain": {"0.5s": 0, "501": 1}})", 1000, 4000, &automation, &error)) << error;
    // A percent needs a length: standard input of no given length has none.
    EXPECT_FALSE(ParseAutomation(R"({"Gain": {"50%": 1}})", 1000, kNoLength, &automation, &error));
    EXPECT_EQ(error, "pin 'Gain': keyframe position '50%' is no sample count or seconds: a percent needs the input's "
                     "length, which standard input does not give");
}

TEST(Automation, PositionsInSecondsAndPercentRoundToTheNearestSample) {
    std::vector<PinAutomation> automation;
    std::string error;
    ASSERT_TRUE(ParseAutomation(R"({"Gain": {"0.25s": 1, "50.05%": 0, "0.0004s": 0.5}})", 1002, 1001, &automation,
                                &error))
        << error;
    ASSERT_EQ(automation[0].keyframes.size(), 3u);
    EXPECT_EQ(automation[0].keyframes[0].position, 0u);    // 0.4008
    EXPECT_EQ(automation[0].keyframes[1].position, 251u);  // 250.5
    EXPECT_EQ(automation[0].keyframes[2].position, 501u);  // 501.0005
}

TEST(Automation, SendsValuesAsTheFloatsTheyAre) {
    // A keyframe's value as the file gives it, to the last digit of a double;
    // an interpolated one as the nearest float, read back as that float.
    std::vector<PinAutomation> automation;
    std::string error;
    ASSERT_TRUE(ParseAutomation(R"({"Gain": {"0": 0.123456789012345, "3": 1, "6": 1.0000001, "9": 3.14159265}})", 1000,
                                10, &automation, &error))
        << error;
    double value = 0;
    ASSERT_TRUE(ReadReal(automation[0].keyframes[0].text, &value)) << automation[0].keyframes[0].text;
    EXPECT_EQ(value, 0.123456789012345);
    ASSERT_TRUE(ReadReal(automation[0].keyframes[2].text, &value));
    EXPECT_EQ(value, 1.0000001);
    // Blocks of one frame make each sample a block start, so an interpolated value can be sent at
    // each of the 10.
    const std::vector<Change> changes = Play(automation[0], true, 1, 10);
    // At sample 4 the line from 1 to 1.0000001 stands at about 1.00000003, whose nearest float is
    // 1 again, so nothing is sent there.
    ASSERT_GE(changes.size(), 7u);  // a value the float of the last one is not sent again
    for (const Change& change : changes) {
        SCOPED_TRACE("sample " + std::to_string(change.position) + ": " + change.text);
        const auto& keys = automation[0].keyframes;
        size_t k = 0;
        // Finds the last keyframe at or before the change; k stays on the final keyframe for
        // changes from there on.
        while (k + 1 < keys.size() && keys[k + 1].position <= change.position) {
            ++k;
        }
        // The expected value is worked out in double and made a float once, at the comparison. For
        // sample 1, 0.1234568 + 0.8765432 * 1 / 3 is about 0.4156. From the final keyframe on, its
        // value is held.
        const double exact = k + 1 < keys.size()
                                 ? keys[k].number + (keys[k + 1].number - keys[k].number) *
                                                        static_cast<double>(change.position - keys[k].position) /
                                                        static_cast<double>(keys[k + 1].position - keys[k].position)
                                 : keys[k].number;
        ASSERT_TRUE(ReadReal(change.text, &value));
        EXPECT_EQ(static_cast<float>(value), static_cast<float>(exact));
    }
}

}  // namespace
