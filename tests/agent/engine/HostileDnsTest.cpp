// Replies made to hurt, from a server of the test's own on 127.0.0.1 port 53
// (Wine binds datagram sockets for other loopback addresses to all addresses).
// In this world the provider's DNS server listens on another port, so no name
// server of the zone can be found to fall back on.

#include "EngineFixture.h"

#include <string>

namespace {

using HostileDns = EngineTest;

std::string bytes(const char* text, size_t length)
{
    return std::string(text, length);
}

TEST_F(HostileDns, RepliesToTheAddressQuestionLeaveNoAddressAndNoHarm)
{
    // Header words after the id and flags: one question, the answer count.
    const std::string oneAnswer = bytes("\x00\x01\x00\x01\x00\x00\x00\x00", 8);
    const std::string manyAnswers = bytes("\x00\x01\xFF\xFF\x00\x00\x00\x00", 8);
    const std::string question = bytes("\x06myhost\x07" "example\x04test\x00" "\x00\x01\x00\x01", 25);
    // Name (a pointer to the question's), type A, class IN, TTL.
    const std::string answerHead = bytes("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C", 10);
    const std::string address = bytes("\x00\x04\x01\x02\x03\x04", 6);
    struct Case {
        const char* name;
        std::string counts;
        std::string body;
        bool parses;
    };
    const Case cases[] = {
        {"first answer is not an address", oneAnswer,
         question + bytes("\xC0\x0C\x00\x1C\x00\x01\x00\x00\x00\x3C\x00\x10", 12) + std::string(16, '\x7F'), true},
        // The answer's name starts at 37 and points there.
        {"name that points at itself", oneAnswer, question + bytes("\xC0\x25", 2) + answerHead.substr(2) + address,
         false},
        {"more answers announced than sent", manyAnswers, question + answerHead + address, false},
        {"data length beyond the message", oneAnswer, question + answerHead + bytes("\xFF\xF0\x01\x02", 4), false},
        {"address record of no length", oneAnswer, question + answerHead + bytes("\x00\x00", 2), false},
    };
    for (const Case& c : cases) {
        // The reply: the question's id, flags of an answer to operation 10.
        DnsTestServer server("127.0.0.1", 53, always([&](const ReceivedQuery& asked) {
            std::string reply = bytes(reinterpret_cast<const char*>(asked.bytes.data()), 2) +
                                bytes("\xD1\x80", 2) + c.counts + c.body;
            return Datagram(reply.begin(), reply.end());
        }));
        ASSERT_TRUE(server.listening());
        UpdateModeState crafted;
        crafted.nameServer = ipv4("127.0.0.1");
        uint32_t found = 0;
        EXPECT_FALSE(engine.checkIpDns(testHost, &found, crafted)) << c.name;
        EXPECT_GE(server.queries(), 1) << c.name;
        const char* last = c.parses ? "log:DDNS server retornou status 0"
                                    : "error:Name server de example.test não encontrado";
        EXPECT_EQ(observer.take().back(), last) << c.name;
    }
}

}  // namespace
