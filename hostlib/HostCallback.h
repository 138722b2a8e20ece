// The host's side of the callback that every object of the interface calls
// (`seaudioMaster`): one class for the player, the checker and the tests
// (the bench answers with a callback of its own that does nothing, so that
// its figures hold the module's work alone). It answers each request as it is configured (the sample clock,
// the pin count, the pin buffers; 0 to every other request and to every
// editor-side one), records what it was asked, and lets its user hook each
// request.
//
// Three entries find the host a request is for; `entry` names the one that
// hostlib::Object and hostlib::Editor hand to makeModule for this host:
//  - ForCaller (the default), for any module: the host is the one whose call
//    into an object is running (an Answering scope names it; Object and
//    Editor open one around every call); the record named is only recorded,
//    never read through. A request outside every such call (from a thread
//    of the module's own) is answered 0 and recorded nowhere.
//  - ForRecord, for any module, trusting nothing: the host is the one that
//    adopted the record named (Object and Editor adopt what makeModule
//    answered, and forget it at close); a request naming any other record is
//    counted (UnknownRecordRequests) and answered 0. The checker's.
//  - Callback, for objects made with the host's address as their host value
//    (`HostValue()`): the host is read from the record the module names, so
//    a module that names a wrong record is not survived (tests of our own
//    frame).
//
// A host is used on one thread at a time: the one that calls into its
// objects, on which their requests come. Several hosts may live on several
// threads with ForRecord or Callback; ForCaller knows one running call in
// the whole process, so its hosts call from one thread at a time.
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
    virtual ~HostCallback();
    HostCallback(const HostCallback&) = delete;
    HostCallback& operator=(const HostCallback&) = delete;

    static int32_t SE_CDECL ForCaller(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                      float opt);
    static int32_t SE_CDECL ForRecord(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                      float opt);
    static int32_t SE_CDECL Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                     float opt);
    void* HostValue() { return this; }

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

    // Requests naming `record` are this host's from now on (ForRecord),
    // until Forget, the host's end, or another adoption of the same record
    // (a closed object's memory, which a new object got). On the thread that
    // made the object, before its first call.
    void Adopt(void* record, bool editor);
    void Forget(void* record);
    // Requests that named a record no host had adopted, over all hosts.
    static uint32_t UnknownRecordRequests();

    // What every entry does once it knows the host: computes the answer,
    // records the request (while `recording`), runs `on_call`, and returns the
    // answer.
    int32_t Answer(void* record, bool editor, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

    // The status the last HOST_PIN_STATUS of pin `pin` (processing side)
    // named, recording or not (ST_RUN: a stream the host reads every block);
    // -1 before any.
    int32_t LastStatus(int32_t pin) const;
    std::vector<int32_t> Opcodes() const;
    size_t Count(int32_t opcode) const;
    void Clear() { calls.clear(); }

    SEAudioMasterCallback entry = &ForCaller;
    std::vector<HostCall> calls;
    bool recording = true;

    uint32_t sample_clock = 0;
    int32_t pin_count = 0;
    // The address of the buffer of the host's stream pin `pin_number`: the
    // answer to GET_PIN_BUFFER, and what the host writes into a stream pin's
    // variable before open; 0 when unset.
    std::function<int32_t(int32_t pin_number)> pin_buffer;
    // Runs inside each request, after it is answered and recorded: a user can
    // look at the object while the host is being asked, or note the request.
    std::function<void(const HostCall&)> on_call;

private:
    static constexpr int32_t kStatusPins = 65536;
    std::vector<int32_t> statuses;  // by pin
    static HostCallback* s_answering;
    static bool s_answering_editor;
};

}  // namespace hostlib
