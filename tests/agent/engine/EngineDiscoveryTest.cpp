// Address discovery and the switching between the DNS and the HTTP mode.

#include "EngineFixture.h"

#include <string>

namespace {

using Discovery = EngineTest;
using ModeSwitching = EngineTest;

// With real IP off, discoverIPv4 takes the observer's local address, sends nothing to the provider
// and reports nothing.
TEST_F(Discovery, WithoutRealIpTheLocalAddressIsTaken)
{
    uint32_t current = 0;
    ASSERT_TRUE(engine.discoverIPv4(testHost, false, &current, state));
    EXPECT_EQ(ipv4Text(current), localAddress);
    EXPECT_TRUE(observer.take().empty());
    EXPECT_TRUE(provider::events().empty());

    // A flag left from earlier stays while the local address is used.
    state.behindNat = true;
    current = 0;
    ASSERT_TRUE(engine.discoverIPv4(testHost, false, &current, state));
    EXPECT_EQ(ipv4Text(current), localAddress);
    EXPECT_TRUE(state.behindNat);
}

TEST_F(Discovery, NoLocalAddressMeansNoInternet)
{
    // INADDR_NONE as the local address means the machine has none: current keeps its earlier
    // value, both families fail, and the two calls together report a single error.
    observer.localAddress = INADDR_NONE;
    uint32_t current = ipv4("198.51.100.1");
    EXPECT_FALSE(engine.discoverIPv4(testHost, true, &current, state));
    EXPECT_EQ(ipv4Text(current), "198.51.100.1");
    uint8_t address6[16];
    EXPECT_FALSE(engine.discoverIPv6(address6));
    EXPECT_EQ(observer.take(), (Calls{"error:Conexão internet não detectada"}));
}

// No external_ip control is set, so the DNS address question answers with the local address and no
// translation is found.
TEST_F(Discovery, RealIpAsksOutsideOnlyWhenTheLocalAddressChanged)
{
    // The provider sees the local address: no translation.
    uint32_t current = 0;
    ASSERT_TRUE(engine.discoverIPv4(testHost, true, &current, state));
    EXPECT_EQ(ipv4Text(current), localAddress);
    EXPECT_FALSE(state.behindNat);
    EXPECT_EQ(provider::events("\"kind\": \"address\"").size(), 1u);

    // The log is marked so that the second call can be seen to send nothing: the local address has
    // not changed since the last call.
    provider::mark();
    ASSERT_TRUE(engine.discoverIPv4(testHost, true, &current, state));
    EXPECT_TRUE(provider::events().empty());
}

TEST_F(Discovery, TranslationFoundByTheAddressQuestionAndLeftWhenTheyAgree)
{
    // The provider now answers with another address, which becomes current and sets behindNat.
    provider::control("{\"external_ip\": \"203.0.113.7\"}");
    uint32_t current = 0;
    ASSERT_TRUE(engine.discoverIPv4(testHost, true, &current, state));
    EXPECT_EQ(ipv4Text(current), "203.0.113.7");
    EXPECT_TRUE(state.behindNat);

    // Behind the translation the outside is asked every time, the inside
    // only when the outside changed.
    provider::mark();
    // A new local address behind the translation still costs only one address question, and the
    // outside address stays current.
    observer.localAddress = ipv4("198.51.100.99");
    ASSERT_TRUE(engine.discoverIPv4(testHost, true, &current, state));
    EXPECT_EQ(ipv4Text(current), "203.0.113.7");
    EXPECT_TRUE(state.behindNat);
    EXPECT_EQ(provider::events("\"kind\": \"address\"").size(), 1u);

    // The machine now holds the outside address itself.
    provider::control("{\"external_ip\": \"198.51.100.99\"}");
    ASSERT_TRUE(engine.discoverIPv4(testHost, true, &current, state));
    EXPECT_EQ(ipv4Text(current), "198.51.100.99");
    EXPECT_FALSE(state.behindNat);
}

TEST_F(Discovery, TranslationFoundByTheCheckPage)
{
    // The address question fails with RCODE 2, so the engine moves to mode 2 and asks the check
    // page for the address.
    provider::control("{\"dns_address_rcode\": 2, \"external_ip\": \"203.0.113.8\"}");
    uint32_t current = 0;
    ASSERT_TRUE(engine.discoverIPv4(testHost, true, &current, state));
    EXPECT_EQ(ipv4Text(current), "203.0.113.8");
    EXPECT_TRUE(state.behindNat);
    EXPECT_EQ(state.mode, 2);
    EXPECT_EQ(observer.take(), (Calls{"log:Verificando IP atual via DNS", "log:Perguntando NS de example.test",
                                      "log:DDNS server retornou status 0", "log:Alternando para modo HTTP"}));
    EXPECT_EQ(provider::events("\"route\": \"checkip\"").size(), 1u);
}

// Wine reports every address of the namespace's interface as made by DHCP,
// so no router-advertised address is ever found there.
TEST_F(Discovery, Ipv6DiscoveryFindsNoRouterAdvertisedAddressUnderWine)
{
    // No address means no error call either.
    uint8_t address6[16];
    EXPECT_FALSE(engine.discoverIPv6(address6));
    EXPECT_TRUE(observer.take().empty());
}

TEST_F(ModeSwitching, AFailedDnsUpdateIsTriedOverHttpAndHttpStays)
{
    // The DNS update fails, so the same call retries over HTTP, succeeds, and stays in mode 2.
    provider::control("{\"dns_update_rcode\": 2}");
    ASSERT_TRUE(engine.update(testHost, testPassword, ipv4(localAddress), noIpv6, state));
    EXPECT_EQ(state.mode, 2);
    EXPECT_EQ(observer.take(),
              (Calls{"log:Atualizando IP atual via DNS", "log:Perguntando NS de example.test",
                     "log:DDNS server retornou status 0", "log:Alternando para modo HTTP"}));
    EXPECT_EQ(provider::events("\"route\": \"update\"").size(), 1u);

    // In mode 2 the next update goes straight to HTTP, with no DNS traffic and no log lines.
    provider::mark();
    ASSERT_TRUE(engine.update(testHost, testPassword, ipv4(localAddress), noIpv6, state));
    EXPECT_TRUE(observer.take().empty());
    EXPECT_TRUE(provider::events("\"event\": \"dns\"").empty());

    // In mode 2, getExternalIPv4 asks the check page, which reports the local address here.
    uint32_t address = 0;
    ASSERT_TRUE(engine.getExternalIPv4(testHost, &address, state));
    EXPECT_EQ(ipv4Text(address), localAddress);
    EXPECT_EQ(provider::events("\"route\": \"checkip\"").size(), 1u);
}

TEST_F(ModeSwitching, TwoFailuresGoBackToTheFirstModeWithoutALine)
{
    // Both modes fail: the call returns false, mode goes back to 1, the remembered name server is
    // cleared, and only the HTTP error is reported.
    provider::control("{\"dns_update_rcode\": 2, \"http_update_status\": 500}");
    EXPECT_FALSE(engine.update(testHost, testPassword, ipv4(localAddress), noIpv6, state));
    EXPECT_EQ(state.mode, 1);
    EXPECT_EQ(state.nameServer, 0u);
    EXPECT_EQ(observer.take(), (Calls{"log:Atualizando IP atual via DNS", "log:Perguntando NS de example.test",
                                      "log:DDNS server retornou status 0", "log:Alternando para modo HTTP",
                                      "error:Erro contactando servidor MEMBERS"}));

    // Starting in mode 2 with a failing HTTP update, the engine reports the error, switches to DNS
    // and succeeds there, so the call returns true.
    state.mode = 2;
    provider::control("{\"http_update_status\": 500}");
    ASSERT_TRUE(engine.update(testHost, testPassword, ipv4(localAddress), noIpv6, state));
    EXPECT_EQ(state.mode, 1);
    EXPECT_EQ(observer.take(), (Calls{"error:Erro contactando servidor MEMBERS", "log:Alternando para modo DNS",
                                      "log:Atualizando IP atual via DNS", "log:Perguntando NS de example.test",
                                      "log:DDNS server retornou status 0"}));
}

TEST_F(ModeSwitching, ASwitchForgetsTheRememberedServer)
{
    // switchMode(state, false) goes from 1 to 2 silently and forgets the name server;
    // switchMode(state, true) logs the switch to DNS and leaves behindNat alone.
    state.nameServer = ipv4("127.0.0.1");
    engine.switchMode(state, false);
    EXPECT_EQ(state.mode, 2);
    EXPECT_EQ(state.nameServer, 0u);
    EXPECT_TRUE(observer.take().empty());
    state.behindNat = true;
    engine.switchMode(state, true);
    EXPECT_EQ(state.mode, 1);
    EXPECT_TRUE(state.behindNat);
    EXPECT_EQ(observer.take(), (Calls{"log:Alternando para modo DNS"}));
}

}  // namespace
