// The agent with active subdomains, inside a network namespace of its own
// with the test provider (tests/tools/netns-run): the road of one change from
// SET_DOMAIN to the provider and back to the listing, and the stop of the
// server with engines running. The machine is 192.0.2.10; the provider knows
// myhost.example.test with the password "secret". Wine reports no IPv6
// address that the engine would register, so IPv6 stays "::".

#include "admin/AdminServer.h"
#include "AdminTestClient.h"
#include "AgentTestWorld.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char host[] = "myhost.example.test";

const std::vector<std::string> dnsUpdateOfHost = {"\"kind\": \"update\"", "\"host\": \"myhost.example.test\"",
                                                  "\"ipv4_digest_ok\": true", "\"rcode\": 0"};
const std::vector<std::string> httpUpdateOfHost = {"\"route\": \"update\"", "\"user\": \"myhost.example.test\"",
                                                   "\"status\": 200", "\"body\": \"good\""};

class InNamespace : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("NIMB_PROVIDER_LOG"))
            GTEST_SKIP() << "runs only inside netns-run with the test provider";
        clearAgentKey();
        setProviderControls("{}");
    }

    // The listing line of a subdomain, once it satisfies the condition.
    template <class Condition>
    std::string listedWhen(AdminTestClient& client, const std::string& name, Condition condition)
    {
        std::string found;
        eventually(
            [&] {
                for (const std::string& line : client.requestList("LIST_DOMAINS"))
                    if (line.compare(0, name.size() + 1, name + " ") == 0)
                        found = line;
                return condition(found);
            },
            60000);
        return found;
    }
};

