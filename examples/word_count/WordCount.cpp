// A word count: whenever the Text input changes, Words gets the number of
// words in it (runs of characters between white space). A control-rate
// module: it works only on input changes, never per block, and allocates
// nothing there, so the host may change Text from its audio thread.
//
// Pins: Text is a text the host sets (DT_TEXT: the variable is a const char*
// the host writes; null until the host has set it, and valid only until the
// host's next change of it, so the module keeps the count, never the text);
// Words is an integer output (DT_INT).
#include "SEGUI_base.h"
#include "SEModuleProperties.h"
#include "SEModule_base.h"

namespace {

enum { TEXT_PIN, WORDS_PIN, PIN_COUNT };

class WordCount : public SEModule_base {
public:
    WordCount(SEAudioMasterCallback callback, void* host_value) : SEModule_base(callback, host_value) {}

    bool DescribePin(int32_t index, SEPinProperties* properties) override {
        switch (index) {
        case TEXT_PIN:
            properties->name = "Text";
            properties->direction = DR_IN;
            properties->datatype = DT_TEXT;
            properties->variable = &m_text;
            return true;
        case WORDS_PIN:
            properties->name = "Words";
            properties->direction = DR_OUT;
            properties->datatype = DT_INT;
            properties->variable = &m_words;
            properties->default_value = "0";
            return true;
        default: return false;
        }
    }

    // Works only on input changes: installs the frame's idle routine, which
    // tells the host in every block that there was nothing to do (the host
    // may then stop calling it); the pins come from the base Open.
    void Open() override {
        SetProcessRoutine(&SEModule_base::ProcessIdle);
        SEModule_base::Open();
        Publish();  // the count of whatever the text holds now (nothing yet)
    }

    // An input changed (the event entry, usually on the host's audio thread):
    // the text's variable already holds the new text. Counts in place: no
    // allocation, no lock, no library call.
    void OnPinStatusChange(SEPin* pin) override {
        if (pin->PinIndex() == TEXT_PIN) {
            Publish();
        }
    }

private:
    static bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

    void Publish() {
        int32_t words = 0;
        bool in_word = false;
        for (const char* c = m_text; c != nullptr && *c != '\0'; ++c) {
            const bool space = IsSpace(*c);
            words += !space && !in_word;
            in_word = !space;
        }
        m_words = words;
        if (PinCount() > WORDS_PIN) {
            PinAt(WORDS_PIN)->SendStatus(SampleClock(), ST_ONE_OFF);
        }
    }

    const char* m_text = nullptr;
    int32_t m_words = 0;
};

const char kIdentity[] = "Example Word Count";

}  // namespace

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) noexcept {
    return SEDescribeSingleModule(module_number, properties, kIdentity);
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) noexcept {
    return SEMakeSingleModule<WordCount, SEGUI_base>(module_number, object_type, callback, host_value);
}
