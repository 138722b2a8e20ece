// The host that `lumo_host check` plays for a library under check: the shared
// host callback (HostCallback.h), which records every request and answers the
// sample clock, the pin count and the pin buffers, as real hosts do, with the
// checker's own buffers and texts. It trusts nothing the library hands
// it: a request is taken for an object's only when it names a record that
// makeModule returned and that is not closed yet (HostCallback::ForRecord);
// any other is counted as a fault and answered 0.
//
// Objects may live on several threads, each with its own CheckHost; a host's
// requests come on the thread that called into its object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GuardedBuffer.h"
#include "HostCallback.h"
#include "se_types.h"

namespace checker {
using namespace hostlib;
using namespace instruments;

// A request as the host received it (`editor` for an editor-side record,
// `clock` the sample clock when it came).
using HostRequest = HostCall;

class CheckHost : public HostCallback {
public:
    CheckHost();
    ~CheckHost();
    CheckHost(const CheckHost&) = delete;
    CheckHost& operator=(const CheckHost&) = delete;

    // The buffer of pin `pin` for the current block size: the one handed out
    // before while the block size is the same, else a new one. Every buffer
    // stays valid as long as the host. Null for a pin the host does not hold.
    float* BufferFor(int32_t pin);
    // The pin's buffer handed out last, or null.
    GuardedBuffer* Buffer(int32_t pin) const;
    // The text the host writes into text pin `pin` for its next change: a
    // copy of `text` of its own; the pin's previous copy becomes unreadable.
    const char* GiveText(int32_t pin, const char* text);
    // The object closed: its texts and buffers become unreadable (buffers
    // asked for later are new ones).
    void Closed();

    uint32_t changes = 0;  // input changes sent so far
    bool copy_texts = true;  // GiveText makes copies that expire (else it gives the text as it is)
    int32_t block_size = 64;
    // The first buffer request a host cannot answer, or "".
    std::string buffer_problem;

private:
    std::vector<std::unique_ptr<GuardedBuffer>> m_buffers;  // every buffer handed out
    std::vector<GuardedBuffer*> m_current;                  // by pin
    std::vector<int> m_texts;                               // by pin, the copy given last (-1 none)
};

}  // namespace checker
