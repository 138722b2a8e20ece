// The host's side of the callback that every object of the interface calls
// (`seaudioMaster`): one class for the player, the checker and the tests. It
// answers each request as it is configured (the sample clock, the pin count,
// the pin buffers; 0 to every other request and to every editor-side one),
// records what it was asked, and lets its user hook each request.
//
// Two entries find the host a request is for:
//  - Callback, for objects made with the host's address as their host
//    value: the host is read from the record the module names, so a module
//    that names a wrong record is not survived (tests of our own frame);
//  - ForCaller, for any module: the host is the one whose call into an object
//    is running (an Answering scope names it); the record named is only
//    recorded, never read through. A request outside every such call (from a
//    thread of the module's own) is answered 0 and recorded nowhere.
// The checker's host (checker/CheckHost.h) derives from it with an entry of
// its own that finds the host among the records makeModule returned.
//
// A host is used on one thread at a time: the one that calls into its objects,
// on which their requests come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "se_types.h"

namespace hostlib {

// One request as the host received it, with what it answered.
struct HostCall {
    void* record;     // as the module named it
    int32_t opcode;
    int32_t index;
    int32_t value;
    void* ptr;
    float opt;
    bool editor;      // taken for an editor-side object's
    uint32_t clock;   // the host's sample clock when it came
    int32_t answer;
};

class HostCallback {
public:
    HostCallback() { calls.reserve(4096); }
    HostCallback(const HostCallback&) = delete;
    HostCallback& operator=(const HostCallback&) = delete;

    // The entry for objects whose host value is `HostValue()`. Called by the
    // module on the thread that called into it.
    static int32_t SE_CDECL Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                     float opt);
    void* HostValue() { return this; }

    // The entry for objects of any module: answers for the host of the
    // Answering scope that is open now, or 0 if none is.
    static int32_t SE_CDECL ForCaller(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                      float opt);
    // Open while the host calls into one of its objects (an editor-side one
    // if `editor`); scopes nest.
    class Answering {
    public:
        explicit Answering(HostCallback* host, bool editor = false)
            : m_before(s_answering), m_before_editor(s_answering_editor) {
            s_answering = host;
            s_answering_editor = editor;
        }
        ~Answering() {
            s_answering = m_before;
            s_answering_editor = m_before_editor;
        }
        Answering(const Answering&) = delete;
        Answering& operator=(const Answering&) = delete;

    private:
        HostCallback* m_before;
        bool m_before_editor;
    };

    // What both entries do once they know the host: computes the answer,
    // records the request (while `recording`), runs `on_call`, and returns the
    // answer.
    int32_t Answer(void* record, bool editor, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

    std::vector<int32_t> Opcodes() const;
    size_t Count(int32_t opcode) const;
    void Clear() { calls.clear(); }

    std::vector<HostCall> calls;
    bool recording = true;

    uint32_t sample_clock = 0;
    int32_t pin_count = 0;
    // The answer to GET_PIN_BUFFER for a pin (the buffer's address); 0 when unset.
    std::function<int32_t(int32_t pin_number)> pin_buffer;
    // Runs inside each request, after it is answered and recorded: a user can
    // look at the object while the host is being asked, or note the request.
    std::function<void(const HostCall&)> on_call;

private:
    static HostCallback* s_answering;
    static bool s_answering_editor;
};

}  // namespace hostlib
