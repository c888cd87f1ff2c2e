// Round-trip time of LIST_DOMAINS with 10 and with 1000 (inactive)
// subdomains, and requests per second with 50 clients at once, against
// nimbagent.exe in the console on loopback. Uses the agent's key of the
// build tree's Wine prefix and removes it afterwards.

#include "AdminTestClient.h"
#include "AgentTestWorld.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Adds the subdomains bench<from>.example up to bench<to - 1>.example, all STOPPED so that they
// stay inactive. It stops at the first reply that is not the set/updated acknowledgment.
bool addSubdomains(AdminTestClient& client, int from, int to)
{
    for (int i = from; i < to; ++i)
        if (client.request("SET_DOMAIN bench" + std::to_string(i) + ".example STOPPED ANY_IP IPV6_ON senha") !=
            "+OK Domain set/updated")
            return false;
    return true;
}

// Prints p50 and p99 of the round trips of LIST_DOMAINS.
bool measureListing(AdminTestClient& client, size_t domains, int rounds, double goalP99)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        // A listing of n subdomains has n + 1 lines, so 10 subdomains give 11. Any other count
        // ends the measurement as a failure.
        if (client.requestList("LIST_DOMAINS").size() != domains + 1)
            return false;
        times.push_back(millisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    // These are percentiles by index into the sorted times. With 2000 rounds, p50 is times[1000]
    // and p99 is times[1980]; with 300 rounds they are times[150] and times[297].
    double p50 = times[times.size() / 2];
    double p99 = times[times.size() * 99 / 100];
    std::printf("LIST_DOMAINS, %zu subdomains: p50 %.3f ms, p99 %.3f ms (goal p99 < %.0f ms: %s)\n", domains, p50,
                p99, goalP99, p99 < goalP99 ? "met" : "MISSED");
    return true;
}

bool measureThroughput(int port, int clients, int requestsEach, double goal)
{
    // Every connection is opened before the clock starts, so connecting is not timed.
    std::vector<std::unique_ptr<AdminTestClient>> connections;
    for (int i = 0; i < clients; ++i) {
        connections.push_back(std::make_unique<AdminTestClient>());
        if (!connections.back()->open(port))
            return false;
    }
    std::atomic<int> failures{0};
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (auto& connection : connections)
        threads.emplace_back([&, client = connection.get()] {
            for (int i = 0; i < requestsEach; ++i)
                if (client->requestList("LIST_DOMAINS").size() != 11)
                    ++failures;
        });
    for (auto& thread : threads)
        thread.join();
    double seconds = millisecondsSince(start) / 1000;
    // For example, 50 clients × 100 requests are 5000 requests; done in 2 s, that is 2500
    // requests/s, which meets the goal of 2000.
    double rate = clients * requestsEach / seconds;
    std::printf("LIST_DOMAINS, 10 subdomains, %d clients at once: %.0f requests/s (goal > %.0f: %s)\n", clients,
                rate, goal, rate > goal ? "met" : "MISSED");
    return failures == 0;
}

bool run()
{
    AgentProcess agent;
    AdminTestClient client;
    if (!agent.start() || !client.open(agent.port()))
        return false;
    // The order matters: throughput runs before the other 990 subdomains are added, since its
    // check expects the 10-subdomain listing. && stops at the first failure.
    return addSubdomains(client, 0, 10) && measureListing(client, 10, 2000, 10) &&
           measureThroughput(agent.port(), 50, 100, 2000) && addSubdomains(client, 10, 1000) &&
           measureListing(client, 1000, 300, 50);
}

} // namespace

int main()
{
    // Clearing before the run as well keeps domains from an earlier run out of the listing counts.
    clearAgentKey();
    bool done = run();
    clearAgentKey();
    if (!done)
        std::puts("bench_admin: the agent did not answer as expected");
    return done ? 0 : 1;
}
