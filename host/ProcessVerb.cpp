// `lumo_host process LIBRARY --input IN.wav ... --output OUT.wav ...`: runs
// input files through one module block by block and writes its stream
// outputs, one channel each, to a WAV file. Every channel of the inputs, in
// order, feeds the next stream input pin of the table; the first file's
// sample rate is the host's. Values come from --set (at the first sample) and
// from an automation file, each change stamped with the sample it is due at.
#include <windows.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <io.h>
#include <memory>
#include <sstream>

#include "Automation.h"
#include "CrashGuard.h"
#include "HostedModule.h"
#include "Verbs.h"
#include "WavFile.h"

namespace player {
using namespace hostlib;

namespace {

struct ProcessOptions {
    std::string library;
    std::vector<std::string> inputs;
    std::string output;
    int32_t module = 0;
    std::vector<std::string> sets;
    std::string automation;
    int32_t block_size = 64;
    std::string bit_depth = "float";
    bool overwrite = false;
    bool quiet = false;
    bool progress = false;
    bool per_channel = false;
    bool strict_input = false;
};

// Blocks done of all, and the speed as a multiple of real time: redrawn on
// one line of standard error.
class Progress {
public:
    // `shown`: on a terminal, drawn once the run takes a quarter of a second;
    // `forced`: drawn from the first update on, and the last always.
    Progress(bool shown, bool forced, uint64_t blocks, double seconds_per_block)
        : m_shown(shown || forced), m_forced(forced), m_blocks(blocks), m_seconds_per_block(seconds_per_block),
          m_start(std::chrono::steady_clock::now()), m_next(m_start + std::chrono::milliseconds(250)) {}

