// An organ tone whose wavetable is built on two threads: Output plays one
// cycle of a tone of 16 harmonics (drawbar weights), read from a table of
// 4096 points at the frequency of the Pitch input. The table holds only the
// harmonics below half the sample rate for the highest pitch played well
// (2 kHz), so it is built again whenever the host sets another sample rate:
// work worth sharing between two cores, on the host's main thread, where a
// module may wait.
//
// The kit's SEThread.h gives the thread, the lock and the condition
// (std::thread and std::mutex would link the MinGW POSIX thread library,
// which se_add_module refuses):
// - a worker of the object's own starts in Open and ends in the destructor
//   (opcode 1): no thread outlives its object, so the library can go;
// - for each build, the calling thread asks the worker, under the lock, for
//   the upper half of the table, builds the lower half itself and waits on
//   the condition until the worker is done: the same table, bit for bit,
//   whichever thread built which half;
// - when no thread can be had, the calling thread builds the whole table:
//   the module works the same, a little slower to open.
// The audio thread never takes the lock: it reads the finished table.
//
// Pins: Pitch is a float the host writes (Hz); Output is a sample stream.
#include "SEFloatingPointScope.h"
#include "SEGUI_base.h"
#include "SEModuleProperties.h"
#include "SEModule_base.h"
#include "SEThread.h"

namespace {

enum { PITCH_PIN, OUTPUT_PIN, PIN_COUNT };
constexpr int kPoints = 4096;  // one cycle; a power of two, so the phase wraps by masking
constexpr int kHarmonics = 16;
constexpr float kHighestPitch = 2000.0f;
constexpr double kPi = 3.14159265358979323846;

// sin(2 pi * turns) for turns in [0, 1), as a polynomial (no maths library,
// so nothing runs on the x87 unit); accurate to about 1e-9.
double SineOfTurns(double turns) {
    double x = 2.0 * kPi * (turns < 0.5 ? turns : turns - 1.0);  // -pi to pi
    const bool flip = x > kPi / 2 || x < -kPi / 2;
    if (flip) {
        x = (x > 0 ? kPi : -kPi) - x;  // sin(pi - x) = sin(x)
    }
    const double x2 = x * x;
    return x * (1 + x2 * (-1.0 / 6 + x2 * (1.0 / 120 + x2 * (-1.0 / 5040 + x2 * (1.0 / 362880 +
                x2 * (-1.0 / 39916800 + x2 * (1.0 / 6227020800.0)))))));
}

struct Table {
    float points[kPoints + 1];  // one more, equal to the first: interpolation needs no wrap
};

// Points [from, to) of the table of `harmonics` harmonics, on any thread.
void BuildPoints(Table* table, int harmonics, int from, int to) {
    static const float weights[kHarmonics] = {1.0f, 0.8f, 0.6f, 0.5f, 0.3f, 0.25f, 0.2f, 0.1f,
                                              0.1f, 0.08f, 0.06f, 0.05f, 0.04f, 0.03f, 0.02f, 0.01f};
    const SEFloatingPointScope default_state;
    for (int i = from; i < to; ++i) {
        double sum = 0.0;
        for (int h = 1; h <= harmonics; ++h) {
            const int turn = (i * h) % kPoints;
            sum += weights[h - 1] * SineOfTurns(static_cast<double>(turn) / kPoints);
        }
        table->points[i] = static_cast<float>(sum * 0.25);
    }
}

class Organ : public SEModule_base {
public:
    Organ(SEAudioMasterCallback callback, void* host_value) : SEModule_base(callback, host_value) {}
    // Opcode 1: the worker told to stop and waited for before anything it uses goes.
    ~Organ() override {
        {
            const SELockGuard hold(m_lock);
            m_stop = true;
        }
        m_changed.WakeAll();
        m_worker.Join();
    }

