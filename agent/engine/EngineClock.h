#pragma once
// The time and the wait of an engine's loop. The loop asks for both through
// this interface so that a test can drive it pass by pass; the system's clock
// and wait are the default.

#include <cstdint>

class EngineClock {
public:
    // Seconds since 1970.
    virtual int32_t now() = 0;
    // Waits on the engine's wake event (a Windows event handle) until it is
    // set or the milliseconds have passed.
    virtual void wait(void* wakeEvent, uint32_t milliseconds) = 0;

protected:
    ~EngineClock() = default;
};

// time() and WaitForSingleObject.
EngineClock& systemClock();
