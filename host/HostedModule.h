// A module of any library of this interface, driven as a host drives it: the
// library loaded by the Windows loader, the module's identity and pin table
// read, one processing object made, told the sample rate and block size,
// given values, input changes, buffers for its stream pins and blocks. Used by
// the player's verbs (pins, play, process); Windows only.
//
// Everything runs on the thread that calls in; one object at a time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HostCallback.h"
#include "SEModuleProperties.h"
#include "se_types.h"

namespace player {
using namespace hostlib;

// A pin as the module's table describes it; the texts are copied.
struct PinInfo {
    int32_t number = 0;
    std::string name;
    int32_t direction = DR_IN;
    int32_t datatype = DT_FLOAT;
    bool has_default = false;
    std::string default_value;
    int32_t flags = 0;
    void* variable = nullptr;
    bool repeated = false;  // a pin past the table, repeating its last entry
};

struct ModuleIdentity {
    int32_t number = 0;
    SEModuleProperties properties{};
};

class HostedLibrary {
public:
    // Loads the library and finds its two exports; answers false with the
    // reason ("cannot load the library 'x': not found ...").
    bool Load(const std::string& path, std::string* error);

    // Modules 0, 1, ... while getModuleProperties answers 1 (at most 256).
    std::vector<ModuleIdentity> Modules() const;
    bool Describe(int32_t module, ModuleIdentity* identity) const;
    // Makes module's editor-side object, opens and closes it: what it asked
    // of the host ("open GUI_REGISTER(1), close GUI_REGISTER(0)").
    std::string EditorRun(int32_t module) const;

    decltype(&makeModule) make_module = nullptr;
    decltype(&getModuleProperties) get_module_properties = nullptr;
    std::string path;

private:
    HMODULE m_library = nullptr;
};

// The processing object of one module and the host it talks to.
class HostedObject {
public:
    HostedObject();
    ~HostedObject();
    HostedObject(const HostedObject&) = delete;
    HostedObject& operator=(const HostedObject&) = delete;

    // Makes the object, tells it the sample rate and block size and reads its
    // pin table. `pins` is the host's pin count (-1: as the table describes);
    // past the table the last pin repeats. Answers false with the reason.
    bool Create(const HostedLibrary& library, int32_t module, float sample_rate, int32_t block_size, int32_t pins,
                std::string* error);
    // Before open: the host holds `count` pins from now on (past the table
    // the last one repeats), each stream pin with its buffer.
    void HoldPins(int32_t count);
    // Writes every input pin's default into its variable, as a host does
    // before it opens an object.
    void WriteDefaults();
    void Open();
    void Close();

    // The pin named `name` (the first of that name), or null.
    const PinInfo* Find(const std::string& name) const;
    // Writes `text`, read as the pin's data type, into its variable (or, with
    // `write` false, only reads it); answers false with the reason ("'x' is
    // no whole number from ... to ... for pin 'INDEX'").
    bool Set(const PinInfo& pin, const std::string& text, std::string* error, bool write = true);
    // Sends a status change (ST_ONE_OFF) on the pin, stamped `time`; the
    // host's sample clock reads `time` while the module takes it.
    void Change(const PinInfo& pin, uint32_t time);
    // One block at the host's clock; the clock moves on by the block size.
    void Block();

    // The value of the pin's variable as text; for a stream pin, the peak of
    // its last block.
    std::string Value(const PinInfo& pin) const;
    // Every host call since the last Take, "GET_SAMPLE_CLOCK -> 0, ...", or "-".
    std::string TakeCalls();

    // The stream buffer of host pin `number`, block-size samples, or null.
    float* Buffer(int32_t number);

    std::vector<PinInfo> table;  // as described
    std::vector<PinInfo> pins;   // as the host holds them: the table and its repeats
    // The host's callback as the object sees it: its sample clock (which a
    // verb moves on between changes), the pin count of `pins`, their buffers.
    HostCallback host;
    int32_t block_size = 0;
    bool log_calls = true;

private:
    // Adds a request of the object's to the text TakeCalls gives.
    void Note(const HostCall& call);

    SEModStruct* m_record = nullptr;
    bool m_open = false;
    std::string m_calls;
    std::vector<std::vector<float>> m_buffers;      // by host pin number; empty for other pins
    std::vector<std::unique_ptr<std::string>> m_texts;  // every text handed to a text pin stays valid
};

// How the player names a direction: "input" or "output".
inline const char* DirectionName(int32_t direction) { return direction == DR_OUT ? "output" : "input"; }

}  // namespace player
