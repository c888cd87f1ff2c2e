#include "engine/DdnsUpdater.h"

#include "engine/AgentLog.h"
#include "engine/EngineClock.h"
#include "engine/EngineShared.h"
#include "sockets/AbSocket.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

class SystemClock : public EngineClock {
public:
    int32_t now() override { return static_cast<int32_t>(time(nullptr)); }
    void wait(void* wakeEvent, uint32_t milliseconds) override { WaitForSingleObject(wakeEvent, milliseconds); }
};

SystemClock theSystemClock;

// The loop's texts: its lines on the standard output and in the log.
const char threadNotStarted[] = "erro iniciando thread de servico\n";
const char escapedTheLoop[] = "exeption in main window thread\n";
const char discovering[] = "Verificando endereço IP atual";
const char noIpv4[] = "Não foi possível encontrar um endereço IPv4 válido.";
const char noIpv6[] = "Não foi possível encontrar um endereço IPv6 válido.";
const char noAddress[] = "Não foi possível endereços válidos. Tentando novamente em 30 segundos.";
const char updating[] = "Atualizando IP no servidor DDNS";
const char updated[] = "DDNS atualizado %.15s";

const uint32_t passWaitMs = 30000;
const int checkInterval = 30;
const int checkIntervalBehindNat = 300;
const int refreshInterval = 3600;
// The loop's deepest road (a request through the HTTP client, a host lookup)
// needs far less; the program's default of 2 MiB is committed whole by Wine.
const SIZE_T threadStackBytes = 256 * 1024;

bool isZero(const uint8_t* address)
{
    static const uint8_t zero[16] = {};
    return memcmp(address, zero, 16) == 0;
}

// "a + b > c" on times of 32 bits without overflow.
bool laterThan(int32_t a, int b, int32_t c)
{
    return static_cast<int64_t>(a) + b > c;
}

}  // namespace

EngineClock& systemClock()
{
    return theSystemClock;
}

// The loop's own variables, fresh for every thread.
struct DdnsUpdater::Loop {
    RefString hostName;
    RefString password;
    bool realIp = false;
    bool changed = false;
    uint32_t currentIp = 0;
    uint8_t currentIpv6[16] = {};
    uint32_t registeredIp = 0;
    uint8_t registeredIpv6[16] = {};
    int32_t lastDiscovery = 0;
    int32_t lastSuccess = 0;
    int32_t now = 0;
};

DdnsUpdater::DdnsUpdater(DdnsUpdaterObserver* observer) : shared(new EngineShared(observer, &systemClock()))
{
}

DdnsUpdater::DdnsUpdater(EngineShared* state) : shared(state), threadSide(true)
{
}

DdnsUpdater::~DdnsUpdater()
{
    if (!threadSide)
        stop();
    shared->release();
}

// An engine whose thread runs keeps it: one thread per engine. Without its
// wake event the loop could not wait, and would spin: no thread then.
bool DdnsUpdater::start()
{
    if (thread)
        return true;
    if (!shared->wakeEvent || !startThread()) {
        fputs(threadNotStarted, stdout);
        fflush(stdout);
        return false;
    }
    return true;
}

