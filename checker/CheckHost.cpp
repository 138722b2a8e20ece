#include "CheckHost.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Adopted records and their hosts. Lookups take no lock: a slot's record is
// published after its host, and objects are adopted before they are called;
// adopting and forgetting, which are rare, take turns.
constexpr size_t kSlots = 256;
std::atomic<void*> adopted_records[kSlots];
CheckHost* adopted_hosts[kSlots];
bool adopted_editor[kSlots];
std::atomic<uint32_t> unknown_record_requests{0};
std::mutex adoption;

int Find(void* record) {
    // Calls come in runs for one object: the slot found last comes first.
    thread_local size_t last = 0;
    if (adopted_records[last].load(std::memory_order_acquire) == record) {
        return static_cast<int>(last);
    }
    for (size_t slot = 0; slot < kSlots; ++slot) {
        if (adopted_records[slot].load(std::memory_order_acquire) == record) {
            last = slot;
            return static_cast<int>(slot);
        }
    }
    return -1;
}

}  // namespace

CheckHost::~CheckHost() {
    const std::lock_guard<std::mutex> lock(adoption);
    for (size_t slot = 0; slot < kSlots; ++slot) {
        if (adopted_hosts[slot] == this) {
            adopted_records[slot].store(nullptr, std::memory_order_release);
        }
    }
}

void CheckHost::Adopt(void* record, bool editor) {
    if (record == nullptr) {
        return;
    }
    const std::lock_guard<std::mutex> lock(adoption);
    for (size_t slot = 0; slot < kSlots; ++slot) {
        if (adopted_records[slot].load() == nullptr) {
            adopted_hosts[slot] = this;
            adopted_editor[slot] = editor;
            adopted_records[slot].store(record, std::memory_order_release);
            return;
        }
    }
}

void CheckHost::Forget(void* record) {
    const std::lock_guard<std::mutex> lock(adoption);
    const int slot = Find(record);
    if (slot >= 0 && adopted_hosts[slot] == this) {
        adopted_records[slot].store(nullptr, std::memory_order_release);
    }
}

uint32_t CheckHost::UnknownRecordRequests() { return unknown_record_requests.load(); }

int32_t CheckHost::Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    const int slot = Find(record);
    if (slot < 0) {
        ++unknown_record_requests;
        return 0;
    }
    CheckHost* host = adopted_hosts[slot];
    const bool editor = adopted_editor[slot];
    HostRequest request{opcode, index, value, reinterpret_cast<uintptr_t>(ptr), 0, editor};
    std::memcpy(&request.opt_bits, &opt, sizeof request.opt_bits);
    if (host->recording) {
        host->requests.push_back(request);
    }
    if (host->on_request) {
        host->on_request(request);
    }
    if (editor) {
        return 0;
    }
    switch (opcode) {
    case HOST_GET_SAMPLE_CLOCK: return static_cast<int32_t>(host->sample_clock);
    case HOST_GET_PIN_COUNT: return host->pin_count;
    case HOST_GET_PIN_BUFFER: return static_cast<int32_t>(host->pin_buffer);
    default: return 0;
    }
}

size_t CheckHost::Count(int32_t opcode) const {
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                             [&](const HostRequest& r) { return r.opcode == opcode; }));
}
