// A bounded protocol fuzz: a fixed number of random sessions, drawn from a
// fixed seed, against the server running in this process. Afterwards the
// agent must still serve, and its registry must match what it lists. Every
// state word drawn means "stopped", so no engine thread runs.

#include "admin/AdminServer.h"
#include "AdminTestClient.h"
#include "AgentTestWorld.h"
#include "ServerEnvironment.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

const auto* const environment = testing::AddGlobalTestEnvironment(new ServerEnvironment);

class SessionMaker {
public:
    explicit SessionMaker(unsigned seed) : random(seed) {}

    // One request line, without its line end, or a burst of noise.
    std::string request()
    {
        switch (below(9)) {
        case 0:
        case 1:
        case 2:
            return "SET_DOMAIN " + name() + blanks() + pick(states) + blanks() + pick(ipModes) + blanks() +
                   pick(ipv6Modes) + (below(3) ? " " + noise(below(40)) : "");
        case 3:
            return "DEL_DOMAIN " + name();
        case 4:
            return "LIST_DOMAINS" + noise(below(4));
        case 5:
            return "READ_LOG " + noise(below(12));
        case 6:
            return pick(prefixes) + noise(below(60));
        case 7:
            return noise(below(1500));
        default:
            return "UPDATE_MODE " + noise(below(8));
        }
    }

    std::string lineEnd() { return pick(lineEnds); }
    int below(int n) { return static_cast<int>(random() % n); }

    std::string noise(int length)
    {
        std::string bytes(length, '\0');
        for (char& c : bytes)
            c = below(4) ? static_cast<char>(random()) : pick(oddBytes)[0];
        return bytes;
    }

private:
    // Mostly names of a small pool; some odd ones. All lower case, as the
    // registry would take two names that differ in case for one.
    std::string name()
    {
        if (below(8))
            return "f" + std::to_string(below(12)) + ".example";
        const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-_.\\\xe9\xe7";
        std::string odd(1 + below(10), ' ');
        for (char& c : odd)
            c = alphabet[below(static_cast<int>(alphabet.size()))];
        return odd;
    }
    std::string blanks() { return std::string(1 + below(2) * below(3), ' '); }
    std::string pick(const std::vector<std::string>& words) { return words[below(static_cast<int>(words.size()))]; }

    std::mt19937 random;
    const std::vector<std::string> states = {"STOPPED", "stopped", "PARADO", "RUNNIN", "x"};
    const std::vector<std::string> ipModes = {"VALID_IP", "valid_ip", "ANY_IP", "IP"};
    const std::vector<std::string> ipv6Modes = {"IPV6_ON", "IPV6_OFF", "IPV6_ONLY", "ipv6_on", "?"};
    const std::vector<std::string> prefixes = {"LIST_DOMAINS", "SET_DOMAIN ", "DEL_DOMAIN ", "READ_LOG",
                                               "UPDATE_MODE", "SET_DOMAIN", "list_domains "};
    const std::vector<std::string> lineEnds = {"\r\n", "\n", "\r\n", "\n", "\r\r\n", "", "\n\n"};
    const std::vector<std::string> oddBytes = {" ", "\r", "\n", std::string(1, '\0'), "\\", "\xe9", "."};
};

// One session: requests sent whole or in fragments, replies read or left
// unread, and an orderly, half or abortive end.
void runSession(SessionMaker& maker)
{
    AdminTestClient client;
    ASSERT_TRUE(client.connect(adminPort));
    std::string bytes;
    int requests = 1 + maker.below(8);
    for (int i = 0; i < requests; ++i)
        bytes += maker.request() + maker.lineEnd();
    size_t at = 0;
    while (at < bytes.size()) {
        size_t chunk = maker.below(3) ? bytes.size() - at : 1 + maker.below(20);
        if (!client.send(bytes.substr(at, chunk)))
            break;
        at += chunk;
    }
    switch (maker.below(4)) {
    case 0:
        client.abort();
        break;
    case 1: {
        // The replies still come; then the server closes.
        shutdown(client.handle(), SD_SEND);
        std::string line;
        while (client.readLine(line))
            ;
        break;
    }
    default:
        client.close();
    }
}

// The listing line of a subdomain that has never run, as its subkey says.
std::string storedLine(const std::string& name)
{
    std::string realIp = regQueryValue(name, "RealIP").data;
    std::string families = regQueryValue(name, "EnableIPv6").data;
    std::string line = name + (regQueryValue(name, "Active").data == "0x1" ? " RUNNING" : " STOPPED");
    line += realIp == "0x1" ? " VALID_IP 0.0.0.0 " : " ANY_IP 0.0.0.0 ";
    line += families == "0x1" ? "IPV6_ON" : families == "0x0" ? "IPV6_OFF" : "IPV6_ONLY";
    return line + " :: STATUS=Parado";
}

std::set<std::string> registrySubkeys()
{
    std::set<std::string> names;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, agentSubkey, 0, KEY_READ, &key) != 0)
        return names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        names.insert(name);
    }
    RegCloseKey(key);
    return names;
}

TEST(AdminFuzz, RandomSessionsLeaveTheAgentWholeAndConsistent)
{
    AdminTestClient keeper;
    ASSERT_TRUE(keeper.open(adminPort));
    ASSERT_EQ(keeper.request("SET_DOMAIN sentinel.example STOPPED VALID_IP IPV6_ONLY segredo de teste"),
              "+OK Domain set/updated");
    std::string sentinelPassword = regQueryValue("sentinel.example", "Password").data;

    SessionMaker maker(1905);
    for (int session = 0; session < 400; ++session) {
        SCOPED_TRACE(session);
        runSession(maker);
        if (session % 50 == 0) {
            ASSERT_EQ(keeper.request("UPDATE_MODE x"), "+OK UPDATE_MODE");
        }
    }

    AdminTestClient fresh;
    ASSERT_TRUE(fresh.open(adminPort));
    std::vector<std::string> listing = fresh.requestList("LIST_DOMAINS");
    ASSERT_GE(listing.size(), 2u);
    ASSERT_EQ(listing[0], "+OK Listing configured domains");
    std::set<std::string> listed;
    for (size_t i = 1; i < listing.size(); ++i) {
        std::string name = listing[i].substr(0, listing[i].find(' '));
        EXPECT_TRUE(listed.insert(name).second) << "listed twice: " << name;
        EXPECT_EQ(listing[i], storedLine(name));
    }
    EXPECT_EQ(registrySubkeys(), listed);
    EXPECT_TRUE(listed.count("sentinel.example"));
    EXPECT_EQ(regQueryValue("sentinel.example", "Password").data, sentinelPassword);
    EXPECT_EQ(storedLine("sentinel.example"), "sentinel.example STOPPED VALID_IP 0.0.0.0 IPV6_ONLY :: STATUS=Parado");
    EXPECT_EQ(keeper.request("UPDATE_MODE x"), "+OK UPDATE_MODE");
}

} // namespace
