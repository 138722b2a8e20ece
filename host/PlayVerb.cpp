// `lumo_host play LIBRARY ...`: opens one module as a host does, sends each
// --set as one input change and runs blocks of silence, printing every
// output pin's value after each change beside the calls the module made to
// the host, and each stream output's peak, RMS and first samples per block
// (or writing its blocks to a WAV file). The short form `lumo_host LIBRARY [ARRAY [INDEX...]]` plays our
// sequencer through it.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "CrashGuard.h"
#include "HostOptions.h"
#include "HostedModule.h"
#include "PinNames.h"
#include "Verbs.h"
#include "WavFile.h"

namespace player {
using namespace hostlib;

namespace {

// The pin is borrowed from the HostedObject that Find was asked on, so a Setting must not outlive
// that object.
struct Setting {
    const Pin* pin;
    std::string value;
};

// Finds each NAME=VALUE's pin and reads its value; false with the reason.
bool Resolve(const HostedObject& object, const std::vector<std::string>& texts, std::vector<Setting>* settings,
             std::string* error) {
    // Order and duplicates are kept: Gain=1 and then Gain=2 are two settings, sent one after the
    // other. The first bad text ends the loop, with the settings before it left in the list; the
    // caller gives up the run then.
    for (const std::string& text : texts) {
        std::string name;
        std::string value;
        if (!SplitSetting(text, &name, &value)) {
            *error = "'" + text + "' is no NAME=VALUE";
            return false;
        }
        const Pin* pin = object.Find(name);
        if (pin == nullptr) {
            *error = "the module has no pin '" + name + "' (`lumo_host pins` lists them)";
            return false;
        }
        if (pin->direction() != DR_IN) {
            *error = "pin '" + name + "' is an output: the host sets inputs only";
            return false;
        }
        // The value is tried here and set again by Play once the defaults are written, so a bad
        // value ends the run before the object is opened.
        if (!const_cast<HostedObject&>(object).Set(*pin, value, error, false)) {
            return false;
        }
        settings->push_back({pin, value});
    }
    return true;
}

}  // namespace

// A stream output's block in a line: its peak, RMS and first samples.
std::string BlockSummary(const std::string& name, const float* samples, size_t count) {
    // The peak is the largest absolute value and the RMS the root of the mean square: samples 0.5
    // and -1 give a peak of 1 and an RMS of sqrt(1.25 / 2) = 0.790569. A NaN sample fails the
    // comparison in std::max and leaves the peak as it is, but it shows in the RMS. Sums are in
    // double, so long blocks of floats lose little.
    constexpr size_t kShown = 8;
    double peak = 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double value = samples[i];
        peak = std::max(peak, std::fabs(value));
        sum += value * value;
    }
    char text[64];
    // Two positive numbers of at most 12 characters and 19 of text fit the 64 bytes. An empty
    // block gives an RMS of 0 instead of a division by zero.
    std::snprintf(text, sizeof text, " peak %.6g, RMS %.6g, first", peak,
                  count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0);
    std::string line = name + text;
    for (size_t i = 0; i < std::min(count, kShown); ++i) {
        std::snprintf(text, sizeof text, " %.6g", static_cast<double>(samples[i]));
        line += text;
    }
    return line;
}

