// A module of any library of this interface as the player hosts it, over the
// host model of hostlib/ (Library.h, Object.h): the library's modules and
// identities, one processing object made, told the sample rate and block
// size, its pin table read, given values written from text, input changes,
// buffers for its stream pins and blocks, with every request it makes of the
// host noted for the player's tables. Used by the verbs pins, play and
// process; Windows only.
//
// Everything runs on the thread that calls in; one object at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HostCallback.h"
#include "Library.h"
#include "Object.h"
#include "SEModuleProperties.h"
#include "se_types.h"

namespace player {
using namespace hostlib;

struct ModuleIdentity {
    int32_t number = 0;
    SEModuleProperties properties{};
};

// Loads the library at `path` for the player; null with the reason
// ("cannot load the library 'x': not found ...", "'x' does not export
// makeModule").
std::unique_ptr<Library> LoadLibraryToPlay(const std::string& path, std::string* error);
// Module `module`'s identity, when getModuleProperties answers for it.
bool Describe(const Library& library, int32_t module, ModuleIdentity* identity);
// Modules 0, 1, ... while getModuleProperties answers for them (at most 256).
std::vector<ModuleIdentity> Modules(const Library& library);
// Makes module's editor-side object, opens and closes it: what it asked of
// the host ("open GUI_REGISTER(1), close GUI_REGISTER(0)").
std::string EditorRun(const Library& library, int32_t module);

// The processing object of one module and the host it talks to.
class HostedObject {
public:
    HostedObject();
    ~HostedObject();
    HostedObject(const HostedObject&) = delete;
    HostedObject& operator=(const HostedObject&) = delete;

    // Makes the object, tells it the sample rate and block size and reads its
    // pin table. `pins` is the host's pin count (-1: as the table describes);
    // past the table the last pin repeats when it says so. Answers false with
    // the reason.
    bool Create(const Library& library, int32_t module, float sample_rate, int32_t block_size, int32_t pins,
                std::string* error);
    // Before open: the host holds `count` pins from now on, each stream pin
    // with its buffer.
    void HoldPins(int32_t count);
    // Writes every input pin's default into its variable, as a host does
    // before it opens an object.
    void WriteDefaults();
    void Open();
    void Close();

    // The table as described, and the pins the host holds (the table's
    // processing-side entries, then repeats).
    const std::vector<Pin>& Table() const { return m_object->table; }
    const std::vector<Pin>& Pins() const { return m_object->pins; }
    // The host's first pin named `name`, or null.
    const Pin* Find(const std::string& name) const { return m_object->Find(name); }
    // The host's pin `number`, or null.
    const Pin* PinAt(int32_t number) const { return m_object->PinAt(number); }
    // Writes `text`, read as the pin's data type, into its variable (or, with
    // `write` false, only reads it); answers false with the reason ("'x' is
    // no whole number from ... to ... for pin 'INDEX'").
    bool Set(const Pin& pin, const std::string& text, std::string* error, bool write = true);
    // Sends a status change (ST_ONE_OFF) on the pin, stamped `time`; the
    // host's sample clock reads `time` while the module takes it.
    void Change(const Pin& pin, uint32_t time);
    // One block at the host's clock; the clock moves on by the block size.
    void Block();

    // The value of the pin's variable as text; for a stream pin, the peak of
    // its last block.
    std::string Value(const Pin& pin) const;
    // Every host call since the last Take, "GET_SAMPLE_CLOCK -> 0, ...", or "-".
    std::string TakeCalls();

    // The stream buffer of host pin `number`, block-size samples, or null.
    float* Buffer(int32_t number);

    // The host's callback as the object sees it: its sample clock (which a
    // verb moves on between changes), the pin count, the buffers.
    HostCallback host;
    int32_t block_size = 0;
    bool log_calls = true;

private:
    // Adds a request of the object's to the text TakeCalls gives.
    void Note(const HostCall& call);

    std::unique_ptr<Object> m_object;
    std::string m_calls;
    std::vector<std::vector<float>> m_buffers;          // by host pin number; empty for other pins
    std::vector<std::unique_ptr<std::string>> m_texts;  // every text handed to a text pin stays valid
};

// How the player names a direction: "input" or "output".
inline const char* DirectionName(int32_t direction) { return direction == DR_OUT ? "output" : "input"; }

}  // namespace player