    void Update(uint64_t done) {
        if (!m_shown || (done % 64 != 0 && done != m_blocks)) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        const bool last = done == m_blocks;
        if (last ? !(m_drawn || m_forced) : (now < m_next && !(m_forced && !m_drawn))) {
            return;
        }
        m_next = now + std::chrono::milliseconds(250);
        const double elapsed = std::chrono::duration<double>(now - m_start).count();
        const double speed = elapsed > 0.0 ? static_cast<double>(done) * m_seconds_per_block / elapsed : 0.0;
        std::fprintf(stderr, "\rblock %llu of %llu (%3.0f%%), %.0fx real time", static_cast<unsigned long long>(done),
                     static_cast<unsigned long long>(m_blocks), 100.0 * static_cast<double>(done) / m_blocks, speed);
        m_drawn = true;
    }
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
    std::chrono::steady_clock::time_point m_next;
    bool m_drawn = false;
};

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

int Process(const ProcessOptions& options) {
    WavEncoding encoding;
    if (options.bit_depth != "float") {
        encoding.is_float = false;
        encoding.bits = std::stoi(options.bit_depth);
    }
    std::error_code code;
    if (!options.overwrite && std::filesystem::exists(options.output, code)) {
        return Fail("'" + options.output + "' exists already (--overwrite replaces it)", 2);
    }

    std::vector<WavReader> inputs(options.inputs.size());
    std::string error;
    size_t channels = 0;
    uint64_t frames = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!inputs[i].Open(options.inputs[i], &error, options.strict_input)) {
            return Fail("'" + options.inputs[i] + "' " + error, 2);
        }
        if (!inputs[i].warning.empty()) {
            std::fprintf(stderr, "lumo_host: warning: '%s' %s\n", options.inputs[i].c_str(), inputs[i].warning.c_str());
        }
        if (inputs[i].format.sample_rate != inputs[0].format.sample_rate) {
            return Fail("'" + options.inputs[i] + "' has a sample rate of " +
                            std::to_string(inputs[i].format.sample_rate) + " Hz, '" + options.inputs[0] + "' of " +
                            std::to_string(inputs[0].format.sample_rate) + " Hz: the host runs at one rate",
                        2);
        }
        channels += static_cast<size_t>(inputs[i].format.channels);
        frames = std::max(frames, inputs[i].frames);
    }
    const uint32_t sample_rate = inputs[0].format.sample_rate;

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
    std::vector<std::unique_ptr<HostedObject>> objects;
    objects.push_back(std::make_unique<HostedObject>());
    objects.front()->log_calls = false;
    if (!objects.front()->Create(library, options.module, static_cast<float>(sample_rate), options.block_size, -1,
                                 &error)) {
        return Fail(error, 2);
    }
    const std::vector<Pin> table = objects.front()->Pins();  // as described, before the host holds more
    size_t stream_inputs = 0;
    for (const Pin& pin : table) {
        stream_inputs += pin.datatype() == DT_FSAMPLE && pin.direction() == DR_IN;
    }
    int32_t pin_count = static_cast<int32_t>(table.size());
    size_t copies = 1;
    const bool repeats = !table.empty() && table.back().datatype() == DT_FSAMPLE && table.back().direction() == DR_IN &&
                         (table.back().flags() & IO_REPEAT_LAST);
    if (options.per_channel) {
        if (stream_inputs == 0 || channels % stream_inputs != 0) {
            return Fail("--per-channel: the inputs' " + std::to_string(channels) + " channel(s) do not split into " +
                            "groups of module " + std::to_string(options.module) + "'s " +
                            std::to_string(stream_inputs) + " stream input(s)",
                        2);
        }
        copies = channels / stream_inputs;
    } else if (channels > stream_inputs) {
        if (!repeats) {
            return Fail("the inputs hold " + std::to_string(channels) + " channel(s), but module " +
                            std::to_string(options.module) + " has " + std::to_string(stream_inputs) +
                            " stream input(s) (--per-channel runs an object per group of channels)",
                        2);
        }
        pin_count = static_cast<int32_t>(table.size() + channels - stream_inputs);
        objects.front()->HoldPins(pin_count);
    }
    while (objects.size() < copies) {
        objects.push_back(std::make_unique<HostedObject>());
        objects.back()->log_calls = false;
        if (!objects.back()->Create(library, options.module, static_cast<float>(sample_rate), options.block_size,
                                    pin_count, &error)) {
            return Fail(error, 2);
        }
    }
    std::vector<float*> in_buffers;   // by input channel
    std::vector<float*> out_buffers;  // by output channel
    for (auto& copy : objects) {
        for (const Pin& pin : copy->Pins()) {
            if (pin.datatype() == DT_FSAMPLE) {
                (pin.direction() == DR_IN ? in_buffers : out_buffers).push_back(copy->Buffer(pin.number));
            }
        }
    }
    HostedObject& object = *objects.front();
    if (out_buffers.empty()) {
        return Fail("module " + std::to_string(options.module) + " has no stream output to write", 2);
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
        if (!object.Set(*pin, value, &error, false)) {
            return Fail("--set " + name + ": " + error, 64);
        }
        sets.emplace_back(pin, value);
    }
    std::vector<PinAutomation> automation;
    std::vector<const Pin*> automated;
    if (!options.automation.empty()) {
        std::string json;
        if (!ReadText(options.automation, &json)) {
            return Fail("'" + options.automation + "' cannot be read: " + std::strerror(errno), 2);
        }
        if (!ParseAutomation(json, sample_rate, frames, &automation, &error)) {
            return Fail("'" + options.automation + "' " + error, 2);
        }
        for (PinAutomation& pin_automation : automation) {
            const Pin* pin = object.Find(pin_automation.pin);
            if (pin == nullptr || pin->direction() != DR_IN) {
                return Fail("'" + options.automation + "' names no input pin '" + pin_automation.pin +
                                "' of the module (`lumo_host pins` lists them)",
                            2);
            }
            for (const Keyframe& keyframe : pin_automation.keyframes) {
                if (!object.Set(*pin, keyframe.text, &error, false)) {
                    return Fail("'" + options.automation + "' " + error, 2);
                }
            }
            pin_automation.interpolate = pin->datatype() == DT_FLOAT;
            automated.push_back(pin);
        }
    }

    SetActivity("opening the object");
    for (auto& copy : objects) {
        copy->WriteDefaults();
        copy->Open();
    }
    SetActivity("sending the --set values");
    for (auto& copy : objects) {
        for (const auto& [pin, value] : sets) {
            const Pin& own = *copy->PinAt(pin->number);  // this copy's variable
            copy->Set(own, value, &error);
            copy->Change(own, 0);
        }
    }
    std::vector<AutomationPlayer> players;
    for (const PinAutomation& pin_automation : automation) {
        players.emplace_back(pin_automation);
    }

