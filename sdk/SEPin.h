// One processing-side pin: where its value lives, its number, type and the
// last status the host set for it. Pins live in their module's pin array,
// built by the module's open and released with the module; they are used
// only from inside the host's calls into that module.
#pragma once

#include <cstring>

#include "se_types.h"

class SEModule_base;

class SEPin {
public:
    SEPin() = default;  // unbound until Bind
    virtual ~SEPin();

    // Called by the module's open only: the pin takes its owner, number,
    // type and the variable holding its value (or its own storage).
    void Bind(SEModule_base* module, int32_t pin_number, int32_t datatype, void* variable);
    // A status from the host, inside the event entry: stored, then the
    // owner's OnPinStatusChange; status 1 is reset to 0 afterwards. Pins that
    // were never bound ignore it.
    void ReceiveStatus(int32_t status);
    // Announces a change of the pin to the host at the given sample clock, from
    // inside a call of the host, after the pin's variable holds the new value.
    void SendStatus(uint32_t time, int32_t status);

    // A DT_FSAMPLE pin's samples for the current block, where the host's
    // answer to HOST_GET_PIN_BUFFER (or the pin's variable, which the host
    // sets) locates them: the module's BlockSize() floats from there. Read or
    // write them inside the process routine only. Null for a pin of another
    // type, an unbound pin, and when the host gave no buffer.
    float* Samples() const {
        if (m_datatype != DT_FSAMPLE || m_value_ptr == nullptr) {
            return nullptr;
        }
        float* samples;
        std::memcpy(&samples, m_value_ptr, sizeof samples);
        return samples;
    }

    bool IsBound() const { return m_module != nullptr; }
    void* ValuePtr() const { return m_value_ptr; }
    SEModule_base* Module() const { return m_module; }
    int32_t PinIndex() const { return m_pin_index; }
    int32_t Status() const { return m_status; }
    int32_t Datatype() const { return m_datatype; }

private:
    void* m_value_ptr = nullptr;
    SEModule_base* m_module = nullptr;
    int32_t m_pin_index = 0;
    int32_t m_status = 0;
    int32_t m_datatype = 0;
    union Storage {
        int16_t int16_value;
        uint8_t byte_value;
        int32_t int_value;
        float float_value;
        uint32_t host_value;  // the host's answer to HOST_GET_PIN_BUFFER
    } m_storage{};
};
