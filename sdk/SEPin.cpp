/*
 * Ties a pin to the place its value lives, then relays statuses both ways between the host and the
 * owning module.
 */
#include "SEPin.h"

#include "SEModule_base.h"

SEPin::~SEPin() = default;

void SEPin::Bind(SEModule_base* module, int32_t pin_number, int32_t datatype, void* variable) {
    m_module = module;
    m_pin_index = pin_number;
    m_datatype = datatype;
    m_value_ptr = variable;
    m_status = 0;

    // A variable given by the module wins over own storage, so even a DT_FSAMPLE pin asks for no
    // buffer here.
    if (variable != nullptr) {
        m_storage.host_value = 0;
        return;
    }
    switch (datatype) {
    case DT_INT16: m_storage.int16_value = 0; break;
    case DT_BYTE: m_storage.byte_value = 0; break;
    case DT_FSAMPLE:
        // Holds the buffer's address, not samples: Samples() reads a pointer through m_value_ptr
        // either way.
        m_storage.host_value = static_cast<uint32_t>(
            module->AskHost(HOST_GET_PIN_BUFFER, pin_number, 0, nullptr, 0.0f));
        break;
    case DT_FLOAT: m_storage.float_value = 0.0f; break;
    case DT_INT: m_storage.int_value = 0; break;
    default: return;  // no own storage: the value pointer stays null
    }
    m_value_ptr = &m_storage;
}

void SEPin::ReceiveStatus(int32_t status) {
    if (m_module == nullptr) {
        return;  // beyond the pin table: no owner to tell
    }
    // Stored before the callback, so that OnPinStatusChange can read it through Status().
    m_status = status;
    m_module->OnPinStatusChange(this);
    if (status == 1) {
        m_status = 0;
    }
}

void SEPin::SendStatus(uint32_t time, int32_t status) {
    if (m_module == nullptr) {
        return;
    }
    // The pointer argument carries the clock as a number, not an address.
    m_module->AskHost(HOST_PIN_STATUS, m_pin_index, status,
                      reinterpret_cast<void*>(static_cast<uintptr_t>(time)), 0.0f);
}