// Checks run from the cheapest to the dearest: the options, the output's name, the library, the
// module, then the settings. The object then goes through a fixed order: defaults, initial values,
// Open, the changes, the blocks, Close. Returns 64 for wrong arguments, 2 when the library, the
// module or the file fails, and 0 otherwise.
int Play(const PlayOptions& options) {
    GuardAgainstCrashes();
    std::string error;
    // The report on standard output, or on standard error while standard
    // output carries the WAV file.
    std::FILE* report = options.output == kWavStandardStream ? stderr : stdout;
    const bool writes = !options.output.empty();
    // The rate goes to the WAV writer as an integer, so 44100.5 would be cut to 44100 without a
    // word. Without --output a fractional rate is taken as it is.
    if (writes && options.sample_rate != std::floor(options.sample_rate)) {
        return Fail("--output: a WAV file needs a whole sample rate, not " + std::to_string(options.sample_rate), 64);
    }
    std::error_code code;
    // Asked before the library is loaded, so that a refused name costs no run of the module. With
    // an error code given, exists does not throw; a failed query counts as no file, and
    // output.Open, which gets the overwrite option too, comes later.
    if (writes && options.output != kWavStandardStream && !options.overwrite &&
        std::filesystem::exists(options.output, code)) {
        return Fail("'" + options.output + "' exists already (--overwrite replaces it)", 2);
    }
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
    SetActivity("making the processing object and reading its pins");
    HostedObject object;
    if (!object.Create(library, options.module, options.sample_rate, options.block_size, options.pins, &error)) {
        return Fail(error, 2);
    }
    // Every value read, and what the output needs, before anything is shown.
    std::vector<Setting> initial;
    std::vector<Setting> changes;
    // The initial values are read first, and || leaves the --set values unread when one of those
    // is bad, so error holds the first problem in that order.
    if (!Resolve(object, options.initial, &initial, &error) || !Resolve(object, options.sets, &changes, &error)) {
        object.log_calls = false;
        return Fail(error, 64);
    }
    // In pin order, which becomes the order of the channels in the file and of the summary lines
    // within a block.
    std::vector<const Pin*> streams;  // the stream outputs
    for (const Pin& pin : object.Pins()) {
        if (pin.direction() == DR_OUT && pin.datatype() == DT_FSAMPLE) {
            streams.push_back(&pin);
        }
    }
    if (writes && streams.empty()) {
        object.log_calls = false;
        return Fail("--output: module " + std::to_string(options.module) + " has no stream output to write", 2);
    }

    std::fprintf(report, "loaded %s\n", options.library.c_str());
    const SEModuleProperties& p = identity.properties;
    std::fprintf(report, "module %d: \"%s\" (id \"%s\", flags 0x%X, flags2 0x%X, interface version %d)\n",
                 static_cast<int>(options.module), p.name != nullptr ? p.name : "", p.id != nullptr ? p.id : "",
                 static_cast<unsigned>(p.flags), static_cast<unsigned>(p.flags2),
                 static_cast<int>(p.interface_version));
    std::fprintf(report, "\npins\n");
    // A pin without a default passes empty strings for the label, the value and the closing quote,
    // so that one format serves both cases.
    for (const Pin& pin : object.Pins()) {
        std::fprintf(report, "  %d  %-7s %-7s %s%s%s%s%s\n", static_cast<int>(pin.number), pin.name.c_str(),
                     DirectionName(pin.direction()), DatatypeName(pin.datatype()),
                     pin.has_default ? "  default \"" : "", pin.has_default ? pin.default_value.c_str() : "",
                     pin.has_default ? "\"" : "", pin.repeated ? "  (repeats the last)" : "");
    }
    if (object.Pins().empty()) {
        std::fprintf(report, "  (the module describes no pin)\n");
    }

    // Defaults go in before the --initial values, or they would overwrite them, and both before
    // Open, so that the module finds them when it is opened. No Change is sent for either.
    object.WriteDefaults();
    for (const Setting& setting : initial) {
        // The result is not looked at, since Resolve has already tried this same text on this pin.
        object.Set(*setting.pin, setting.value, &error);
    }
    SetActivity("opening the object");
    object.Open();
    // TakeCalls follows each step, here the opening and later each change, block and the close, so
    // that the calls can be printed beside the step that led to them.
    std::fprintf(report, "\nopen: %s\n", object.TakeCalls().c_str());
    if (!initial.empty()) {
        std::fprintf(report, "\n");
    }
    for (const Setting& setting : initial) {
        // Read back from the object after Open rather than repeated from the option, so the line
        // shows what the pin holds by then.
        std::fprintf(report, "%s = %s\n", setting.pin->name.c_str(), object.Value(*setting.pin).c_str());
    }

    // One column per pin that changes, then one per output.
    std::vector<const Pin*> columns;
    // A pin set more than once gets one column, at the place of its first change: Gain=1, Mode=2,
    // Gain=3 give Gain, Mode, then the outputs. Pins are compared by address, as all these
    // pointers come from the one object.
    for (const Setting& setting : changes) {
        bool seen = false;
        for (const Pin* column : columns) {
            seen = seen || column == setting.pin;
        }
        if (!seen) {
            columns.push_back(setting.pin);
        }
    }
    for (const Pin& pin : object.Pins()) {
        if (pin.direction() == DR_OUT) {
            columns.push_back(&pin);
        }
    }
    // Cells are set right in columns of 11 characters for the first and 15 plus a space for the
    // others, so the header and the values line up. A longer cell pushes the rest of its line to
    // the right, and snprintf cuts it at 255 characters.
    auto row = [&](const std::vector<std::string>& cells, const std::string& calls) {
        std::string line;
        for (size_t c = 0; c < cells.size(); ++c) {
            char cell[256];
            std::snprintf(cell, sizeof cell, c == 0 ? "%11s" : " %15s", cells[c].c_str());
            line += cell;
        }
        std::fprintf(report, "%s  %s\n", line.c_str(), calls.c_str());
    };
    if (!changes.empty()) {
        std::vector<std::string> header;
        for (const Pin* column : columns) {
            header.push_back(column->name);
        }
        std::fprintf(report, "\n");
        row(header, "host calls");
    }
    SetActivity("sending an input change");
    for (const Setting& setting : changes) {
        // The clock moves on by one block before each change although no block is run, so two
        // changes never share a time: with blocks of 64 samples they are 64 apart.
        object.host.sample_clock += static_cast<uint32_t>(options.block_size);
        // Set puts the value into the pin and Change then tells the module, with the clock as the
        // time; the other way round the module would be told while the old value still stood
        // there.
        object.Set(*setting.pin, setting.value, &error);
        object.Change(*setting.pin, object.host.sample_clock);
        std::vector<std::string> cells;
        // Outputs are read before any block has run, so a row shows what the module did in answer
        // to the change itself.
        for (const Pin* column : columns) {
            cells.push_back(object.Value(*column));
        }
        row(cells, object.TakeCalls());
    }

    // The blocks: each stream output's block summed up in a line, or
    // written, block after block, as a channel of the output file.
    WavWriter output;
    const size_t block = static_cast<size_t>(options.block_size);
    if (writes) {
        // Named before the file is opened and before module code runs blocks, so that a crash in a
        // block finds the temporary file's name on record. Standard output has no file to remove,
        // hence the empty name.
        RemoveOnCrash(options.output == kWavStandardStream ? "" : TemporaryWavName(options.output));
        // The length is known from the start: 10 blocks of 256 samples are 2560 frames. One factor
        // is made 64-bit before the product, since 1000000 blocks of 8192 samples are 8192000000
        // frames, past 32 bits.
        if (!output.Open(options.output, static_cast<int32_t>(streams.size()),
                         static_cast<uint32_t>(options.sample_rate), WavEncoding{},
                         static_cast<uint64_t>(options.blocks) * block, options.overwrite, &error)) {
            return Fail((options.output == kWavStandardStream ? "standard output" : "'" + options.output + "'") +
                            " " + error,
                        2);
        }
    }
    // One block of interleaved frames, used again for each block.
    std::vector<float> frames(block * streams.size());
    std::vector<std::string> summaries;
    // The calls of block 1 go into first and those of each later block replace last, so a long run
    // keeps two texts at most. With a single block last stays empty, and the report below has a
    // form of its own for that.
    std::string first;
    std::string last;
    // Counts from 1, so that b is the number people read in the summaries. With 0 blocks the loop
    // is skipped, and so are the reports on blocks further down.
    for (int32_t b = 1; b <= options.blocks; ++b) {
        SetBlock(static_cast<uint64_t>(b), static_cast<uint64_t>(options.blocks));
        object.Block();
        (b == 1 ? first : last) = object.TakeCalls();
        for (size_t s = 0; s < streams.size(); ++s) {
            const float* samples = object.Buffer(streams[s]->number);
            if (writes) {
                for (size_t f = 0; f < block; ++f) {
                    // Frame f holds one sample of each stream side by side: with two streams,
                    // sample 3 of stream 1 goes to index 3 * 2 + 1 = 7.
                    frames[f * streams.size() + s] = samples[f];
                }
            } else {
                // Kept until the loop is over, since the line on the first and last block's calls
                // is printed above the summaries. The list grows by one line per stream and block.
                summaries.push_back("block " + std::to_string(b) + ": " +
                                    BlockSummary(streams[s]->name, samples, block));
            }
        }
        if (writes && !output.Write(frames.data(), block, &error)) {
            return Fail("'" + options.output + "' " + error, 2);
        }
    }
    SetActivity("closing the object");
    if (options.blocks == 1) {
        std::fprintf(report, "\none block: %s\n", first.c_str());
    } else if (options.blocks > 1) {
        std::fprintf(report, "\n%d blocks: the first %s; the last %s\n", static_cast<int>(options.blocks),
                     first.c_str(), last.c_str());
    }
    for (const std::string& summary : summaries) {
        std::fprintf(report, "%s\n", summary.c_str());
    }
    if (options.blocks > 0) {
        // The outputs' values after the last block, for pins of each data type and not just the
        // streams.
        std::string outputs;
        for (const Pin& pin : object.Pins()) {
            if (pin.direction() == DR_OUT) {
                outputs += (outputs.empty() ? "" : ", ") + pin.name + " " + object.Value(pin);
            }
        }
        std::fprintf(report, "outputs: %s\n", outputs.empty() ? "none" : outputs.c_str());
    }
    // Closed before the calls are taken, so that those made while closing are in the line printed
    // next.
    object.Close();
    std::fprintf(report, "close: %s\n", object.TakeCalls().c_str());
    if (writes) {
        // Finishing can still fail, so the line that reports the file as written waits for it.
        if (!output.Finish(&error)) {
            return Fail("'" + options.output + "' " + error, 2);
        }
        std::fprintf(report, "written: %s, %zu stream output(s) as channels, %llu frames\n",
                     options.output == kWavStandardStream ? "standard output" : options.output.c_str(),
                     streams.size(), static_cast<unsigned long long>(options.blocks) * block);
    }
    // Run after the processing object is closed and the file finished. Its outcome is printed and
    // nothing more: the exit code is 0 whatever the text says.
    SetActivity("opening and closing the editor object");
    std::fprintf(report, "editor object: %s\n", EditorRun(library, options.module).c_str());
    return 0;
}

