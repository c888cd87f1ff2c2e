// How the zone's name servers are found; each test runs in a world of its own
// (see CMakeLists.txt).

#include "EngineFixture.h"

#include <windns.h>

#include <string>
#include <vector>

namespace {

using NameServers = EngineTest;
using NameServersWithoutGlue = EngineTest;
using TwoNameServers = EngineTest;

const Calls firstUpdate = {"log:Atualizando IP atual via DNS", "log:Perguntando NS de example.test",
                           "log:DDNS server retornou status 0"};

// The zone has twelve name servers, ns1 to ns12 at 127.0.0.1 to 127.0.0.12,
// all of them the provider.
TEST_F(NameServers, AtMostNineAreUsedFromOneAnswer)
{
    ASSERT_TRUE(engine.updateDns(testHost, testPassword, ipv4(localAddress), noIpv6, state));
    EXPECT_EQ(observer.take(), firstUpdate);
    EXPECT_EQ(provider::events("\"kind\": \"update\"").size(), 9u);
}

// The answer names ns1 and ns2 without their addresses; the hosts file knows
// ns1 only.
TEST_F(NameServersWithoutGlue, TargetsAreFoundByTheHostLookup)
{
    ASSERT_TRUE(engine.updateDns(testHost, testPassword, ipv4(localAddress), noIpv6, state));
    EXPECT_EQ(observer.take(), firstUpdate);
    EXPECT_EQ(ipv4Text(state.nameServer), "127.0.0.1");
    EXPECT_EQ(provider::events("\"kind\": \"update\"").size(), 1u);
}

// The update datagrams (operation code 10) that a server of the test received.
int updatesReceived(const DnsTestServer& server)
{
    int updates = 0;
    for (const ReceivedQuery& query : server.received())
        updates += (query.flags >> 11 & 15) == 10;
    return updates;
}

// The answer to the NS question of the world below: ns1 and ns2 with their
// addresses.
Datagram zoneServers(const ReceivedQuery& query)
{
    return dnsReply(query, 0,
                    {{Section::answer, DNS_TYPE_NS, "example.test", "ns1.example.test"},
                     {Section::answer, DNS_TYPE_NS, "example.test", "ns2.example.test"},
                     {Section::additional, DNS_TYPE_A, "ns1.example.test", "127.0.0.1"},
                     {Section::additional, DNS_TYPE_A, "ns2.example.test", "127.0.0.2"}});
}

// The zone's name servers are ns1, the test's own server on 127.0.0.1, which
// the system asks the NS question, and ns2, the provider on 127.0.0.2. One
// never answers the update, the other answers it, as updates are answered,
// without records: that answer is all the exchange waits for, so the update
// goes once to each server, and the one that answered is remembered.
TEST_F(TwoNameServers, ASilentServerBesideOneThatAnswersCostsOneAttempt)
{
    struct Case {
        const char* silent;
        bool ns1Answers;
        const char* remembered;
    };
    const Case cases[] = {
        {"ns2", true, "127.0.0.1"},
        {"ns1", false, "127.0.0.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.silent) + " silent");
        provider::control(c.ns1Answers ? "{\"dns_update_reply\": \"silent\"}" : "{}");
        provider::mark();
        DnsTestServer ns1("127.0.0.1", 53, [&](const ReceivedQuery& query) {
            if (query.type == DNS_TYPE_NS)
                return std::vector<Datagram>{zoneServers(query)};
            return c.ns1Answers ? std::vector<Datagram>{dnsReply(query, 0)} : std::vector<Datagram>{};
        });
        ASSERT_TRUE(ns1.listening());
        UpdateModeState fresh;
        ASSERT_TRUE(engine.updateDns(testHost, testPassword, ipv4(localAddress), noIpv6, fresh));
        EXPECT_EQ(observer.take(), firstUpdate);
        EXPECT_EQ(ipv4Text(fresh.nameServer), c.remembered);
        EXPECT_EQ(updatesReceived(ns1), 1);
        EXPECT_EQ(provider::events("\"kind\": \"update\"").size(), 1u);
    }
}

}  // namespace
