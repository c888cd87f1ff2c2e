#pragma once
// What an engine and its thread share: the settings, the flags, the wake event
// and the way to the observer. It is counted, so whichever of the two ends
// last frees it. When stop gives up waiting, the engine cuts the thread off
// from the observer and leaves this state to it; the thread then ends by
// itself when its request returns.

#include "engine/DdnsUpdaterObserver.h"
#include "strings/RefString.h"
#include "win/CriticalSection.h"
#include "win/Handles.h"

#include <atomic>

class EngineClock;

struct EngineShared {
    EngineShared(DdnsUpdaterObserver* observer, EngineClock* clock);
    EngineShared(const EngineShared&) = delete;
    EngineShared& operator=(const EngineShared&) = delete;

    void addReference();
    void release();

    // A fresh state with the same settings, observer and clock.
    EngineShared* copy();

    // The observer's operations. Each runs under observerLock and does
    // nothing (false where a result is asked) once the thread is cut off.
    void log(const RefString& text);
    void error(const RefString& text);
    void ipv4Updated(uint32_t address);
    void ipv6Updated(const uint8_t* address);
    bool acquireConnection(int protocol, int port, uint32_t address, AbSocket** socket, void** cookie);
    void releaseConnection(AbSocket* socket, void* cookie);
    bool localIPv4(uint32_t* address);

    // Stores a setting under the lock, marks the settings changed, then
    // wakes the loop.
    template <class Store>
    void change(Store store)
    {
        {
            LockHold hold(lock);
            store();
            changedFlag = true;
        }
        SetEvent(wakeEvent.get());
    }

    // The provider refused the update: says why, and holds updates back for
    // 600 s or until the settings change.
    void holdUpdates(const RefString& why);
    // The same for a refused host name or password.
    void rejectCredentials();

    // The stop flag, read under the lock.
    bool stopRequested();

    // Called by stop when its wait ran out: false when the thread has ended
    // meanwhile; otherwise the thread loses its observer and will release
    // the socket layer itself when it ends.
    bool cutOff();
    // Called by the thread when its loop is over: true when it was cut off,
    // so that the socket layer is its to release.
    bool finishRun();

    LONG references = 1;
    Handle wakeEvent;    // none when the system could not make it
    CriticalSection lock;  // the settings and the two flags
    bool stopFlag = false;
    bool changedFlag = false;
    RefString hostName;
    RefString password;
    std::atomic<bool> realIp{true};
    std::atomic<bool> ipv6Enabled{false};
    std::atomic<bool> ipv4Enabled{true};
    std::atomic<DWORD> threadId{0};

    // The engine thread's alone.
    int32_t nextUpdateAllowed = 0;
    EngineClock* clock;

private:
    // Runs one call of the observer, unless the thread has been cut off.
    template <class Call>
    void callObserver(Call call);

    CriticalSection observerLock;  // every call of the observer, and cutting it off
    DdnsUpdaterObserver* observer;
    bool cutOffFlag = false;
    bool runOver = false;
};
