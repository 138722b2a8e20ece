// `lumo_host process LIBRARY --input IN.wav ... --output OUT.wav ...`: runs
// input files through one module block by block and writes its stream
// outputs, one channel each, to a WAV file; without inputs it renders a
// module that has no stream inputs (a generator) for --duration at
// --sample-rate. Every channel of the inputs, in order, feeds the next
// stream input pin of the table; the first file's sample rate is the host's.
// "-" reads standard input or writes standard output. Values come from --set
// (at the first sample) and from an automation file, each change stamped
// with the sample it is due at.
#include <windows.h>

#include <CLI/CLI.hpp>

#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <io.h>
#include <memory>
#include <sstream>

#include "Automation.h"
#include "CrashGuard.h"
#include "HostedModule.h"
#include "Values.h"
#include "Verbs.h"
#include "WavFile.h"

namespace player {
using namespace hostlib;

namespace {

// Filled by ProcessVerb and then only read by Process. The duration and the values stay text,
// because turning them into numbers needs the sample rate or the pin's type, which come from the
// files and the module.
struct ProcessOptions {
    std::string library;
    // The order counts: the channels of the first file go to the first stream inputs, those of the
    // second to the ones after.
    std::vector<std::string> inputs;
    std::string output;
    int32_t module = 0;
    std::vector<std::string> sets;
    std::string automation;
    int32_t block_size = 64;
    std::string bit_depth = "float";
    std::string duration;     // "": as long as the inputs
    int32_t sample_rate = 0;  // 0: not given
    bool overwrite = false;
    bool quiet = false;
    bool progress = false;
    bool per_channel = false;
    bool strict_input = false;
};

constexpr int32_t kRenderSampleRate = 44100;  // a render without inputs, unless --sample-rate says otherwise

// Blocks done (of all, when the length is known), and the speed as a
// multiple of real time: redrawn on one line of standard error.
class Progress {
public:
    // `shown`: on a terminal, drawn once the run takes a quarter of a second;
    // `forced`: drawn from the first update on, and the last always. `blocks`
    // 0: not known.
    Progress(bool shown, bool forced, uint64_t blocks, double seconds_per_block)
        : m_shown(shown || forced), m_forced(forced), m_blocks(blocks), m_seconds_per_block(seconds_per_block),
          m_start(std::chrono::steady_clock::now()), m_next(m_start + std::chrono::milliseconds(250)) {}