    bool DescribePin(int32_t index, SEPinProperties* properties) override {
        switch (index) {
        case PITCH_PIN:
            properties->name = "Pitch";
            properties->direction = DR_IN;
            properties->datatype = DT_FLOAT;
            properties->variable = &m_pitch;
            properties->default_value = "220";
            return true;
        case OUTPUT_PIN:
            properties->name = "Output";
            properties->direction = DR_OUT;
            properties->datatype = DT_FSAMPLE;
            return true;
        default: return false;
        }
    }

    // On the host's main thread, before open and at any time after.
    void SetSampleRate(float sample_rate) override {
        SEModule_base::SetSampleRate(sample_rate);
        if (m_opened) {
            Build();
        }
    }

    void Open() override {
        SetProcessRoutine<&Organ::Process>();
        SEModule_base::Open();
        // Fails softly: without a worker, Build does all the work itself.
        m_worker.Start<Organ, &Organ::Work>(this);
        m_opened = true;
        Build();
        if (PinCount() >= PIN_COUNT) {
            PinAt(OUTPUT_PIN)->SendStatus(SampleClock(), ST_RUN);
        }
    }

    // Once per block, on the host's audio thread: no lock, no allocation.
    void Process() {
        float* out = PinCount() >= PIN_COUNT ? PinAt(OUTPUT_PIN)->Samples() : nullptr;
        if (out == nullptr) {
            return;
        }
        const int32_t count = BlockSize();
        const SEFloatingPointScope default_state;
        const float rate = SampleRate() > 0.0f ? SampleRate() : 44100.0f;
        const float pitch = m_pitch > 0.0f && m_pitch < rate / 2 ? m_pitch : 0.0f;
        const float step = pitch * kPoints / rate;
        float phase = m_phase;
        for (int32_t i = 0; i < count; ++i) {
            const int k = static_cast<int>(phase);
            const float t = phase - static_cast<float>(k);
            out[i] = m_table.points[k] + t * (m_table.points[k + 1] - m_table.points[k]);
            phase += step;
            if (phase >= kPoints) {
                phase -= kPoints;
            }
        }
        m_phase = phase;
    }

private:
    int Harmonics() {
        int harmonics = kHarmonics;
        while (harmonics > 1 && harmonics * kHighestPitch >= SampleRate() / 2) {
            --harmonics;
        }
        return harmonics;
    }

    // The table for the sample rate now, the upper half by the worker.
    void Build() {
        const int harmonics = Harmonics();
        bool shared = false;
        if (m_worker.Started()) {
            const SELockGuard hold(m_lock);
            m_job_harmonics = harmonics;
            m_job_pending = true;
            shared = true;
        }
        if (shared) {
            m_changed.WakeAll();
        }
        BuildPoints(&m_table, harmonics, 0, shared ? kPoints / 2 : kPoints);
        if (shared) {
            const SELockGuard hold(m_lock);
            while (m_job_pending) {
                m_changed.Wait(m_lock);
            }
        }
        m_table.points[kPoints] = m_table.points[0];
    }

    // The worker: waits for a job or the stop, under the lock.
    void Work() {
        m_lock.Lock();
        while (!m_stop) {
            if (!m_job_pending) {
                m_changed.Wait(m_lock);
                continue;
            }
            const int harmonics = m_job_harmonics;
            m_lock.Unlock();
            BuildPoints(&m_table, harmonics, kPoints / 2, kPoints);
            m_lock.Lock();
            m_job_pending = false;
            m_changed.WakeAll();
        }
        m_lock.Unlock();
    }

    float m_pitch = 220.0f;
    float m_phase = 0.0f;
    bool m_opened = false;
    Table m_table{};
    SELock m_lock;          // guards the three below, between Build and Work
    SECondition m_changed;  // a job, its end or the stop
    bool m_job_pending = false;
    int m_job_harmonics = 0;
    bool m_stop = false;
    SEThread m_worker;  // last: joined (in the destructor) before the rest goes
};

const char kIdentity[] = "Example Organ";

}  // namespace

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) noexcept {
    return SEDescribeSingleModule(module_number, properties, kIdentity);
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) noexcept {
    return SEMakeSingleModule<Organ, SEGUI_base>(module_number, object_type, callback, host_value);
}
