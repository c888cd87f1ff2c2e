#pragma once
// Holder of one Windows critical section, initialised for its whole lifetime,
// and the one way the programs hold a lock for a scope.

#include <windows.h>

class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    CRITICAL_SECTION section;
};

// Holds a critical section for its scope, also when the scope throws.
class LockHold {
public:
    explicit LockHold(CRITICAL_SECTION& section) : held(section) { EnterCriticalSection(&held); }
    explicit LockHold(CriticalSection& lock) : LockHold(lock.section) {}
    ~LockHold() { LeaveCriticalSection(&held); }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

private:
    CRITICAL_SECTION& held;
};

// The library's global lock: built before main, destroyed at exit.
extern CriticalSection libraryLock;