    // Held back twice: the clock is read on every 64th block only, and a line is drawn at most
    // every 250 ms. The last update passes both limits, so the final count is right even when it
    // is no multiple of 64.
    void Update(uint64_t done, bool last) {
        if (!m_shown || (done % 64 != 0 && !last)) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        // The last update is drawn when a line stands already or drawing is forced, so a run
        // shorter than 250 ms leaves a terminal clean. The others wait for their time, except the
        // first one of a forced line.
        if (last ? !(m_drawn || m_forced) : (now < m_next && !(m_forced && !m_drawn))) {
            return;
        }
        m_next = now + std::chrono::milliseconds(250);
        const double elapsed = std::chrono::duration<double>(now - m_start).count();
        // Seconds of sound made per second passed: 1000 blocks of 64 samples at 44100 Hz are 1.45
        // s, and in 0.1 s of work that shows as 15x. A clock that has not moved yet gives 0
        // instead of a division by zero.
        const double speed = elapsed > 0.0 ? static_cast<double>(done) * m_seconds_per_block / elapsed : 0.0;
        if (m_blocks != 0) {
            // The carriage return without a line feed puts the next drawing over this one; End
            // adds the line feed.
            std::fprintf(stderr, "\rblock %llu of %llu (%3.0f%%), %.0fx real time",
                         static_cast<unsigned long long>(done), static_cast<unsigned long long>(m_blocks),
                         100.0 * static_cast<double>(done) / static_cast<double>(m_blocks), speed);
        } else {
            std::fprintf(stderr, "\rblock %llu, %.0fx real time", static_cast<unsigned long long>(done), speed);
        }
        m_drawn = true;
    }
    // Without a drawn line there is nothing to end, so a quiet run gets no empty line.
    void End() {
        if (m_drawn) {
            std::fprintf(stderr, "\n");
        }
    }

private:
    bool m_shown;
    bool m_forced;
    uint64_t m_blocks;
    double m_seconds_per_block;
    std::chrono::steady_clock::time_point m_start;
    // Must stay declared after m_start: members are initialised in the order of declaration, and
    // this one is computed from m_start.
    std::chrono::steady_clock::time_point m_next;
    bool m_drawn = false;
};

// Binary, so the bytes arrive as they are in the file. An empty file is a success with an empty
// text; false means that it could not be opened or that reading broke off.
bool ReadText(const std::string& path, std::string* text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::ostringstream content;
    content << file.rdbuf();
    *text = content.str();
    return !file.bad();
}

// How messages name a file: 'path', or the standard stream "-" names.
std::string InputName(const std::string& path) {
    return path == kWavStandardStream ? "standard input" : "'" + path + "'";
}
std::string OutputName(const std::string& path) {
    return path == kWavStandardStream ? "standard output" : "'" + path + "'";
}

// Whether two paths name one file that exists (its names may differ).
bool SameFile(const std::string& a, const std::string& b) {
    // A stream is no file on disk, so "-" must not be looked up as a file of that name.
    if (a == kWavStandardStream || b == kWavStandardStream) {
        return false;
    }
    std::error_code code;
    // Compares the files themselves, so a relative path, an absolute one and a hard link to one
    // file all match. An output that does not exist yet sets the error code and counts as another
    // file.
    return std::filesystem::equivalent(a, b, code) && !code;
}

// An input read ahead in chunks of whole blocks, and taken a block at a
// time: few, large reads, whatever the block size.
struct Feed {
    // Process refills staged only once taken has reached staged_frames, so taken never passes it
    // and no frame is lost between two reads.
    WavReader reader;
    std::string path;
    std::vector<float> staged;  // interleaved, as read
    size_t staged_frames = 0;
    size_t taken = 0;
    // Set when a read gives less than a whole chunk; nothing is read from the file after that, and
    // the feed gives silence.
    bool ended = false;
};

// `frames` interleaved frames of `channels` channels into one buffer per
// channel, and back: the mono and stereo cases, nearly every file, four
// frames at a time.
void Deinterleave(const float* from, size_t channels, size_t frames, float* const* to) {
    // Shared by the vector loop and the plain loop after it, which goes on where the first
    // stopped.
    size_t f = 0;
    if (channels == 1) {
        // One channel is not interleaved at all, so a plain copy does.
        std::copy(from, from + frames, to[0]);
        return;
    }
    if (channels == 2) {
        for (; f + 4 <= frames; f += 4) {
            // a holds L0 R0 L1 R1 and b holds L2 R2 L3 R3. The first shuffle takes the even
            // places, L0 L1 L2 L3, the second the odd ones, R0 R1 R2 R3. Loads and stores are the
            // unaligned kind, since the frames may begin anywhere in the staged buffer.
            const __m128 a = _mm_loadu_ps(from + 2 * f);
            const __m128 b = _mm_loadu_ps(from + 2 * f + 4);
            _mm_storeu_ps(to[0] + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(to[1] + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }
    // The rest of a stereo block, or all of it for three channels and more: of 10 stereo frames
    // the loop above does 8 and this one does 2.
    for (; f < frames; ++f) {
        for (size_t c = 0; c < channels; ++c) {
            to[c][f] = from[f * channels + c];
        }
    }
}

// The reverse of Deinterleave, with the same split into four frames at a time and a rest.
void Interleave(const float* const* from, size_t channels, size_t frames, float* to) {
    size_t f = 0;
    if (channels == 1) {
        std::copy(from[0], from[0] + frames, to);
        return;
    }
    if (channels == 2) {
        for (; f + 4 <= frames; f += 4) {
            // From L0 L1 L2 L3 and R0 R1 R2 R3 the low halves unpack to L0 R0 L1 R1 and the high
            // halves to L2 R2 L3 R3, which are the next eight samples of the file in order.
            const __m128 a = _mm_loadu_ps(from[0] + f);
            const __m128 b = _mm_loadu_ps(from[1] + f);
            _mm_storeu_ps(to + 2 * f, _mm_unpacklo_ps(a, b));
            _mm_storeu_ps(to + 2 * f + 4, _mm_unpackhi_ps(a, b));
        }
    }
    for (; f < frames; ++f) {
        for (size_t c = 0; c < channels; ++c) {
            to[f * channels + c] = from[c][f];
        }
    }
}

// The usage errors of the options alone, before any file is touched.
bool CheckOptions(const ProcessOptions& options, std::string* error) {
    if (options.inputs.empty() && options.duration.empty()) {
        *error = "give --input FILE.wav, or --duration for a module without stream inputs";
        return false;
    }
    uint64_t ignored = 0;
    if (!options.duration.empty() && !ReadSamples(options.duration, 1.0, kNoLength, &ignored)) {
        *error = "--duration '" + options.duration + "' is no sample count ('4410') or seconds ('0.25s') (" +
                 kRealRules + ")";
        return false;
    }
    // Two inputs reading the one stream would each get a part of its bytes.
    if (std::count(options.inputs.begin(), options.inputs.end(), kWavStandardStream) > 1) {
        *error = "standard input ('-') can be only one of the inputs";
        return false;
    }
    if (options.per_channel && options.inputs.empty()) {
        *error = "--per-channel splits the inputs' channels over objects, and there is no --input";
        return false;
    }
    for (const std::string& input : options.inputs) {
        // Compared by file and not by name, so the clash is found even when the two are spelled
        // differently. It is checked whether or not --overwrite is given.
        if (SameFile(input, options.output)) {
            *error = "'" + input + "' is both an input and the output: the output would replace what is being "
                     "read (write it elsewhere)";
            return false;
        }
    }
    if (!options.automation.empty() && SameFile(options.automation, options.output)) {
        *error = "'" + options.automation + "' is both the automation file and the output (write it elsewhere)";
        return false;
    }
    return true;
}

// Opens the inputs and settles rate and length first, then loads the module and matches channels
// to pins, then reads all values, and opens the output last. Each refusal up to there leaves the
// output's name untouched. The block loop follows, then Close and Finish. Returns 64 for arguments
// that are wrong or do not suit the inputs or the module, 2 when a file or the module fails.
int Process(const ProcessOptions& options) {
    std::string error;
    if (!CheckOptions(options, &error)) {
        return Fail(error, 64);
    }
    WavEncoding encoding;
    if (options.bit_depth != "float") {
        encoding.is_float = false;
        // The option accepts float, 16, 24 and 32 alone, so what arrives here is a number.
        encoding.bits = std::stoi(options.bit_depth);
    }
    const bool to_stream = options.output == kWavStandardStream;
    std::error_code code;
    if (!to_stream && !options.overwrite && std::filesystem::exists(options.output, code)) {
        return Fail("'" + options.output + "' exists already (--overwrite replaces it)", 2);
    }

    std::vector<Feed> feeds(options.inputs.size());
    size_t channels = 0;
    // The longest length that an input's header gives. It is the length of the run only while
    // length_known holds, which a single input without a length ends; a --duration replaces both
    // further down.
    uint64_t frames = 0;
    bool length_known = true;
    for (size_t i = 0; i < feeds.size(); ++i) {
        Feed& feed = feeds[i];
        feed.path = options.inputs[i];
        if (!feed.reader.Open(feed.path, &error, options.strict_input)) {
            return Fail(InputName(feed.path) + " " + error, 2);
        }
        if (!feed.reader.warning.empty()) {
            std::fprintf(stderr, "lumo_host: warning: %s %s\n", InputName(feed.path).c_str(),
                         feed.reader.warning.c_str());
            // Cleared once printed, because the warnings are looked at again after the run for
            // those that came up while reading; this one would be printed twice.
            feed.reader.warning.clear();
        }
        const WavFormat& format = feed.reader.format;
        // The first file is compared with itself and passes; the others must match it, since the
        // object is made for a single rate and nothing here converts.
        if (format.sample_rate != feeds[0].reader.format.sample_rate) {
            return Fail(InputName(feed.path) + " has a sample rate of " + std::to_string(format.sample_rate) +
                            " Hz, " + InputName(feeds[0].path) + " of " +
                            std::to_string(feeds[0].reader.format.sample_rate) + " Hz: the host runs at one rate",
                        2);
        }
        channels += static_cast<size_t>(format.channels);
        length_known = length_known && feed.reader.length_known;
        if (feed.reader.length_known) {
            frames = std::max(frames, feed.reader.frames);
        }
    }
    // The rate of a render without inputs; with inputs, the first file's replaces it.
    uint32_t sample_rate = static_cast<uint32_t>(options.sample_rate != 0 ? options.sample_rate : kRenderSampleRate);
    if (!feeds.empty()) {
        sample_rate = feeds[0].reader.format.sample_rate;
        // Giving the option beside inputs is allowed as long as it says the same rate as the
        // files.
        if (options.sample_rate != 0 && static_cast<uint32_t>(options.sample_rate) != sample_rate) {
            return Fail("--sample-rate " + std::to_string(options.sample_rate) + " is not the inputs' " +
                            std::to_string(sample_rate) + " Hz, at which the host runs (leave it out)",
                        64);
        }
    }
    if (!options.duration.empty()) {
        // Read with the true rate now: "0.25s" at 44100 Hz is 11025 frames. The text has passed
        // CheckOptions, so the result is not looked at. A duration makes the length known even
        // when an input does not tell its own.
        ReadSamples(options.duration, sample_rate, kNoLength, &frames);
        length_known = true;
    }

    // In place before the library is loaded, since module code can run from then on.
    GuardAgainstCrashes();
    const std::unique_ptr<Library> loaded = LoadLibraryToPlay(options.library, &error);
    if (loaded == nullptr) {
        return Fail(error, 2);
    }
    const Library& library = *loaded;
    SetActivity("asking the library for its module");
    ModuleIdentity identity;
    if (!Describe(library, options.module, &identity)) {
        return Fail("the library describes no module " + std::to_string(options.module), 2);
    }
    // The first object's pin table says how many objects and pins the host
    // needs: one object, or with --per-channel one per group of as many
    // channels as the module has stream inputs; a repeating last stream input
    // grows to the channels instead.
    SetActivity("making the processing object and reading its pins");
    // Held by pointer, so that an object keeps its address when the vector grows.
    std::vector<std::unique_ptr<HostedObject>> objects;
    objects.push_back(std::make_unique<HostedObject>());
    // Set before Create, so that a run of many blocks does not gather a text of the module's calls
    // that nobody prints.
    objects.front()->log_calls = false;
    if (!objects.front()->Create(library, options.module, static_cast<float>(sample_rate), options.block_size, -1,
                                 &error)) {
        return Fail(error, 2);
    }
    const std::vector<Pin> table = objects.front()->Pins();  // as described, before the host holds more
    size_t stream_inputs = 0;
    for (const Pin& pin : table) {
        // The condition counts as 0 or 1.
        stream_inputs += pin.datatype() == DT_FSAMPLE && pin.direction() == DR_IN;
    }
    const std::string module_name = "module " + std::to_string(options.module);
    int32_t pin_count = static_cast<int32_t>(table.size());
    size_t copies = 1;
    // Only the last pin of the table can repeat, and it helps here only when it is a stream input
    // too.
    const bool repeats = !table.empty() && table.back().datatype() == DT_FSAMPLE && table.back().direction() == DR_IN &&
                         (table.back().flags() & IO_REPEAT_LAST);
    // Each mismatch of channels and stream inputs is settled or refused here. Fewer channels than
    // inputs, without --per-channel, passes through all the cases: the inputs left over get
    // silence in each block.
    if (feeds.empty()) {
        if (stream_inputs != 0) {
            return Fail(module_name + " has " + std::to_string(stream_inputs) +
                            " stream input(s): give --input FILE.wav (a render without inputs is for modules "
                            "without stream inputs)",
                        64);
        }
    } else if (stream_inputs == 0) {
        return Fail("the inputs hold " + std::to_string(channels) + " channel(s), but " + module_name +
                        " has no stream input (render it without --input, for --duration)",
                    2);
    } else if (options.per_channel) {
        // Four channels on a module with two stream inputs make two objects; three channels do not
        // divide and are refused rather than padded. The division needs stream_inputs above 0,
        // which the case before has made sure of.
        if (channels % stream_inputs != 0) {
            return Fail("--per-channel: the inputs' " + std::to_string(channels) + " channel(s) do not split into " +
                            "groups of " + module_name + "'s " + std::to_string(stream_inputs) + " stream input(s)",
                        2);
        }
        copies = channels / stream_inputs;
    } else if (channels > stream_inputs) {
        if (!repeats) {
            // The hint is added when the channels divide evenly, since --per-channel would be
            // refused otherwise.
            const bool splits = channels % stream_inputs == 0;
            return Fail("the inputs hold " + std::to_string(channels) + " channel(s), but " + module_name + " has " +
                            std::to_string(stream_inputs) + " stream input(s)" +
                            (splits ? " (--per-channel runs an object per group of channels)" : ""),
                        2);
        }
        // The repeated pin grows by the channels that have no input yet: a table of 3 pins with 1
        // stream input and 4 channels gives 3 + 4 - 1 = 6 pins.
        pin_count = static_cast<int32_t>(table.size() + channels - stream_inputs);
        objects.front()->HoldPins(pin_count);
    }
    // More than one copy occurs with --per-channel alone, where pin_count is still the size of the
    // table, so the copies match the first object.
    while (objects.size() < copies) {
        objects.push_back(std::make_unique<HostedObject>());
        objects.back()->log_calls = false;
        if (!objects.back()->Create(library, options.module, static_cast<float>(sample_rate), options.block_size,
                                    pin_count, &error)) {
            return Fail(error, 2);
        }
    }
    // Both lists run object by object and pin by pin, so channel numbers index them directly: with
    // two copies of a mono module, channel 0 feeds the first and channel 1 the second. They are
    // gathered after HoldPins and after the last Create, when each pin that will have a buffer is
    // there.
    std::vector<float*> in_buffers;   // by input channel
    std::vector<float*> out_buffers;  // by output channel
    for (auto& copy : objects) {
        for (const Pin& pin : copy->Pins()) {
            if (pin.datatype() == DT_FSAMPLE) {
                (pin.direction() == DR_IN ? in_buffers : out_buffers).push_back(copy->Buffer(pin.number));
            }
        }
    }
    // Stands for all copies when names and values are checked, as they are made from the same
    // module.
    HostedObject& object = *objects.front();
    if (out_buffers.empty()) {
        return Fail(module_name + " has no stream output to write", 2);
    }

    // Values: --set now, automation from its file, each pin and value read.
    std::vector<std::pair<const Pin*, std::string>> sets;
    for (const std::string& text : options.sets) {
        std::string name;
        std::string value;
        if (!SplitSetting(text, &name, &value)) {
            return Fail("--set '" + text + "' is no NAME=VALUE", 64);
        }
        const Pin* pin = object.Find(name);
        if (pin == nullptr || pin->direction() != DR_IN) {
            return Fail("--set " + name + ": the module has no input pin '" + name + "' (`lumo_host pins` lists them)",
                        64);
        }
        // Tried now and sent after Open, so a bad value is refused before the object is opened and
        // before an output file exists.
        if (!object.Set(*pin, value, &error, false)) {
            return Fail("--set " + name + ": " + error, 64);
        }
        // A pin given twice is kept twice; both values are sent at sample 0 in the order given,
        // and the later one stands.
        sets.emplace_back(pin, value);
    }
    std::vector<PinAutomation> automation;
    // Runs in step with automation and with the players made from it: index p means the same pin
    // in all three.
    std::vector<const Pin*> automated;
    if (!options.automation.empty()) {
        std::string json;
        if (!ReadText(options.automation, &json)) {
            return Fail("'" + options.automation + "' cannot be read: " + std::strerror(errno), 2);
        }
        // The length goes along for positions given in percent; kNoLength says that it is not
        // known, as with a piped input that does not tell.
        if (!ParseAutomation(json, sample_rate, length_known ? frames : kNoLength, &automation, &error)) {
            return Fail("'" + options.automation + "' " + error, 2);
        }
        for (PinAutomation& pin_automation : automation) {
            const Pin* pin = object.Find(pin_automation.pin);
            if (pin == nullptr || pin->direction() != DR_IN) {
                return Fail("'" + options.automation + "' names no input pin '" + pin_automation.pin +
                                "' of the module (`lumo_host pins` lists them)",
                            2);
            }
            // Found by pin and not by the text typed, so the two sources cannot meet on one pin.
            for (const auto& [set_pin, value] : sets) {
                if (set_pin == pin) {
                    return Fail("--set " + pin->name + " and '" + options.automation + "' both give pin '" +
                                    pin->name + "' its values: give them in one of the two",
                                64);
                }
            }
            // Every keyframe is tried, the late ones too, so that a bad value at the end of a long
            // run shows at once and not after an hour of rendering.
            for (const Keyframe& keyframe : pin_automation.keyframes) {
                if (!object.Set(*pin, keyframe.text, &error, false)) {
                    return Fail("'" + options.automation + "' " + error, 2);
                }
            }
            // Pins of other types, such as whole numbers and texts, keep the value of a keyframe
            // until the next. This must be set before the players are made from the automation.
            pin_automation.interpolate = pin->datatype() == DT_FLOAT;
            automated.push_back(pin);
        }
    }

    SetActivity("opening the object");
    // All copies are opened before the first change is sent to one of them.
    for (auto& copy : objects) {
        copy->WriteDefaults();
        copy->Open();
    }
    SetActivity("sending the --set values");
    for (auto& copy : objects) {
        for (const auto& [pin, value] : sets) {
            // The pins in sets belong to the first object. Each copy has a pin of the same number
            // but a variable of its own; without this step all changes would go to the first copy.
            const Pin& own = *copy->PinAt(pin->number);  // this copy's variable
            copy->Set(own, value, &error);
            copy->Change(own, 0);
        }
    }
    // Made once the automation is complete; it is not changed from here on.
    std::vector<AutomationPlayer> players;
    for (const PinAutomation& pin_automation : automation) {
        players.emplace_back(pin_automation);
    }

    WavWriter output;
    const size_t width = out_buffers.size();
    // Opened after all checks and after the module's own opening, the last point before blocks are
    // run. A length that is not known is passed on as such, not as 0.
    if (!output.Open(options.output, static_cast<int32_t>(width), sample_rate, encoding,
                     length_known ? frames : kWavFramesUnknown, options.overwrite, &error)) {
        return Fail(OutputName(options.output) + " " + error, 2);
    }
    const size_t block = static_cast<size_t>(options.block_size);
    // Rounded up, so that a part of a block counts as one: 1000 frames in blocks of 64 are 16
    // blocks, the last with 40 frames in use. 0 stands for not known and makes the progress line
    // leave out the total and the percentage.
    const uint64_t blocks = length_known ? (frames + block - 1) / block : 0;
    // --quiet takes away just the line a terminal would get by itself; --progress is passed
    // separately and draws it all the same.
    const bool terminal = !options.quiet && _isatty(_fileno(stderr));
    Progress progress(terminal, options.progress, blocks, static_cast<double>(block) / sample_rate);
    // Files are read and written in chunks of whole blocks, of about 16384
    // frames: the cost of a read or a write is then the same at every block
    // size.
    const size_t chunk = block * std::max<size_t>(1, 16384 / block);
    // A chunk is 256 blocks at a block size of 64, 163 blocks or 16300 frames at 100, and a single
    // block at 65536. As it is a whole number of blocks, a feed gives full blocks until its file
    // ends.
    for (Feed& feed : feeds) {
        feed.staged.resize(chunk * static_cast<size_t>(feed.reader.format.channels));
    }
    // Interleaved output frames waiting to be written, room for one chunk.
    std::vector<float> written(chunk * width);
    size_t written_frames = 0;
    std::vector<Change> changes;
    uint64_t start = 0;
    uint64_t done = 0;  // blocks run
    // The run ends with its --duration, or else when every input has ended
    // (a stream may end before the length its header gives).
    const bool timed = !options.duration.empty();
    // The loop has no condition, since its end is found in two ways: by the length at the top when
    // a duration is given, or by inputs that give nothing more. A duration of 0 ends it before the
    // first block.
    for (uint64_t b = 0;; ++b, start += block) {
        if (timed && start >= frames) {
            break;
        }
        // Each input channel into its pin's buffer, silence past its end.
        size_t pin = 0;
        size_t longest = 0;  // frames the inputs give in this block
        for (Feed& feed : feeds) {
            const size_t channel_count = static_cast<size_t>(feed.reader.format.channels);
            // Read again only when the last chunk is used up, so an unfinished chunk is never
            // overwritten.
            if (feed.taken == feed.staged_frames && !feed.ended) {
                bool failed = false;
                feed.staged_frames = feed.reader.Read(feed.staged.data(), chunk, &failed);
                feed.taken = 0;
                // A short read means the end. A file that is an exact number of chunks long ends
                // one read later, with 0 frames.
                feed.ended = feed.staged_frames < chunk;
                if (failed) {
                    return Fail(InputName(feed.path) + " " + feed.reader.problem, 2);
                }
            }
            // A whole block until the file's end, then what is left, then 0.
            const size_t available = std::min(block, feed.staged_frames - feed.taken);
            // The address of the first of this file's pins serves as its list of buffers, as its
            // channels lie side by side in in_buffers.
            Deinterleave(feed.staged.data() + feed.taken * channel_count, channel_count, available, &in_buffers[pin]);
            for (size_t c = 0; c < channel_count; ++c, ++pin) {
                // With 40 frames left in a block of 64, the last 24 samples are silence; a file
                // that has ended gives 64 of them. Without this the samples of the block before
                // would sound again.
                std::fill(in_buffers[pin] + available, in_buffers[pin] + block, 0.0f);
            }
            feed.taken += available;
            longest = std::max(longest, available);
        }
        if (!timed && longest == 0) {
            break;  // every input has ended: a feed that has not gives a whole block
        }
        // The stream inputs that no channel feeds.
        for (; pin < in_buffers.size(); ++pin) {
            std::fill(in_buffers[pin], in_buffers[pin] + block, 0.0f);
        }
        // The module runs whole blocks, and count is how much of this one is kept: a duration of
        // 1000 frames keeps 40 of the block that starts at 960. Without a duration the longest
        // input decides.
        const size_t count = timed ? static_cast<size_t>(std::min<uint64_t>(block, frames - start)) : longest;
        SetBlock(b + 1, blocks);
        // Each player is asked once per block and its changes go to all copies, so the copies stay
        // in step. They are sent before the block runs.
        for (size_t p = 0; p < players.size(); ++p) {
            changes.clear();
            players[p].Block(start, block, &changes);
            for (auto& copy : objects) {
                const Pin& own = *copy->PinAt(automated[p]->number);
                for (const Change& change : changes) {
                    copy->Set(own, change.text, &error);
                    copy->Change(own, static_cast<uint32_t>(change.position));
                }
            }
        }
        for (auto& copy : objects) {
            // The clock keeps the low 32 bits of the position and begins again at 0 after
            // 4294967296 samples, about 27 hours at 44100 Hz. The position itself is counted in 64
            // bits and goes on.
            copy->host.sample_clock = static_cast<uint32_t>(start);
            copy->Block();
        }
        // Written out only when this block no longer fits. A block is never longer than a chunk,
        // so after the write there is always room for it.
        if (written_frames + count > chunk) {
            if (!output.Write(written.data(), written_frames, &error)) {
                return Fail(OutputName(options.output) + " " + error, 2);
            }
            written_frames = 0;
        }
        // The block is added behind the frames already waiting; width floats make one frame.
        Interleave(out_buffers.data(), width, count, written.data() + written_frames * width);
        written_frames += count;
        done = b + 1;
        progress.Update(done, length_known && start + block >= frames);
    }
    // The last update was due in the loop if the length was known and met. A piped input of
    // unknown length, or one that ends before its header says, gets it here.
    if (!length_known || done != blocks) {
        progress.Update(done, true);
    }
    // The frames still waiting, as the loop writes only to make room.
    if (!output.Write(written.data(), written_frames, &error)) {
        return Fail(OutputName(options.output) + " " + error, 2);
    }
    // Ends the progress line first, so that a warning starts on a line of its own.
    progress.End();
    for (Feed& feed : feeds) {
        // What was found while reading; the warnings from opening were printed and cleared then.
        if (!feed.reader.warning.empty()) {
            std::fprintf(stderr, "lumo_host: warning: %s %s\n", InputName(feed.path).c_str(),
                         feed.reader.warning.c_str());
        }
    }
    SetActivity("closing the object");
    for (auto& copy : objects) {
        copy->Close();
    }
    // Comes after every object has closed, so a module that crashes while closing does so before
    // the output is finished.
    if (!output.Finish(&error)) {
        return Fail(OutputName(options.output) + " " + error, 2);
    }
    return 0;
}

}  // namespace

int ProcessVerb(int argc, char** argv) {
    CLI::App app{"Runs WAV files through one module of a library block by block and writes its stream outputs, one "
                 "channel each, to a WAV file; without --input, renders a module without stream inputs for "
                 "--duration. Every channel of the inputs, in order, feeds the next stream input pin of the table; "
                 "the first file's sample rate is the host's. '-' reads standard input or writes standard output "
                 "(messages and progress go to standard error). Nothing is left under the output's name unless the "
                 "whole run succeeds.\n\n"
                 "Values (--set, the automation file's keyframes and positions, --duration) are read whole: "
                 "decimal, an optional sign, digits with at most one point and an optional exponent for a float; "
                 "no spaces, no hexadecimal, no inf or nan. A pin takes its values from --set or from the "
                 "automation file, not from both.",
                 "lumo_host process"};
    app.allow_windows_style_options(false);
    // The help shows these defaults, and Process relies on the limits set below: it divides by the
    // block size, which the range keeps at 1 or more.
    ProcessOptions options;
    app.add_option("LIBRARY", options.library, "the library")->required();
    app.add_option("--input", options.inputs,
                   "a WAV file, or - for standard input (integer PCM of 1 to 32 bits, 32- or 64-bit float, A-law or "
                   "mu-law; RIFF, RIFX or RF64)");
    app.add_option("--output", options.output, "the WAV file written, or - for standard output")->required();
    app.add_option("--module", options.module, "the module number")
        ->check(CLI::Range(0, INT32_MAX))
        ->capture_default_str();
    app.add_option("--set", options.sets,
                   "NAME=VALUE sent as a change at the first sample (an error for a pin the automation file names)");
    app.add_option("--automation", options.automation,
                   "a JSON object of pin name to value or to keyframes {\"4410\": 0.5, \"0.25s\": 1, \"50%\": 0}; "
                   "seconds and percent to the nearest sample; two keyframes on one sample are an error");
    app.add_option("--block-size", options.block_size, "samples per block")
        ->check(CLI::Range(1, 65536))
        ->capture_default_str();
    app.add_option("--bit-depth", options.bit_depth,
                   "the output's samples: float (32-bit), or 16, 24, 32-bit integer (rounded as sox rounds)")
        ->check(CLI::IsMember({"float", "16", "24", "32"}))
        ->capture_default_str();
    app.add_option("--duration", options.duration,
                   "the length rendered, in samples (4410) or seconds (0.25s); with inputs, they are cut there or "
                   "followed by silence (default: as long as the longest input)");
    // The range starts at 1, so the field's 0 can stand for not given. The default is written into
    // the text, since the field itself would show 0.
    app.add_option("--sample-rate", options.sample_rate,
                   "the host's sample rate in Hz for a render without inputs (default 44100; with inputs, theirs)")
        ->check(CLI::Range(1, 1000000));
    app.add_flag("--per-channel", options.per_channel,
                 "one object per group of as many channels as the module has stream inputs, as a host runs a mono "
                 "effect on a stereo track; the outputs follow group by group");
    app.add_flag("--strict-input", options.strict_input,
                 "refuse an input whose data is cut short or ends inside a frame (by default it is read to its "
                 "last whole frame, with a warning)");
    app.add_flag("--overwrite", options.overwrite, "replace an existing output file");
    app.add_flag("--quiet", options.quiet, "no progress line");
    app.add_flag("--progress", options.progress, "a progress line even when standard error is no terminal");
    try {
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : 64;
    }
    // A clean-up of the temporary file if the module crashes while it is
    // written (its name is known now; nothing is there yet).
    if (options.output != kWavStandardStream) {
        // Done before Process, so the name is on record through all of the module's code, from
        // loading on. Standard output has no temporary file.
        RemoveOnCrash(TemporaryWavName(options.output));
    }
    return Process(options);
}

}  // namespace player