bool DdnsUpdater::startThread()
{
    AbSocket::startup(0);
    {
        LockHold hold(shared->lock);
        shared->stopFlag = false;
        shared->changedFlag = true;
    }
    SetEvent(shared->wakeEvent.get());
    // The thread's reference; it hands it back when it ends.
    shared->addReference();
    thread.reset(
        CreateThread(nullptr, threadStackBytes, threadProc, shared, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (thread)
        return true;
    shared->release();
    AbSocket::cleanup();
    return false;
}

void DdnsUpdater::stop()
{
    if (!thread)
        return;
    requestStop();
    if (WaitForSingleObject(thread.get(), stopTimeLeft()) == WAIT_OBJECT_0)
        AbSocket::cleanup();
    else
        detachThread();
    thread.reset();
    stopDeadline = 0;
}

void DdnsUpdater::requestStop()
{
    if (!thread || stopDeadline)
        return;
    {
        LockHold hold(shared->lock);
        shared->stopFlag = true;
    }
    SetEvent(shared->wakeEvent.get());
    stopDeadline = GetTickCount64() + stopWaitMs;
}

bool DdnsUpdater::awaitStop(DWORD milliseconds)
{
    if (!thread)
        return true;
    DWORD left = stopTimeLeft();
    return WaitForSingleObject(thread.get(), left < milliseconds ? left : milliseconds) == WAIT_OBJECT_0 ||
           stopTimeLeft() == 0;
}

DWORD DdnsUpdater::stopTimeLeft() const
{
    ULONGLONG now = GetTickCount64();
    return now < stopDeadline ? static_cast<DWORD>(stopDeadline - now) : 0;
}

// The thread is still inside a request: it keeps the old state, without an
// observer, and the engine goes on with a copy. The socket layer stays
// started for the thread, which releases it when it ends.
void DdnsUpdater::detachThread()
{
    EngineShared* fresh = shared->copy();
    if (!shared->cutOff()) {
        fresh->release();
        AbSocket::cleanup();
        return;
    }
    shared->release();
    shared = fresh;
}

void DdnsUpdater::setClock(EngineClock* clock)
{
    shared->clock = clock ? clock : &systemClock();
}

void DdnsUpdater::setCredentials(const RefString& hostName, const RefString& password)
{
    shared->change([&] {
        shared->hostName = hostName;
        shared->password = password;
    });
}

void DdnsUpdater::setIPv4Enabled(bool on)
{
    shared->change([&] { shared->ipv4Enabled = on; });
}

void DdnsUpdater::setIPv6Enabled(bool on)
{
    shared->change([&] { shared->ipv6Enabled = on; });
}

void DdnsUpdater::setRealIp(bool on)
{
    shared->change([&] { shared->realIp = on; });
}

void DdnsUpdater::getPassword(RefString& out)
{
    LockHold hold(shared->lock);
    out = shared->password;
}

bool DdnsUpdater::ipv4Enabled() const
{
    return shared->ipv4Enabled;
}

bool DdnsUpdater::ipv6Enabled() const
{
    return shared->ipv6Enabled;
}

bool DdnsUpdater::realIp() const
{
    return shared->realIp;
}

unsigned long __stdcall DdnsUpdater::threadProc(void* parameter)
{
    EngineShared* state = static_cast<EngineShared*>(parameter);
    state->threadId = GetCurrentThreadId();
    bool cutOff;
    {
        DdnsUpdater engine(state);
        try {
            engine.run();
        } catch (...) {
            fputs(escapedTheLoop, stdout);
            fflush(stdout);
        }
        cutOff = state->finishRun();
    }
    if (cutOff)
        AbSocket::cleanup();
    return 0;
}

void DdnsUpdater::run()
{
    Loop loop;
    UpdateModeState state;
    for (;;) {
        loop.now = shared->clock->now();
        shared->clock->wait(shared->wakeEvent.get(), passWaitMs);
        if (!takeSettings(loop))
            return;
        if (discover(loop, state))
            updateIfDue(loop, state);
    }
}

// Reads the flags and, when the settings changed, takes them and starts
// again from no addresses. False when the loop is to end.
bool DdnsUpdater::takeSettings(Loop& loop)
{
    LockHold hold(shared->lock);
    bool stop = shared->stopFlag;
    loop.changed = shared->changedFlag;
    if (loop.changed) {
        shared->changedFlag = false;
        loop.hostName = shared->hostName;
        loop.password = shared->password;
        loop.realIp = shared->realIp;
        loop.currentIp = 0;
        loop.registeredIp = 0;
        memset(loop.currentIpv6, 0, sizeof loop.currentIpv6);
        memset(loop.registeredIpv6, 0, sizeof loop.registeredIpv6);
        loop.lastDiscovery = 0;
        shared->nextUpdateAllowed = 0;
    }
    return !stop;
}

// Finds the addresses when the settings changed or the check interval has
// passed. False when the pass is to end here.
bool DdnsUpdater::discover(Loop& loop, UpdateModeState& state)
{
    int interval = state.behindNat ? checkIntervalBehindNat : checkInterval;
    if (!loop.changed && laterThan(loop.lastDiscovery, interval, loop.now))
        return true;
    shared->log(discovering);
    if (shared->ipv4Enabled && !discoverIPv4(loop.hostName, loop.realIp, &loop.currentIp, state)) {
        shared->log(noIpv4);
        loop.currentIp = 0;
    }
    if (shared->ipv6Enabled && !discoverIPv6(loop.currentIpv6)) {
        shared->log(noIpv6);
        memset(loop.currentIpv6, 0, sizeof loop.currentIpv6);
    }
    if (loop.currentIp == 0 && isZero(loop.currentIpv6)) {
        shared->log(noAddress);
        return false;
    }
    loop.lastDiscovery = loop.now;
    return true;
}

// Registers the addresses when they differ from the registered ones or the
// last success is an hour old, unless a rejected password holds updates back.
void DdnsUpdater::updateIfDue(Loop& loop, UpdateModeState& state)
{
    if (shared->nextUpdateAllowed > loop.now)
        return;
    if (loop.currentIp == loop.registeredIp && memcmp(loop.currentIpv6, loop.registeredIpv6, 16) == 0 &&
        laterThan(loop.lastSuccess, refreshInterval, loop.now))
        return;
    // A stop asked during the discovery sends nothing more.
    if (shared->stopRequested())
        return;
    shared->log(updating);
    if (!update(loop.hostName, loop.password, loop.currentIp, loop.currentIpv6, state))
        return;
    RefString done;
    done.format(updated, timeText(loop.now).c_str());
    shared->log(done);
    loop.lastSuccess = loop.now;
    if (shared->ipv6Enabled) {
        memcpy(loop.registeredIpv6, loop.currentIpv6, 16);
        shared->ipv6Updated(loop.registeredIpv6);
    }
    if (shared->ipv4Enabled) {
        loop.registeredIp = loop.currentIp;
        shared->ipv4Updated(loop.registeredIp);
    }
}
