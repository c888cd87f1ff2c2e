/*
 * Defines libraryLock and ties the critical section's setup and teardown to the holder's lifetime.
 */
#include "win/CriticalSection.h"

CriticalSection libraryLock;

CriticalSection::CriticalSection()
{
    InitializeCriticalSection(&section);
}

CriticalSection::~CriticalSection()
{
    DeleteCriticalSection(&section);
}
