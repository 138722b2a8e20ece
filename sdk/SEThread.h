// Threads, locks, conditions and thread-local storage for a module, over
// Windows itself.
//
// Why not std::thread, std::mutex, std::condition_variable, std::call_once or
// thread_local: with this compiler they come from the MinGW POSIX thread
// library, which, linked statically into a library that a host loads and
// unloads, leaves a thread and an event in the host's process on every
// unload, and aborts the host when a thread or an allocation inside it fails.
// se_add_module stops a build that links it and points here.
//
// What these promise:
// - Nothing fails loudly: a thread that cannot be made, or a slot of
//   thread-local storage that cannot be had, is an answer (false, null) that
//   the module handles; nothing throws or aborts, and nothing takes memory
//   from the heap (a thread's stack and handle are Windows' own).
// - Nothing is left behind: each holds its Windows object only while it lives
//   (SELock and SECondition hold none at all), so a module that ends its
//   threads in Close leaves nothing once closed and unloaded.
// - Every call may come from any thread. A lock or a wait never belongs on
//   the host's audio thread (events and blocks): there, hand values over with
//   std::atomic (lock-free on this target for 1, 2 and 4 bytes) and wake a
//   worker with SESignal::Set, which never waits.
//
// The rule for threads: start them in Open (or later) and end them in Close,
// from the object that owns them; never keep a running SEThread in a static
// object, whose destructor would wait for it while Windows holds its loader
// lock (a deadlock), and never let a thread run on after Close: the host may
// unload the library as soon as the last object is closed.
#pragma once

#if defined(_WIN32_WINNT) && _WIN32_WINNT < 0x0600
#error "SEThread.h needs Windows Vista's lock and condition calls: define _WIN32_WINNT as 0x0600 or above"
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>

// A lock without a Windows object behind it (a slim reader/writer lock used
// exclusively): nothing to create or free, never fails, not recursive.
class SELock {
public:
    SELock() noexcept = default;
    SELock(const SELock&) = delete;
    SELock& operator=(const SELock&) = delete;

    void Lock() noexcept { AcquireSRWLockExclusive(&m_lock); }
    // Takes the lock if it is free, without waiting: true when taken.
    bool TryLock() noexcept { return TryAcquireSRWLockExclusive(&m_lock) != 0; }
    void Unlock() noexcept { ReleaseSRWLockExclusive(&m_lock); }

private:
    friend class SECondition;
    SRWLOCK m_lock = SRWLOCK_INIT;
};

// Holds a lock for the scope it lives in.
class SELockGuard {
public:
    explicit SELockGuard(SELock& lock) noexcept : m_lock(lock) { m_lock.Lock(); }
    ~SELockGuard() { m_lock.Unlock(); }
    SELockGuard(const SELockGuard&) = delete;
    SELockGuard& operator=(const SELockGuard&) = delete;

private:
    SELock& m_lock;
};

// Waiting for a change that another thread makes under a lock, and waking the
// waiters: a Windows condition variable, nothing to create or free. Waits
// may wake without a reason: wait in a loop that tests the condition.
class SECondition {
public:
    SECondition() noexcept = default;
    SECondition(const SECondition&) = delete;
    SECondition& operator=(const SECondition&) = delete;

    // Called with `lock` held: releases it while waiting, holds it again on return.
    void Wait(SELock& lock) noexcept { SleepConditionVariableSRW(&m_condition, &lock.m_lock, INFINITE, 0); }
    // The same for at most `milliseconds`: false when the time ran out.
    bool WaitFor(SELock& lock, unsigned long milliseconds) noexcept {
        return SleepConditionVariableSRW(&m_condition, &lock.m_lock, milliseconds, 0) != 0;
    }
    // Never wait, with or without the lock held (from the audio thread, wake
    // a worker with SESignal instead: checkers count condition calls as waits).
    void WakeOne() noexcept { WakeConditionVariable(&m_condition); }
    void WakeAll() noexcept { WakeAllConditionVariable(&m_condition); }

private:
    CONDITION_VARIABLE m_condition = CONDITION_VARIABLE_INIT;
};

