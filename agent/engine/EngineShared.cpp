/*
 * Implements the counted state that an engine shares with its thread. Every observer call passes
 * through callObserver under observerLock, so cutOff can clear the observer between two calls, and
 * any later call does nothing. cutOff and finishRun meet under that same lock: whichever runs
 * second learns from the other's flag whether the thread or the engine releases the socket layer.
 */
#include "engine/EngineShared.h"

#include "engine/EngineClock.h"

namespace {

const char credentialsRejected[] = "Subdomínio ou senha inválidos";
const int updateHoldSeconds = 600;

}  // namespace

EngineShared::EngineShared(DdnsUpdaterObserver* observer, EngineClock* clock)
    : wakeEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)), clock(clock), observer(observer)
{
}

void EngineShared::addReference()
{
    InterlockedIncrement(&references);
}

void EngineShared::release()
{
    // The last holder, engine or thread, frees the state; references starts at 1 for the creator.
    if (InterlockedDecrement(&references) == 0)
        delete this;
}

EngineShared* EngineShared::copy()
{
    EngineShared* fresh = new EngineShared(observer, clock);
    {
        // The strings are copied under the lock that the setters use; the flags are atomics and
        // need none.
        LockHold hold(lock);
        fresh->hostName = hostName;
        fresh->password = password;
    }
    fresh->realIp = realIp.load();
    fresh->ipv4Enabled = ipv4Enabled.load();
    fresh->ipv6Enabled = ipv6Enabled.load();
    return fresh;
}

void EngineShared::holdUpdates(const RefString& why)
{
    error(why);
    // updateIfDue compares this with the loop's time and sends nothing before it; takeSettings
    // sets it back to 0 when the settings change.
    nextUpdateAllowed = clock->now() + updateHoldSeconds;
}

void EngineShared::rejectCredentials()
{
    holdUpdates(credentialsRejected);
}

bool EngineShared::stopRequested()
{
    LockHold hold(lock);
    return stopFlag;
}

template <class Call>
void EngineShared::callObserver(Call call)
{
    LockHold hold(observerLock);
    if (observer)
        call(*observer);
}

void EngineShared::log(const RefString& text)
{
    callObserver([&](DdnsUpdaterObserver& o) { o.onLog(text); });
}

void EngineShared::error(const RefString& text)
{
    callObserver([&](DdnsUpdaterObserver& o) { o.onError(text); });
}

void EngineShared::ipv4Updated(uint32_t address)
{
    callObserver([&](DdnsUpdaterObserver& o) { o.onIPv4Updated(address); });
}

void EngineShared::ipv6Updated(const uint8_t* address)
{
    callObserver([&](DdnsUpdaterObserver& o) { o.onIPv6Updated(address); });
}

bool EngineShared::acquireConnection(int protocol, int port, uint32_t address, AbSocket** socket,
                                            void** cookie)
{
    bool given = false;
    callObserver([&](DdnsUpdaterObserver& o) {
        // A true return with a null socket counts as no loan, so callers never use a null socket.
        given = o.acquireConnection(protocol, port, address, socket, cookie) && *socket;
    });
    return given;
}

void EngineShared::releaseConnection(AbSocket* socket, void* cookie)
{
    callObserver([&](DdnsUpdaterObserver& o) { o.releaseConnection(socket, cookie); });
}

bool EngineShared::localIPv4(uint32_t* address)
{
    bool found = false;
    callObserver([&](DdnsUpdaterObserver& o) { found = o.getLocalIPv4(address); });
    return found;
}

bool EngineShared::cutOff()
{
    LockHold hold(observerLock);
    // A thread that has already finished its run keeps its observer; stop then releases the socket
    // layer itself.
    if (runOver)
        return false;
    observer = nullptr;
    cutOffFlag = true;
    return true;
}

bool EngineShared::finishRun()
{
    LockHold hold(observerLock);
    runOver = true;
    return cutOffFlag;
}
