// The player's portable units, WAV files and automation, on both targets
// (with the sanitizers on Linux). sox holds the files against its own reading
// in host_verbs_test.py; these cases are the ones sox cannot make: every
// truncation, odd chunks, the extensible float header, rounding and clipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "Automation.h"
#include "WavFile.h"

using namespace player;

namespace {

// A whole file at once, through the reader and writer.
struct WavAudio {
    WavFormat format;
    std::vector<float> samples;  // frames x channels, interleaved

    size_t Frames() const {
        return format.channels > 0 ? samples.size() / static_cast<size_t>(format.channels) : 0;
    }
};

bool ReadWav(const std::string& path, WavAudio* audio, std::string* error) {
    WavReader reader;
    if (!reader.Open(path, error)) {
        return false;
    }
    audio->format = reader.format;
    audio->samples.resize(static_cast<size_t>(reader.frames) * static_cast<size_t>(reader.format.channels));
    bool failed = false;
    if (reader.Read(audio->samples.data(), static_cast<size_t>(reader.frames), &failed) != reader.frames &&
        reader.frames != 0) {
        *error = "cannot be read: it ends before its data";
        return false;
    }
    return true;
}

bool WriteWav(const std::string& path, const WavAudio& audio, WavEncoding encoding, bool overwrite,
              std::string* error) {
    WavWriter writer;
    return writer.Open(path, audio.format.channels, audio.format.sample_rate, encoding, overwrite, error) &&
           writer.Write(audio.samples.data(), audio.Frames(), error) && writer.Finish(error);
}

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

WavAudio Ramp(int32_t channels, size_t frames) {
    WavAudio audio;
    audio.format.channels = channels;
    audio.format.sample_rate = 48000;
    for (size_t i = 0; i < frames * static_cast<size_t>(channels); ++i) {
        audio.samples.push_back(static_cast<float>(std::sin(0.01 * static_cast<double>(i)) * 0.9));
    }
    return audio;
}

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
            EXPECT_EQ(read.format.is_float, encoding.is_float);
            ASSERT_EQ(read.samples.size(), written.samples.size());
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
        ASSERT_TRUE(writer.Open(path, 3, 48000, WavEncoding{24, false}, true, &error)) << error;
        for (size_t frame = 0; frame < 100; frame += 7) {
            ASSERT_TRUE(writer.Write(whole.samples.data() + frame * 3, std::min<size_t>(7, 100 - frame), &error));
        }
        EXPECT_FALSE(std::filesystem::exists(path));  // not before Finish
        ASSERT_TRUE(writer.Finish(&error)) << error;
    }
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
        WavWriter writer;
        ASSERT_TRUE(writer.Open(path, 1, 48000, WavEncoding{}, false, &error)) << error;
        const float samples[4] = {};
        ASSERT_TRUE(writer.Write(samples, 4, &error));
        EXPECT_TRUE(std::filesystem::exists(TemporaryWavName(path)));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(TemporaryWavName(path)));
}

TEST(WavFile, EveryTruncationIsAnErrorNeverACrash) {
    const std::string path = TempPath("whole.wav");
    std::string error;
    ASSERT_TRUE(WriteWav(path, Ramp(2, 20), WavEncoding{24, false}, true, &error)) << error;
    const std::vector<unsigned char> whole = Bytes(path);
    const std::string cut = TempPath("cut.wav");
    for (size_t length = 0; length < whole.size(); ++length) {
        Store(cut, std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        WavAudio audio;
        error.clear();
        EXPECT_FALSE(ReadWav(cut, &audio, &error)) << "cut at " << length;
        EXPECT_TRUE(error.rfind("cut short", 0) == 0 || error.rfind("not a WAV file", 0) == 0)
            << "cut at " << length << ": " << error;
    }
}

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
    EXPECT_TRUE(audio.format.is_float);
    EXPECT_EQ(audio.samples, std::vector<float>{0.75f});
    bytes[44] = 2;  // ADPCM inside the extensible header
    Store(path, bytes);
    EXPECT_FALSE(ReadWav(path, &audio, &error));
    EXPECT_EQ(error, "not PCM: format code 2 (1 integer PCM and 3 float PCM are read)");
}

TEST(Automation, ReadsPositionsInSamplesSecondsAndPercent) {
    std::vector<PinAutomation> automation;
    std::string error;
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
    ASSERT_TRUE(ParseAutomation(R"({"Mode": {"0": 1, "70": 2, "75": 3, "300": 3}})", 44100, 400, &automation, &error));
    std::vector<std::pair<uint64_t, std::string>> got;
    for (const Change& change : Play(automation[0], false, 64, 400)) {
        got.emplace_back(change.position, change.text);
    }
    const std::vector<std::pair<uint64_t, std::string>> expected = {{0, "1"}, {70, "2"}, {75, "3"}};
    EXPECT_EQ(got, expected);
}

}  // namespace
