// The gain of the examples with a std::thread started at open under a
// std::mutex and joined at close.
#include <mutex>
#include <thread>

#include "SEGUI_base.h"
#include "SEModuleProperties.h"
#include "SEModule_base.h"

namespace {

// Opening starts one worker thread that takes and releases a mutex shared with Open; destruction
// waits for that thread to finish.
class Threaded : public SEModule_base {
public:
    Threaded(SEAudioMasterCallback callback, void* host_value) : SEModule_base(callback, host_value) {}
    ~Threaded() override {
        // Without a started thread there is nothing to join. A started one must be joined before
        // the members go: it locks m_lock through this, and destroying a joinable std::thread
        // calls std::terminate.
        if (m_worker.joinable()) {
            m_worker.join();
        }
    }
    bool DescribePin(int32_t index, SEPinProperties* properties) override {
        if (index != 0) {
            return false;
        }
        properties->name = "Output";
        properties->direction = DR_OUT;
        properties->datatype = DT_FSAMPLE;
        return true;
    }
    void Open() override {
        SEModule_base::Open();
        const std::lock_guard<std::mutex> hold(m_lock);
        // The worker waits at its own lock until Open returns and releases hold, so m_worker is
        // already assigned when it gets through.
        m_worker = std::thread([this] { const std::lock_guard<std::mutex> inner(m_lock); });
    }

private:
    std::mutex m_lock;
    std::thread m_worker;
};

}  // namespace

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) noexcept {
    return SEDescribeSingleModule(module_number, properties, "std::thread module");
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) noexcept {
    return SEMakeSingleModule<Threaded, SEGUI_base>(module_number, object_type, callback, host_value);
}
