// The update engine against the test provider, inside netns-run (see
// CMakeLists.txt): the latency from a setting given to a running engine to
// the provider's receipt of the update it causes, and 200 subdomains made
// active at once: the time until the provider has all 200 updates, and the
// process's memory per engine.

#include "engine/AgentLog.h"
#include "engine/DdnsUpdater.h"
#include "EngineWorld.h"
#include "engine/MyDdnsUpdater.h"
#include "sockets/AbSocket.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* const updateEvent = "\"kind\": \"update\"";

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits until the provider has logged `count` updates since its mark.
bool awaitUpdates(size_t count, int seconds)
{
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (provider::events(updateEvent).size() < count) {
        if (Clock::now() > deadline)
            return false;
        Sleep(1);
    }
    return true;
}

// Committed private memory of the process, summed over its regions (Wine
// leaves the process counters of GetProcessMemoryInfo at 0).
size_t privateBytes()
{
    size_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
    }
    return total;
}

bool measureLatency(int rounds, double goalMs)
{
    RecordingObserver observer;
    DdnsUpdater engine(&observer);
    engine.setCredentials("h0.example.test", "secret");
    engine.setRealIp(false);
    provider::mark();
    if (!engine.start() || !observer.awaitCall("ipv4:192.0.2.10", 60000))
        return false;
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        observer.take();
        provider::mark();
        auto start = Clock::now();
        engine.setCredentials("h0.example.test", "secret");
        if (!awaitUpdates(1, 30))
            return false;
        times.push_back(millisecondsSince(start));
        // The next round begins with the loop waiting again.
        if (!observer.awaitCall("ipv4:192.0.2.10", 30000))
            return false;
    }
    engine.stop();
    std::sort(times.begin(), times.end());
    double median = times[times.size() / 2];
    std::printf("setting to the provider's receipt of the update, %d rounds: median %.2f ms, max %.2f ms "
                "(goal median < %.0f ms: %.2f of it)\n",
                rounds, median, times.back(), goalMs, median / goalMs);
    return true;
}

DWORD __stdcall idle(void* event)
{
    WaitForSingleObject(event, INFINITE);
    return 0;
}

// What a bare thread with the engine's stack reservation costs here, so that
// the engine's own share can be told apart.
double bareThreadBytes(int count)
{
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> threads;
    size_t before = privateBytes();
    for (int i = 0; i < count; ++i)
        threads.push_back(CreateThread(nullptr, 256 * 1024, idle, release, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    double perThread = static_cast<double>(privateBytes() - before) / count;
    SetEvent(release);
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    CloseHandle(release);
    return perThread;
}

bool measureManyEngines(int count)
{
    double bare = bareThreadBytes(count);
    size_t before = privateBytes();
    std::vector<std::unique_ptr<MyDdnsUpdater>> updaters;
    for (int i = 1; i <= count; ++i) {
        std::string host = "h" + std::to_string(i) + ".example.test";
        updaters.push_back(std::make_unique<MyDdnsUpdater>(host.c_str()));
        updaters.back()->getEngine()->setCredentials(host.c_str(), "secret");
        updaters.back()->getEngine()->setRealIp(false);
    }
    provider::mark();
    auto start = Clock::now();
    for (auto& updater : updaters) {
        if (!updater->setActive(true))
            return false;
    }
    if (!awaitUpdates(count, 300))
        return false;
    double elapsed = millisecondsSince(start);
    double perEngine = static_cast<double>(privateBytes() - before) / count;
    std::printf("%d engines started at once: all updates at the provider after %.0f ms (%.2f ms per engine); "
                "private memory %.1f KiB per engine, of which a bare thread takes %.1f KiB here\n",
                count, elapsed, elapsed / count, perEngine / 1024, bare / 1024);
    updaters.clear();
    return true;
}

}  // namespace

int main()
{
    AbSocket::startup(0);
    bool ok = measureLatency(50, 50) && measureManyEngines(200);
    AbSocket::cleanup();
    if (!ok)
        std::printf("benchmark failed: the provider did not receive what was sent\n");
    return ok ? 0 : 1;
}
