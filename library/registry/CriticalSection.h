#pragma once
// Holder of one Windows critical section, initialised for its whole lifetime.

#include <windows.h>

class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    CRITICAL_SECTION section;
};

// The library's global lock: built before main, destroyed at exit.
extern CriticalSection libraryLock;
