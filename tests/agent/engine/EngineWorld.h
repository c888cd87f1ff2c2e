#pragma once
// What the engine tests share: an observer that records every call in order,
// a clock that lets a test run the engine's loop pass by pass, and the test
// provider of the namespace (its control file and its log).

#include "engine/DdnsUpdaterObserver.h"
#include "engine/EngineClock.h"

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Records the engine's calls as "log:TEXT", "error:TEXT", "ipv4:ADDRESS" and
// "ipv6:ADDRESS". The local address is the system's unless one is set.
class RecordingObserver : public DdnsUpdaterObserver {
public:
    ~RecordingObserver();

    void onIPv4Updated(uint32_t address) override;
    void onIPv6Updated(const uint8_t* address) override;
    void onError(const RefString& text) override;
    void onLog(const RefString& text) override;
    bool getLocalIPv4(uint32_t* address) override;

    // The calls recorded since the last take, in order.
    std::vector<std::string> take();
    // Waits until a call equal to `entry` has been recorded (kept for take).
    bool awaitCall(const std::string& entry, int milliseconds = 150000);
    // From now on any call is a fault of the engine, which is counted.
    void markDead();
    int callsAfterDeath();

    // 0: the system's answer; INADDR_NONE: no local address.
    uint32_t localAddress = 0;
    // A log text whose arrival throws, to see the loop's last resort.
    std::string throwOnLog;

private:
    bool record(const std::string& entry);

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    bool dead = false;
    int lateCalls = 0;
};

// Lets a test run the loop one pass at a time. Every read of the time waits
// until the test answers it; the wait of the loop returns at once and is only
// recorded. freeRun hands the loop back to the real wait and the last time.
class SteppedClock : public EngineClock {
public:
    int32_t now() override;
    void wait(void* wakeEvent, uint32_t milliseconds) override;

    // Waits until the engine reads the time; false when it does not within
    // the given time (its thread ended or hangs).
    bool awaitRead(int milliseconds = 150000);
    // Answers the pending read.
    void answer(int32_t time);
    // One pass at `time`: answers the read at its top and `extraReads` reads
    // inside it with the same time, then waits for the top of the next pass.
    bool pass(int32_t time, int extraReads = 0);
    void freeRun();

    // What each wait asked for, and whether the real wait (free run) ended by
    // the wake event.
    std::vector<uint32_t> waits();
    bool lastWaitWoken();
    // The thread that last read the time: the engine's.
    DWORD engineThread();

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false;
    bool answered = false;
    bool running = false;
    int32_t time = 0;
    std::vector<uint32_t> waitTimes;
    bool woken = false;
    DWORD thread = 0;
};

// The test provider of the namespace: its control file and its log.
namespace provider {

// Replaces the controls (a JSON object) at once.
void control(const std::string& json);
// Log lines written since the last mark, optionally only those holding the text given.
void mark();
std::vector<std::string> events(const std::string& holding = "");
// The value of a key in one JSON log line (a string without its quotes, or
// the literal text of another value); empty when the key is missing.
std::string field(const std::string& line, const std::string& key);

}  // namespace provider

// The dotted text of an address (ipv4 of DnsTestServer.h is the other way).
std::string ipv4Text(uint32_t address);

// The thread's end, waited for by its id; true when it ended in time.
bool threadEnds(DWORD id, int milliseconds);
bool threadRuns(DWORD id);