// Waking a thread from any thread, the audio thread included: a Windows
// event that resets itself when a waiter wakes. Holds its handle from Create
// until it is destroyed.
class SESignal {
public:
    SESignal() noexcept = default;
    ~SESignal() {
        if (m_event != nullptr) {
            CloseHandle(m_event);
        }
    }
    SESignal(const SESignal&) = delete;
    SESignal& operator=(const SESignal&) = delete;

    // False when Windows has no event to give; Set and Wait then do nothing.
    bool Create() noexcept {
        if (m_event == nullptr) {
            m_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        }
        return m_event != nullptr;
    }
    // Wakes one waiter, or the next to wait; never waits itself.
    void Set() noexcept {
        if (m_event != nullptr) {
            SetEvent(m_event);
        }
    }
    // Waits until Set (true) or `milliseconds` have passed (false).
    bool Wait(unsigned long milliseconds = INFINITE) noexcept {
        return m_event != nullptr && WaitForSingleObject(m_event, milliseconds) == WAIT_OBJECT_0;
    }

private:
    HANDLE m_event = nullptr;
};

// One thread running one routine. The object must outlive the thread: Join
// (or the destructor, which joins) waits for the routine to return.
class SEThread {
public:
    using Routine = void (*)(void* argument);

    SEThread() noexcept = default;
    ~SEThread() { Join(); }
    SEThread(const SEThread&) = delete;
    SEThread& operator=(const SEThread&) = delete;

    // Runs routine(argument) on a new thread: false, and nothing started,
    // when Windows cannot make one (or one is already running here). A stack
    // size of 0 takes the library's default.
    bool Start(Routine routine, void* argument, size_t stack_size = 0) noexcept {
        if (m_handle != nullptr || routine == nullptr) {
            return false;
        }
        m_routine = routine;
        m_argument = argument;
        m_handle = CreateThread(nullptr, stack_size, &SEThread::Entry, this,
                                stack_size != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
        return m_handle != nullptr;
    }
    // Runs object->*Member() on a new thread: Start<Worker, &Worker::Run>(this).
    template <class T, void (T::*Member)()>
    bool Start(T* object, size_t stack_size = 0) noexcept {
        return Start([](void* o) { (static_cast<T*>(o)->*Member)(); }, object, stack_size);
    }
    bool Started() const noexcept { return m_handle != nullptr; }
    // Waits for the routine to return and lets the thread go; does nothing
    // when none was started. Never from the thread itself.
    void Join() noexcept {
        if (m_handle != nullptr) {
            WaitForSingleObject(m_handle, INFINITE);
            CloseHandle(m_handle);
            m_handle = nullptr;
        }
    }

private:
    static DWORD WINAPI Entry(void* self) {
        const SEThread* thread = static_cast<const SEThread*>(self);
        thread->m_routine(thread->m_argument);
        return 0;
    }

    HANDLE m_handle = nullptr;
    Routine m_routine = nullptr;
    void* m_argument = nullptr;
};

// A pointer of each thread's own (thread_local for a module): one Windows
// thread-local slot, taken by the constructor and given back by the
// destructor. When Windows has no slot left, Valid() is false, Set answers
// false and Get null. Each thread's pointer starts null; what it points to
// is the module's to free before the thread ends.
template <class T>
class SEThreadLocal {
public:
    SEThreadLocal() noexcept : m_slot(TlsAlloc()) {}
    ~SEThreadLocal() {
        if (Valid()) {
            TlsFree(m_slot);
        }
    }
    SEThreadLocal(const SEThreadLocal&) = delete;
    SEThreadLocal& operator=(const SEThreadLocal&) = delete;

    bool Valid() const noexcept { return m_slot != TLS_OUT_OF_INDEXES; }
    T* Get() const noexcept { return Valid() ? static_cast<T*>(TlsGetValue(m_slot)) : nullptr; }
    bool Set(T* value) noexcept { return Valid() && TlsSetValue(m_slot, value) != 0; }

private:
    DWORD m_slot;
};
