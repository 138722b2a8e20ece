// The host that `lumo_host check` plays for a library under check: its
// callback records every request and answers the sample clock, the pin count
// and the pin buffer. It trusts nothing the library hands it: a request is
// taken for an object's only when it names a record that makeModule returned
// and that is not closed yet; any other is counted as a fault and answered 0.
//
// Objects may live on several threads, each with its own CheckHost; a host's
// requests come on the thread that called into its object.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "se_types.h"

struct HostRequest {
    int32_t opcode;
    int32_t index;
    int32_t value;
    uintptr_t ptr;
    uint32_t opt_bits;
    bool editor;  // from an editor-side record
};

class CheckHost {
public:
    CheckHost() { requests.reserve(1024); }
    ~CheckHost();
    CheckHost(const CheckHost&) = delete;
    CheckHost& operator=(const CheckHost&) = delete;

    static int32_t SE_CDECL Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                     float opt);

    // Requests naming `record` are this host's from now on, until Forget.
    void Adopt(void* record, bool editor);
    void Forget(void* record);
    // Requests that named a record no host had adopted, over all hosts.
    static uint32_t UnknownRecordRequests();

    size_t Count(int32_t opcode) const;

    std::vector<HostRequest> requests;
    bool recording = true;
    uint32_t sample_clock = 4096;
    int32_t pin_count = 0;
    uint32_t pin_buffer = 0;
    // Runs inside each request, after it is recorded.
    std::function<void(const HostRequest&)> on_request;
};
