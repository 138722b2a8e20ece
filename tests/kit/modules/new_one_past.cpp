// A module on the kit that holds blocks of every kind its operator new and
// new[] hand out (sizes of 1 byte to 48000, alignments of 1 to 32, plain and
// nothrow, objects, arrays, a vector's and a string's storage) and, on an
// input change, writes one byte past one of them: the fault that a heap whose
// blocks end against a page that cannot be touched must catch where it
// happens, whatever the size and alignment.
//
// Pins as the sequencer's, so that a test host drives it the same way: INDEX
// (an integer) picks what the change does, ARRAY is not read, OUTPUT tells
// how many blocks there are. INDEX k from 1 to that number writes one byte
// past block k; 0 writes the last byte of every block, inside them all.
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "SEGUI_base.h"
#include "SEModuleProperties.h"
#include "SEModule_base.h"

namespace {

struct Triple {
    int32_t a, b, c;  // 12 bytes, aligned to 4
};
struct alignas(16) Vector4 {
    float lanes[4];  // 16 bytes, aligned to 16: the plain form
};
struct alignas(32) Line32 {
    unsigned char bytes[32];  // 32 bytes, aligned to 32: the aligned form
};

class NewOnePast : public SEModule_base {
public:
    NewOnePast(SEAudioMasterCallback callback, void* host_value) : SEModule_base(callback, host_value) {}
    ~NewOnePast() override {
        delete m_byte;
        delete[] m_three;
        delete[] m_thirteen;
        delete m_triple;
        delete[] m_doubles;
        delete[] m_quarter_second_44100;
        delete[] m_quarter_second_48000;
        delete[] m_vectors;
        delete m_line;
        delete[] m_lines;
    }

    bool DescribePin(int32_t index, SEPinProperties* properties) override {
        static const char* const names[] = {"INDEX", "ARRAY", "OUTPUT"};
        static const int32_t types[] = {DT_INT, DT_TEXT, DT_FLOAT};
        void* const variables[] = {&m_index, &m_array, &m_output};
        if (index < 0 || index > 2) {
            return false;
        }
        properties->name = names[index];
        properties->datatype = types[index];
        properties->direction = index == 2 ? DR_OUT : DR_IN;
        properties->variable = variables[index];
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        m_byte = new (std::nothrow) unsigned char;
        m_three = new char[3];
        m_thirteen = new (std::nothrow) char[13];
        m_triple = new Triple;
        m_doubles = new double[3];
        m_quarter_second_44100 = new float[11025];
        m_quarter_second_48000 = new (std::nothrow) float[12000];
        m_vectors = new Vector4[3];
        m_line = new Line32;
        m_lines = new (std::nothrow) Line32[3];
        m_vector.assign(11025, 0.0f);
        m_string.assign(100, 'x');
        m_ints.reset(new int32_t[7]);
        const Block blocks[] = {{m_byte, 1},
                                {m_three, 3},
                                {m_thirteen, 13},
                                {m_triple, sizeof(Triple)},
                                {m_doubles, 3 * sizeof(double)},
                                {m_quarter_second_44100, 11025 * sizeof(float)},
                                {m_quarter_second_48000, 12000 * sizeof(float)},
                                {m_vectors, 3 * sizeof(Vector4)},
                                {m_line, sizeof(Line32)},
                                {m_lines, 3 * sizeof(Line32)},
                                {m_vector.data(), m_vector.capacity() * sizeof(float)},
                                {m_string.data(), m_string.capacity() + 1},  // and its terminating NUL
                                {m_ints.get(), 7 * sizeof(int32_t)}};
        static_assert(sizeof blocks / sizeof blocks[0] == kBlocks, "every block in the table");
        for (int32_t b = 0; b < kBlocks; ++b) {
            m_blocks[b] = blocks[b];
        }
        m_output = static_cast<float>(kBlocks);
    }

    void OnPinStatusChange(SEPin*) override {
        if (m_index == 0) {
            for (const Block& block : m_blocks) {
                static_cast<volatile unsigned char*>(block.memory)[block.size - 1] = 0x5A;
            }
        } else if (m_index >= 1 && m_index <= kBlocks) {
            const Block& block = m_blocks[m_index - 1];
            static_cast<volatile unsigned char*>(block.memory)[block.size] = 0x5A;  // the fault
        }
    }

private:
    static constexpr int32_t kBlocks = 13;
    struct Block {
        void* memory;
        size_t size;
    };

    int32_t m_index = 0;
    const char* m_array = nullptr;
    float m_output = 0.0f;
    unsigned char* m_byte = nullptr;
    char* m_three = nullptr;
    char* m_thirteen = nullptr;
    Triple* m_triple = nullptr;
    double* m_doubles = nullptr;
    float* m_quarter_second_44100 = nullptr;
    float* m_quarter_second_48000 = nullptr;
    Vector4* m_vectors = nullptr;
    Line32* m_line = nullptr;
    Line32* m_lines = nullptr;
    std::vector<float> m_vector;
    std::string m_string;
    std::unique_ptr<int32_t[]> m_ints;
    Block m_blocks[kBlocks] = {};
};

}  // namespace

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) noexcept {
    return SEDescribeSingleModule(module_number, properties, "Kit New One Past");
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) noexcept {
    return SEMakeSingleModule<NewOnePast, SEGUI_base>(module_number, object_type, callback, host_value);
}
