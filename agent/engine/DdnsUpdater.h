#pragma once
// The update engine of one subdomain: its settings behind a lock, and a
// thread that finds the machine's addresses and registers them with the
// provider, by the private DNS update or the HTTP update.

#include "strings/RefString.h"
#include "win/Handles.h"

#include <cstdint>

class DdnsUpdaterObserver;
class DnsMessage;
class EngineClock;
struct EngineShared;

// What the loop keeps for the life of its thread.
struct UpdateModeState {
    int mode = 1;             // 1 = DNS mode, 2 = HTTP mode
    bool behindNat = false;   // the local address differs from the one seen outside
    uint32_t nameServer = 0;  // the zone's name server that answered last; 0 = none
};

class DdnsUpdater {
public:
    explicit DdnsUpdater(DdnsUpdaterObserver* observer);
    ~DdnsUpdater();
    DdnsUpdater(const DdnsUpdater&) = delete;
    DdnsUpdater& operator=(const DdnsUpdater&) = delete;

    // How long a stop waits for the thread after asking it to end.
    static constexpr DWORD stopWaitMs = 10000;

    bool start();
    // Asks the thread to end and waits for it until stopWaitMs after the
    // request; a thread still inside a request then ends alone, cut off from
    // the observer.
    void stop();
    // Asks the thread to end without waiting, so that many engines can be
    // asked at once and then waited for together.
    void requestStop();
    // Waits at most the milliseconds given; true once the thread has ended,
    // or the 10 s since the request have passed, so that stop returns at once.
    bool awaitStop(DWORD milliseconds);
    // The time and wait of the loop (the system's by default); set it only
    // while no thread runs.
    void setClock(EngineClock* clock);

    // Each setter stores under the lock, marks the settings changed and wakes
    // the loop.
    void setCredentials(const RefString& hostName, const RefString& password);
    void setIPv4Enabled(bool on);
    void setIPv6Enabled(bool on);
    void setRealIp(bool on);

    void getPassword(RefString& out);
    bool ipv4Enabled() const;
    bool ipv6Enabled() const;
    bool realIp() const;

    // The steps of the loop, each on the engine thread.
    bool discoverIPv4(const RefString& hostName, bool realIp, uint32_t* currentIp, UpdateModeState& state);
    bool discoverIPv6(uint8_t* address);
    bool getExternalIPv4(const RefString& hostName, uint32_t* address, UpdateModeState& state);
    bool checkIpHttp(const RefString& hostName, uint32_t* address, UpdateModeState& state);
    bool checkIpDns(const RefString& hostName, uint32_t* address, UpdateModeState& state);
    bool update(const RefString& hostName, const RefString& password, uint32_t ipv4, const uint8_t* ipv6,
                UpdateModeState& state);
    bool updateHttp(const RefString& hostName, const RefString& password, uint32_t ipv4, const uint8_t* ipv6,
                    UpdateModeState& state);
    bool updateDns(const RefString& hostName, const RefString& password, uint32_t ipv4, const uint8_t* ipv6,
                   UpdateModeState& state);
    void switchMode(UpdateModeState& state, bool log);
    bool exchangeWithNameServer(const RefString& hostName, DnsMessage& message, UpdateModeState& state);

private:
    struct Loop;

    // The thread's own handle on the state it shares with the engine.
    explicit DdnsUpdater(EngineShared* state);
    static unsigned long __stdcall threadProc(void* parameter);
    void run();
    bool takeSettings(Loop& loop);
    bool discover(Loop& loop, UpdateModeState& state);
    void updateIfDue(Loop& loop, UpdateModeState& state);
    bool startThread();
    void detachThread();
    DWORD stopTimeLeft() const;

    EngineShared* shared;  // counted; see EngineShared.h
    Handle thread;
    ULONGLONG stopDeadline = 0;  // 10 s after the stop was asked; 0 while it was not
    bool threadSide = false;
};
