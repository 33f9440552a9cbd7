// Critical sections and their scope guard.
//
// Usage:
//   com::sys::CriticalSection cs;                      // recursive lock
//   { com::sys::Lock<com::sys::CriticalSection> lock(&cs); ... }
// A thread may enter a critical section it already holds; it leaves it as
// often as it entered.
#pragma once

#include <mutex>

namespace com::sys {

class CriticalSection {
public:
    CriticalSection() = default;
    ~CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { m_mutex.lock(); }
    void Leave() { m_mutex.unlock(); }
    bool TryEnter() { return m_mutex.try_lock(); }

    // For std::lock_guard and friends.
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex m_mutex;
};

// Enters the critical section in the constructor, leaves it in the destructor.
template <class T>
class Lock {
public:
    explicit Lock(T* section) : m_section(section) { m_section->Enter(); }
    explicit Lock(T& section) : Lock(&section) {}
    ~Lock() { m_section->Leave(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    T* m_section;
};

} // namespace com::sys
