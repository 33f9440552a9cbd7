// Process-wide single instances.
//
// Usage:
//   // the program entry owns the instance for the program's lifetime:
//   std::unique_ptr<com::sys::ScopedSingleton<Foo>> foo(new com::sys::ScopedSingleton<Foo>(args...));
//   Foo* f = com::sys::ScopedSingleton<Foo>::Instance();   // anywhere
// While a ScopedSingleton<Foo> lives it is the published instance; a second
// live one is a programming error (fatal assertion "instance == 0").  When
// none is published, Instance() creates one in static storage on first use
// (once per program) and returns it; after that static one is gone (program
// exit) Instance() fails the fatal assertion "instance", while TryInstance()
// returns null for code that must keep running during exit.
#pragma once

#include "com/sys/CriticalSection.h"
#include "com/sys/FatalAssert.h"

#include <atomic>
#include <utility>

namespace com::sys {

// Marker base of the classes that exist once.
template <class T>
class Singleton {};

template <class T>
class ScopedSingleton : public T, public Singleton<T> {
public:
    template <class... Args>
    explicit ScopedSingleton(Args&&... args) : T(std::forward<Args>(args)...)
    {
        ScopedSingleton* expected = nullptr;
        if (!Published().compare_exchange_strong(expected, this)) {
            FatalAssertionFailed("instance == 0", __FILE__, __LINE__);
        }
    }

    ~ScopedSingleton() { Published().exchange(nullptr); }

    ScopedSingleton(const ScopedSingleton&) = delete;
    ScopedSingleton& operator=(const ScopedSingleton&) = delete;

    static T* Instance()
    {
        T* instance = TryInstance();
        if (instance == nullptr) {
            FatalAssertionFailed("instance", __FILE__, __LINE__);
        }
        return instance;
    }

    // As Instance(), but null instead of the fatal assertion once the
    // static instance has been destroyed.
    static T* TryInstance()
    {
        ScopedSingleton* p = Published().load();
        if (p != nullptr) {
            return p;
        }
        {
            Lock<CriticalSection> lock(CreationLock());
            p = Published().load();
            if (p == nullptr && !Created()) {
                Created() = true;
                static ScopedSingleton instance; // publishes itself
                p = Published().load();
            }
        }
        return p;
    }

private:
    static std::atomic<ScopedSingleton*>& Published()
    {
        static std::atomic<ScopedSingleton*> published{nullptr};
        return published;
    }
    static bool& Created()
    {
        static bool created = false;
        return created;
    }
    // Never destroyed, so that Instance() stays safe during program exit.
    static CriticalSection& CreationLock()
    {
        static CriticalSection* lock = new CriticalSection;
        return *lock;
    }
};

} // namespace com::sys