bool startsWith(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

class AgentRoad : public InNamespace {
protected:
    void SetUp() override
    {
        InNamespace::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(agent.start());
        ASSERT_TRUE(client.open(agent.port()));
    }

    // Waits for a registration and returns the listing line that shows it.
    std::string registered(const std::string& words)
    {
        std::string head = std::string(host) + " " + words + " STATUS=Atualizado ";
        std::string line = listedWhen(client, host, [&](const std::string& found) { return startsWith(found, head); });
        EXPECT_TRUE(startsWith(line, head)) << line;
        return line;
    }

    AgentProcess agent;
    AdminTestClient client;
};

TEST_F(AgentRoad, DnsUpdateReachesTheProviderAndTheListing)
{
    int threads = threadCount(agent.id());
    ASSERT_EQ(client.request(std::string("SET_DOMAIN ") + host + " RUNNING ANY_IP IPV6_ON secret"),
              "+OK Domain set/updated");
    EXPECT_EQ(threadCount(agent.id()), threads + 1);
    EXPECT_TRUE(eventually([] { return providerLines(dnsUpdateOfHost) > 0; }, 60000));
    EXPECT_TRUE(providerLines({"\"kind\": \"update\"", "\"ipv4\": \"192.0.2.10\""}) > 0);
    std::string line = registered("RUNNING ANY_IP 192.0.2.10 IPV6_ON ::");
    EXPECT_EQ(line.size(), line.find("Atualizado ") + 11 + 15) << line;
    bool logged = false;
    for (const std::string& logLine : client.requestList("READ_LOG 0"))
        logged = logged || logLine.find("DDNS atualizado") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(AgentRoad, HttpUpdateWhenTheDnsUpdateFails)
{
    setProviderControls("{\"dns_update_rcode\": 2}");
    ASSERT_EQ(client.request(std::string("SET_DOMAIN ") + host + " RUNNING ANY_IP IPV6_OFF secret"),
              "+OK Domain set/updated");
    EXPECT_TRUE(eventually([] { return providerLines(httpUpdateOfHost) > 0; }, 60000));
    EXPECT_TRUE(providerLines({"\"myip\": \"192.0.2.10\""}) > 0);
    registered("RUNNING ANY_IP 192.0.2.10 IPV6_OFF ::");
}

TEST_F(AgentRoad, RejectedPasswordIsListedAsError)
{
    ASSERT_EQ(client.request(std::string("SET_DOMAIN ") + host + " RUNNING ANY_IP IPV6_OFF wrong"),
              "+OK Domain set/updated");
    std::string line = listedWhen(client, host, [](const std::string& found) {
        return found.find(" ERR=") != std::string::npos;
    });
    EXPECT_EQ(line, std::string(host) + " RUNNING ANY_IP 0.0.0.0 IPV6_OFF :: ERR=Subdomínio ou senha inválidos");
}

TEST_F(AgentRoad, LowerCaseWordsActivateAndDeleteStops)
{
    int threads = threadCount(agent.id());
    ASSERT_EQ(client.request(std::string("SET_DOMAIN ") + host + " running valid_ip IPV6_OFF secret"),
              "+OK Domain set/updated");
    EXPECT_EQ(regQueryValue(host, "Active").data, "0x1");
    EXPECT_EQ(regQueryValue(host, "RealIP").data, "0x1");
    EXPECT_EQ(threadCount(agent.id()), threads + 1);
    registered("RUNNING VALID_IP 192.0.2.10 IPV6_OFF ::");

    // Stopping keeps the subdomain; deleting an active one ends its thread.
    ASSERT_EQ(client.request(std::string("SET_DOMAIN ") + host + " STOPPED VALID_IP IPV6_OFF"),
              "+OK Domain set/updated");
    EXPECT_EQ(threadCount(agent.id()), threads);
    EXPECT_EQ(regQueryValue(host, "Active").data, "0x0");
    ASSERT_EQ(client.request(std::string("SET_DOMAIN ") + host + " Running VALID_IP IPV6_OFF"),
              "+OK Domain set/updated");
    EXPECT_EQ(threadCount(agent.id()), threads + 1);
    EXPECT_EQ(client.request(std::string("DEL_DOMAIN ") + host), "+OK Domain deleted");
    EXPECT_EQ(threadCount(agent.id()), threads);
    EXPECT_FALSE(regKeyExists(host));
}

TEST_F(AgentRoad, ActiveSubdomainsComeBackAfterARestart)
{
    ASSERT_EQ(client.request(std::string("SET_DOMAIN ") + host + " RUNNING ANY_IP IPV6_ON secret"),
              "+OK Domain set/updated");
    ASSERT_EQ(client.request("SET_DOMAIN other.example.test STOPPED VALID_IP IPV6_ONLY outra"),
              "+OK Domain set/updated");
    registered("RUNNING ANY_IP 192.0.2.10 IPV6_ON ::");
    int updates = providerLines(dnsUpdateOfHost);

    agent.kill();
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(client.open(agent.port()));
    // The engine starts again from the registry and registers once more.
    EXPECT_TRUE(eventually([&] { return providerLines(dnsUpdateOfHost) > updates; }, 60000));
    registered("RUNNING ANY_IP 192.0.2.10 IPV6_ON ::");
    std::string other = listedWhen(client, "other.example.test", [](const std::string&) { return true; });
    EXPECT_EQ(other, "other.example.test STOPPED VALID_IP 0.0.0.0 IPV6_ONLY :: STATUS=Parado");
}

// The provider's routine answers through a whole agent, counted at the
// provider for more than a minute. The DNS update fails at once, so that
// the HTTP update gives the answer.
class ProviderWords : public AgentRoad {};

TEST_F(ProviderWords, AreSentOnceAndNotRepeated)
{
    struct Case {
        const char* body;
        const char* listed;  // after the host name
    };
    const Case cases[] = {
        // The provider holds the address already: registered.
        {"nochg 192.0.2.10\\r\\n", "RUNNING ANY_IP 192.0.2.10 IPV6_OFF :: STATUS=Atualizado "},
        // A refusal: held back for 600 s.
        {"nohost", "RUNNING ANY_IP 0.0.0.0 IPV6_OFF :: ERR=Erro 'nohost' retornando pelo servidor MEMBERS"},
    };
    const std::vector<std::string> httpUpdates = {"\"route\": \"update\""};
    const std::vector<std::string> dnsUpdates = {"\"kind\": \"update\""};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        setProviderControls(std::string("{\"dns_update_rcode\": 2, \"http_update_body\": \"") + c.body + "\"}");
        int http = providerLines(httpUpdates);
        int dns = providerLines(dnsUpdates);
        ASSERT_EQ(client.request(std::string("SET_DOMAIN ") + host + " RUNNING ANY_IP IPV6_OFF secret"),
                  "+OK Domain set/updated");
        ASSERT_TRUE(eventually([&] { return providerLines(httpUpdates) > http; }, 60000));
        // Two passes of the loop and more.
        Sleep(65000);
        EXPECT_EQ(providerLines(httpUpdates), http + 1);
        EXPECT_EQ(providerLines(dnsUpdates), dns + 1);
        std::string line = listedWhen(client, host, [](const std::string&) { return true; });
        EXPECT_TRUE(startsWith(line, std::string(host) + " " + c.listed)) << line;
        ASSERT_EQ(client.request(std::string("DEL_DOMAIN ") + host), "+OK Domain deleted");
    }
}

// The server in this process, so that its stop can be requested.
class ServerStop : public InNamespace {};

TEST_F(ServerStop, StopWhileIdleEndsTheLoopAndEveryEngine)
{
    int threadsBefore = threadCount();
    ServerThread server;
    ASSERT_TRUE(server.start());
    AdminTestClient client;
    ASSERT_TRUE(client.open(adminPort));
    int serving = threadCount();
    for (const char* name : {"myhost.example.test", "second.example.test"})
        ASSERT_EQ(client.request(std::string("SET_DOMAIN ") + name + " RUNNING ANY_IP IPV6_ON secret"),
                  "+OK Domain set/updated");
    EXPECT_EQ(threadCount(), serving + 2);
    EXPECT_TRUE(eventually([] { return providerLines(dnsUpdateOfHost) > 0; }, 60000));
    // A client in the middle of a line does not hold the stop up.
    AdminTestClient partial;
    ASSERT_TRUE(partial.open(adminPort));
    ASSERT_TRUE(partial.send("LIST_DOM"));

    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_TRUE(partial.closedByPeer());
    EXPECT_TRUE(client.closedByPeer());
    // The configuration stays for the next start.
    EXPECT_EQ(regQueryValue(host, "Active").data, "0x1");
}

} // namespace