int PlayVerb(int argc, char** argv) {
    CLI::App app{"Opens one module of a library as a host does, writes each --initial value, sends each --set as "
                 "one input change and runs --blocks blocks (silence on stream inputs), printing every output "
                 "pin's value after each change beside every call the module made to the host, then each stream "
                 "output's peak, RMS and first 8 samples per block, or with --output writing those blocks to a WAV "
                 "file. Values are read whole: decimal, an optional sign, digits with at most one point and an "
                 "optional exponent for a float; no spaces, no hexadecimal, no inf or nan.",
                 "lumo_host play"};
    app.allow_windows_style_options(false);
    // The defaults shown in the help are read from these fields when capture_default_str is
    // called, so they must be in place before the options are added.
    PlayOptions options;
    app.add_option("LIBRARY", options.library, "the library")->required();
    app.add_option("--module", options.module, "the module number")
        ->check(CLI::Range(0, INT32_MAX))
        ->capture_default_str();
    // The values are kept as text, since reading them needs the data type of the pin, known once
    // the module is loaded; Play hands both lists to Resolve.
    app.add_option("--initial", options.initial, "NAME=VALUE written into the pin before open, no change sent");
    app.add_option("--set", options.sets, "NAME=VALUE: one input change, in order");
    app.add_option("--blocks", options.blocks, "blocks run after the changes")
        ->check(CLI::Range(0, 1000000))
        ->capture_default_str();
    AddHostOptions(app, &options.block_size, &options.sample_rate, &options.pins);
    app.add_option("--output", options.output,
                   "write each block of the stream outputs, one channel each, to this WAV file (32-bit float; - for "
                   "standard output, the report then on standard error) instead of a line per block");
    app.add_flag("--overwrite", options.overwrite, "replace an existing --output file");
    try {
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::ParseError& error) {
        // The same mapping as for the other verbs: 0 after the help, 64 for each parse error.
        const int code = app.exit(error);
        return code == 0 ? 0 : 64;
    }
    return Play(options);
}

}  // namespace player
