#include "HostCallback.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace hostlib {

HostCallback* HostCallback::s_answering = nullptr;
bool HostCallback::s_answering_editor = false;

namespace {

// Adopted records and their hosts. Lookups take no lock: a slot's record is
// published after its host, and objects are adopted before they are called;
// adopting and forgetting, which are rare, take turns. Neither a mutex nor a
// thread-local is used: the runtime makes their handles lazily, and a host
// that counts what a library leaves in its process must not add to it.
constexpr size_t kSlots = 256;
std::atomic<void*> adopted_records[kSlots];
HostCallback* adopted_hosts[kSlots];
bool adopted_editor[kSlots];
std::atomic<uint32_t> unknown_record_requests{0};
std::atomic<bool> adopting{false};
// Calls come in runs for one object: the slot found last is looked at first.
std::atomic<size_t> last_found{0};

class AdoptionTurn {
public:
    AdoptionTurn() {
        while (adopting.exchange(true, std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
    ~AdoptionTurn() { adopting.store(false, std::memory_order_release); }
    AdoptionTurn(const AdoptionTurn&) = delete;
    AdoptionTurn& operator=(const AdoptionTurn&) = delete;
};

int FindAdopted(void* record) {
    const size_t last = last_found.load(std::memory_order_relaxed);
    if (record != nullptr && adopted_records[last].load(std::memory_order_acquire) == record) {
        return static_cast<int>(last);
    }
    for (size_t slot = 0; record != nullptr && slot < kSlots; ++slot) {
        if (adopted_records[slot].load(std::memory_order_acquire) == record) {
            last_found.store(slot, std::memory_order_relaxed);
            return static_cast<int>(slot);
        }
    }
    return -1;
}

}  // namespace

HostCallback::~HostCallback() {
    const AdoptionTurn turn;
    for (size_t slot = 0; slot < kSlots; ++slot) {
        if (adopted_hosts[slot] == this) {
            adopted_records[slot].store(nullptr, std::memory_order_release);
        }
    }
}

int32_t HostCallback::Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    uint32_t magic;
    // Either kind of record must begin with a 32-bit magic; a value other than SE_MODULE_MAGIC
    // makes it an SEGuiStruct.
    std::memcpy(&magic, record, sizeof magic);
    const bool processing = magic == SE_MODULE_MAGIC;
    HostCallback* host = static_cast<HostCallback*>(processing ? static_cast<SEModStruct*>(record)->host_value
                                                               : static_cast<SEGuiStruct*>(record)->host_value);
    return host->Answer(record, !processing, opcode, index, value, ptr, opt);
}

int32_t HostCallback::ForCaller(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    HostCallback* host = s_answering;
    return host == nullptr ? 0 : host->Answer(record, s_answering_editor, opcode, index, value, ptr, opt);
}

int32_t HostCallback::ForRecord(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    const int slot = FindAdopted(record);
    if (slot < 0) {
        ++unknown_record_requests;
        return 0;
    }
    return adopted_hosts[slot]->Answer(record, adopted_editor[slot], opcode, index, value, ptr, opt);
}

void HostCallback::Adopt(void* record, bool editor) {
    if (record == nullptr) {
        return;
    }
    const AdoptionTurn turn;
    // A record already adopted is a closed object's, whose memory the new
    // object got: a host keeps what it adopted until it goes, and two slots of
    // one record would answer the new object's requests by the old host.
    int slot = FindAdopted(record);
    for (size_t free = 0; slot < 0 && free < kSlots; ++free) {
        if (adopted_records[free].load() == nullptr) {
            slot = static_cast<int>(free);
        }
    }
    if (slot >= 0) {
        adopted_records[slot].store(nullptr, std::memory_order_release);
        adopted_hosts[slot] = this;
        adopted_editor[slot] = editor;
        adopted_records[slot].store(record, std::memory_order_release);
    }
}

void HostCallback::Forget(void* record) {
    const AdoptionTurn turn;
    const int slot = FindAdopted(record);
    if (slot >= 0 && adopted_hosts[slot] == this) {
        adopted_records[slot].store(nullptr, std::memory_order_release);
    }
}

uint32_t HostCallback::UnknownRecordRequests() { return unknown_record_requests.load(); }

int32_t HostCallback::Answer(void* record, bool editor, int32_t opcode, int32_t index, int32_t value, void* ptr,
                             float opt) {
    int32_t answer = 0;
    if (!editor) {
        switch (opcode) {
        case HOST_GET_SAMPLE_CLOCK: answer = static_cast<int32_t>(sample_clock); break;
        case HOST_GET_PIN_COUNT: answer = pin_count; break;
        case HOST_GET_PIN_BUFFER: answer = pin_buffer ? pin_buffer(index) : 0; break;
        default: break;
        }
    }
    if (!editor && opcode == HOST_PIN_STATUS && index >= 0 && index < kStatusPins) {
        if (statuses.size() <= static_cast<size_t>(index)) {
            statuses.resize(static_cast<size_t>(index) + 1, -1);
        }
        statuses[static_cast<size_t>(index)] = value;
    }
    const HostCall call{record, opcode, index, value, ptr, opt, editor, sample_clock, answer};
    if (recording) {
        calls.push_back(call);
    }
    if (on_call) {
        on_call(call);
    }
    return answer;
}

int32_t HostCallback::LastStatus(int32_t pin) const {
    return pin >= 0 && static_cast<size_t>(pin) < statuses.size() ? statuses[static_cast<size_t>(pin)] : -1;
}

std::vector<int32_t> HostCallback::Opcodes() const {
    std::vector<int32_t> opcodes;
    for (const HostCall& call : calls) {
        opcodes.push_back(call.opcode);
    }
    return opcodes;
}

// Covers what was recorded since the last Clear, not requests that came while `recording` was off.
size_t HostCallback::Count(int32_t opcode) const {
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const HostCall& c) { return c.opcode == opcode; }));
}

}  // namespace hostlib
