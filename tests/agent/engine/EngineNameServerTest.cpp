// How the zone's name servers are found; each test runs in a world of its own
// (see CMakeLists.txt).

#include "EngineFixture.h"

namespace {

using NameServers = EngineTest;
using NameServersWithoutGlue = EngineTest;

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

}  // namespace