    WavWriter output;
    const size_t width = out_buffers.size();
    if (!output.Open(options.output, static_cast<int32_t>(width), sample_rate, encoding, frames, options.overwrite,
                     &error)) {
        return Fail("'" + options.output + "' " + error, 2);
    }
    const size_t block = static_cast<size_t>(options.block_size);
    const uint64_t blocks = (frames + block - 1) / block;
    const bool terminal = !options.quiet && _isatty(_fileno(stderr));
    Progress progress(terminal, options.progress, blocks, static_cast<double>(block) / sample_rate);
    std::vector<Change> changes;
    std::vector<float> read(block * 8);
    std::vector<float> written(block * width);
    for (uint64_t b = 0; b < blocks; ++b) {
        const uint64_t start = b * block;
        const size_t count = static_cast<size_t>(std::min<uint64_t>(block, frames - start));
        SetBlock(b + 1, blocks);
        // Each input channel into its pin's buffer, silence past its end.
        size_t pin = 0;
        for (size_t i = 0; i < inputs.size(); ++i) {
            WavReader& input = inputs[i];
            const size_t channel_count = static_cast<size_t>(input.format.channels);
            read.resize(block * channel_count);
            bool failed = false;
            const size_t available = input.Read(read.data(), block, &failed);
            if (failed) {
                return Fail("'" + options.inputs[i] + "' cannot be read at block " + std::to_string(b + 1), 2);
            }
            for (size_t c = 0; c < channel_count; ++c, ++pin) {
                float* buffer = in_buffers[pin];
                for (size_t f = 0; f < available; ++f) {
                    buffer[f] = read[f * channel_count + c];
                }
                std::fill(buffer + available, buffer + block, 0.0f);
            }
        }
        for (; pin < in_buffers.size(); ++pin) {
            std::fill(in_buffers[pin], in_buffers[pin] + block, 0.0f);
        }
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
            copy->host.sample_clock = static_cast<uint32_t>(start);
            copy->Block();
        }
        for (size_t c = 0; c < width; ++c) {
            const float* buffer = out_buffers[c];
            for (size_t f = 0; f < count; ++f) {
                written[f * width + c] = buffer[f];
            }
        }
        if (!output.Write(written.data(), count, &error)) {
            return Fail("'" + options.output + "' " + error, 2);
        }
        progress.Update(b + 1);
    }
    progress.End();
    SetActivity("closing the object");
    for (auto& copy : objects) {
        copy->Close();
    }
    if (!output.Finish(&error)) {
        return Fail("'" + options.output + "' " + error, 2);
    }
    return 0;
}

}  // namespace

int ProcessVerb(int argc, char** argv) {
    CLI::App app{"Runs WAV files through one module of a library block by block and writes its stream outputs, one "
                 "channel each, to a WAV file. Every channel of the inputs, in order, feeds the next stream input "
                 "pin of the table; the first file's sample rate is the host's. Nothing is left under the output's "
                 "name unless the whole run succeeds.",
                 "lumo_host process"};
    app.allow_windows_style_options(false);
    ProcessOptions options;
    app.add_option("LIBRARY", options.library, "the library")->required();
    app.add_option("--input", options.inputs,
                   "a WAV file (integer PCM of 1 to 32 bits, 32- or 64-bit float, A-law or mu-law; RIFF, RIFX or "
                   "RF64)")
        ->required();
    app.add_option("--output", options.output, "the WAV file written")->required();
    app.add_option("--module", options.module, "the module number")->capture_default_str();
    app.add_option("--set", options.sets, "NAME=VALUE sent as a change at the first sample");
    app.add_option("--automation", options.automation,
                   "a JSON object of pin name to value or to keyframes {\"4410\": 0.5, \"0.25s\": 1, \"50%\": 0}");
    app.add_option("--block-size", options.block_size, "samples per block")
        ->check(CLI::Range(1, 65536))
        ->capture_default_str();
    app.add_option("--bit-depth", options.bit_depth, "the output's samples: float (32-bit), or 16, 24, 32-bit integer")
        ->check(CLI::IsMember({"float", "16", "24", "32"}))
        ->capture_default_str();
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
    RemoveOnCrash(TemporaryWavName(options.output));
    return Process(options);
}

}  // namespace player
