// The private DNS update and address question, against the test provider.

#include "EngineFixture.h"
#include "dns/DnsMessage.h"

#include <ws2tcpip.h>

#include <string>

namespace {

using DnsMode = EngineTest;

TEST_F(DnsMode, FirstUpdateFindsTheZonesServerAndTheNextGoesStraightToIt)
{
    uint8_t address6[16];
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::", address6), 1);
    ASSERT_TRUE(engine.updateDns(testHost, testPassword, ipv4(localAddress), address6, state));
    EXPECT_EQ(observer.take(), (Calls{"log:Atualizando IP atual via DNS", "log:Perguntando NS de example.test",
                                      "log:DDNS server retornou status 0"}));
    EXPECT_EQ(ipv4Text(state.nameServer), "127.0.0.1");

    std::vector<std::string> updates = provider::events("\"kind\": \"update\"");
    ASSERT_EQ(updates.size(), 1u);
    const std::string& update = updates[0];
    EXPECT_EQ(provider::field(update, "flags"), "20736");  // 0x5100: operation code 10, recursion desired
    EXPECT_EQ(provider::field(update, "host"), testHost);
    EXPECT_EQ(provider::field(update, "ipv4"), localAddress);
    EXPECT_EQ(provider::field(update, "ipv4_digest_ok"), "true");
    EXPECT_EQ(provider::field(update, "ipv6"), "2001:db8::");
    // The digest of 2001:db8:: is that of 0x20 + 0x01 + 0x0d + 0xb8.
    EXPECT_EQ(provider::field(update, "ipv6_digest_ok"), "true");
    // No question, two answer records (201 with 37 bytes of data, then 203
    // with 49), nothing else.
    std::string raw = provider::field(update, "raw");
    // After the 4 hex digits of ID and 4 of flags come the four counts: 0 questions, 2 answers, 0
    // authority and 0 additional records.
    EXPECT_EQ(raw.substr(8, 16), "0000000200000000");
    // Each record header is its type, class 1, a TTL of four zero bytes and then the data length,
    // 0x25 here and 0x31 below.
    EXPECT_NE(raw.find("00c90001" + std::string("00000000") + "0025"), std::string::npos) << raw;
    EXPECT_NE(raw.find("00cb0001" + std::string("00000000") + "0031"), std::string::npos) << raw;
    // The IPv4 record must come before the IPv6 record.
    EXPECT_LT(raw.find("00c90001"), raw.find("00cb0001"));

    // The remembered server is used directly: there is no NS question and no "Perguntando" line,
    // and one update is sent.
    provider::mark();
    ASSERT_TRUE(engine.updateDns(testHost, testPassword, ipv4(localAddress), noIpv6, state));
    EXPECT_EQ(observer.take(), (Calls{"log:Atualizando IP atual via DNS", "log:DDNS server retornou status 0"}));
    EXPECT_TRUE(provider::events("\"kind\": \"query\"").empty());
    EXPECT_EQ(provider::events("\"kind\": \"update\"").size(), 1u);
}

TEST_F(DnsMode, ReplyCodesOfTheUpdate)
{
    // RCODEs 0 and 6 count as success; 3 and 5 mean a bad subdomain or password; 1 and 2 fail with
    // no error call.
    struct Case {
        int rcode;
        bool result;
        Calls errors;
    };
    const Case cases[] = {
        {0, true, {}},
        {6, true, {}},
        {3, false, {"error:Subdomínio ou senha inválidos"}},
        {5, false, {"error:Subdomínio ou senha inválidos"}},
        {2, false, {}},
        {1, false, {}},
    };
    for (const Case& c : cases) {
        provider::control("{\"dns_update_rcode\": " + std::to_string(c.rcode) + "}");
        // A fresh state for each case keeps one RCODE's remembered server or mode out of the next
        // case.
        UpdateModeState fresh;
        EXPECT_EQ(engine.updateDns(testHost, testPassword, ipv4(localAddress), noIpv6, fresh), c.result)
            << "RCODE " << c.rcode;
        Calls errors;
        // Only the error calls are compared, because the log lines differ with whether a server is
        // remembered.
        for (const std::string& call : observer.take()) {
            if (call.rfind("error:", 0) == 0)
                errors.push_back(call);
        }
        EXPECT_EQ(errors, c.errors) << "RCODE " << c.rcode;
    }
}

TEST_F(DnsMode, TheProviderRefusesAWrongPassword)
{
    // The digest made with the wrong password fails at the provider, which answers RCODE 5; the
    // engine reports that as a bad subdomain or password.
    EXPECT_FALSE(engine.updateDns(testHost, "not the password", ipv4(localAddress), noIpv6, state));
    EXPECT_EQ(observer.take().back(), "error:Subdomínio ou senha inválidos");
    std::vector<std::string> updates = provider::events("\"kind\": \"update\"");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(provider::field(updates[0], "ipv4_digest_ok"), "false");
    EXPECT_EQ(provider::field(updates[0], "rcode"), "5");
}

TEST_F(DnsMode, AddressQuestionTakesTheFirstAnswer)
{
    provider::control("{\"external_ip\": \"203.0.113.7\"}");
    uint32_t address = 0;
    // checkIpDns goes through the same NS lookup as the update and takes the first address in the
    // answer.
    ASSERT_TRUE(engine.checkIpDns(testHost, &address, state));
    EXPECT_EQ(ipv4Text(address), "203.0.113.7");
    EXPECT_EQ(observer.take(), (Calls{"log:Verificando IP atual via DNS", "log:Perguntando NS de example.test",
                                      "log:DDNS server retornou status 0"}));
    std::vector<std::string> questions = provider::events("\"kind\": \"address\"");
    ASSERT_EQ(questions.size(), 1u);
    // The address question carries the same flags as the update, 0x5100.
    EXPECT_EQ(provider::field(questions[0], "flags"), "20736");
}

TEST_F(DnsMode, AddressQuestionAnsweredWithAnErrorCodeFindsNothing)
{
    // An error RCODE to the address question gives false and only the usual log lines, with no
    // error call.
    provider::control("{\"dns_address_rcode\": 2}");
    uint32_t address = 0;
    EXPECT_FALSE(engine.checkIpDns(testHost, &address, state));
    EXPECT_EQ(observer.take(), (Calls{"log:Verificando IP atual via DNS", "log:Perguntando NS de example.test",
                                      "log:DDNS server retornou status 0"}));
}

TEST_F(DnsMode, ZoneWithoutNameServerSendsNothing)
{
    // RCODE 3 to the NS question leaves no server, so the zone error is reported and no update is
    // sent.
    provider::control("{\"dns_query_rcode\": 3}");
    EXPECT_FALSE(engine.updateDns(testHost, testPassword, ipv4(localAddress), noIpv6, state));
    EXPECT_EQ(observer.take(), (Calls{"log:Atualizando IP atual via DNS", "log:Perguntando NS de example.test",
                                      "error:Name server de example.test não encontrado"}));
    EXPECT_TRUE(provider::events("\"kind\": \"update\"").empty());
}

// Replies that the provider garbles: only a reply with the question's id
// that parses is an answer.
TEST_F(DnsMode, GarbledRepliesAreNoAnswer)
{
    // A wrong ID, bytes that do not parse, a cut reply and no reply each end the update, and each
    // is reported as status 2.
    for (const char* behaviour : {"wrong_id", "garbage", "truncated", "silent"}) {
        provider::control(std::string("{\"dns_update_reply\": \"") + behaviour + "\"}");
        UpdateModeState fresh;
        EXPECT_FALSE(engine.updateDns(testHost, testPassword, ipv4(localAddress), noIpv6, fresh)) << behaviour;
        EXPECT_EQ(observer.take().back(), "error:DDNS server retornou status 2") << behaviour;
    }
    // A stray datagram before the real reply is passed over, and the real reply completes the
    // update.
    provider::control("{\"dns_update_reply\": \"noise_first\"}");
    EXPECT_TRUE(engine.updateDns(testHost, testPassword, ipv4(localAddress), noIpv6, state));
    EXPECT_EQ(observer.take().back(), "log:DDNS server retornou status 0");
}

// Each attempt is an exchange of its own, over the one socket: the answer to
// the first datagram, which comes only after the second went, completes the
// exchange, and no third is sent.
TEST_F(DnsMode, LateAnswerToAnEarlierAttemptCompletesTheUpdate)
{
    // The provider delays each reply by 3, so the first reply arrives only after the second
    // datagram has gone.
    provider::control("{\"dns_update_delay\": 3}");
    ASSERT_TRUE(engine.updateDns(testHost, testPassword, ipv4(localAddress), noIpv6, state));
    EXPECT_EQ(observer.take(), (Calls{"log:Atualizando IP atual via DNS", "log:Perguntando NS de example.test",
                                      "log:DDNS server retornou status 0"}));
    EXPECT_EQ(ipv4Text(state.nameServer), "127.0.0.1");
    EXPECT_EQ(provider::events("\"kind\": \"update\"").size(), 2u);
}

TEST_F(DnsMode, ARememberedServerThatFallsSilentGivesWayToTheZonesServers)
{
    state.nameServer = ipv4("127.0.0.9");  // nobody there
    ASSERT_TRUE(engine.updateDns(testHost, testPassword, ipv4(localAddress), noIpv6, state));
    EXPECT_EQ(observer.take(), (Calls{"log:Atualizando IP atual via DNS", "log:Perguntando NS de example.test",
                                      "log:DDNS server retornou status 0"}));
    EXPECT_EQ(ipv4Text(state.nameServer), "127.0.0.1");
}

}  // namespace
