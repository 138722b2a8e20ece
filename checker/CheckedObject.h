// One processing object of a library under check, driven as hosts built
// with other tools drive it (hostlib/Object.h, every routine called with the
// stack aligned to 4 bytes only and ECX holding garbage), with what the
// checker's host adds: guarded buffers filled with a signal before every
// block and looked at after it, texts given as copies that expire, the
// threads an object leaves after close; and the values the checks play.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CheckHost.h"
#include "ReportText.h"
#include "Library.h"
#include "Object.h"
#include "PinNames.h"
#include "se_types.h"

namespace checker {
using namespace hostlib;
using namespace instruments;

// A library under check: freed when it goes, unless a thread of it still
// runs (freeing its code would crash the process).
struct LibraryRelease {
    void operator()(Library* library) const;
};
using CheckedLibrary = std::unique_ptr<Library, LibraryRelease>;
// The library at `path` as the checker loads it: called as hosts built with
// other compilers call, and, when `watch_imports`, watched from before its
// initialisation runs (ImportWatcher.h); `watched`, unless null, runs as soon
// as its imports are watched.
CheckedLibrary LoadChecked(const std::string& path, void (*watched)() = nullptr, bool watch_imports = true);
// Why it cannot be checked ("cannot load 'x': not found (...)", "'x' does
// not export makeModule by that plain name"), or "".
std::string ProblemText(const Library& library);

// makeModule for `host`, which adopts the record answered.
void* Make(const Library& library, int32_t module_number, int32_t object_type, CheckHost& host);

// A pin as a report names it: its name made printable ("pin N" when it
// cannot be read), a repeated pin with "#N".
std::string PinName(const Pin& pin);

// A value for an input pin, and how a report names it.
struct InputValue {
    uint32_t bits = 0;             // the value of a number pin
    const char* text = nullptr;    // the value of a text pin, kept alive by a TextStore
    std::string shown;
};

// One processing object of a library under check, with the checker's host.
class CheckedObject : public Object {
public:
    CheckedObject(const Library& library, int32_t module_number, CheckHost& host);
    // Takes over an object the caller made with `host` (Make).
    CheckedObject(const Library& library, SEModStruct* made, CheckHost& host);
    // Closes the object if the caller has not.
    ~CheckedObject();
    CheckedObject(const CheckedObject&) = delete;
    CheckedObject& operator=(const CheckedObject&) = delete;

    // Sends the sample rate and the block size (opcodes 2 and 3), as hosts do
    // before open and when they change, and prepares the signals for blocks.
    void SetUp(float sample_rate, int32_t block_size);
    // Opens with the host holding `host_pins` pins (-1: as many as the table
    // describes). Pins past the table repeat its last entry when that entry
    // says so; an audio pin that names a variable gets a buffer's address
    // written into it first.
    int32_t Open(int32_t host_pins = -1);
    // Writes an input as the host does: into the variable the table names; a
    // text as the host's own copy (CheckHost::GiveText).
    void Write(const Pin& pin, const InputValue& value);
    // A status change on a pin, stamped with the host's clock moved on by 64
    // samples.
    void Change(int32_t pin_number);
    // Every output pin's value, as text, for comparisons; an audio output as
    // a digest of its buffer.
    std::string Outputs() const;
    // One block: the input buffers get the next signal (silence, a sine, full
    // scale, denormal-range values in turn), the output buffers a pattern
    // (kUnwritten in every sample), the process routine runs, and the input
    // buffers and the bytes before every buffer must be as they were. The
    // first fault stays in `block_problem`; the first output stream that the
    // module reported running (ST_RUN) before the block and left samples of
    // unwritten in it, in `unwritten`. The clock moves on by a block.
    void Block(uint32_t misalignment = 4);
    // Closes the object. A thread the library started during the object's
    // life that still runs 200 ms later fails the running check and ends
    // the child (CheckSink::ThreadsLeftAfterClose).
    int32_t Close();

    std::string block_problem;
    std::string unwritten;
    // Whether any output stream was reported running before a block.
    bool ran_streams = false;
    // The bits the host fills an output buffer's every sample with before a
    // block (a NaN no arithmetic gives).
    static constexpr uint32_t kUnwritten = 0xFFFFFFFFu;

private:
    CheckHost& m_host;
    std::vector<float> m_signals[4];
    std::vector<bool> m_running;            // by pin: an output stream reported running before the block
    bool m_watch_threads = false;           // the library may start threads
    std::vector<DWORD> m_threads_at_make;  // to tell the threads the object started
};

// Texts for text pins, kept until the store goes: some end right before a
// page that cannot be read, so that a module reading past a text's NUL shows.
class TextStore {
public:
    TextStore() = default;
    ~TextStore();
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;

    const char* Keep(std::string text);
    // `text` placed so that its NUL is the last readable byte before a page
    // that cannot be read; at most 4095 bytes.
    const char* BeforeGuardPage(const std::string& text);

private:
    std::vector<std::string*> m_texts;
    std::vector<void*> m_pages;
};

// The values an input pin of `datatype` gets: the boundary values and hostile
// texts, then `random_count` random ones from `random`.
std::vector<InputValue> ValuesFor(int32_t datatype, size_t random_count, uint32_t seed, TextStore& store);
bool TakesValues(int32_t datatype);

}  // namespace checker
