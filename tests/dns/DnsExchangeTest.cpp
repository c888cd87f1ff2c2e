// The resolver's exchange with explicit server lists, against a name server
// of the test on 127.0.0.1 with a port of its own. Nothing here discovers
// the machine's name servers.

#include "DnsTestServer.h"

#include "dns/DnsResolver.h"
#include "sockets/AbSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

const TestRecord hostAddress = {Section::answer, 1, "host.example.test", "192.0.2.77"};

std::vector<Datagram> answerHost(const ReceivedQuery& query)
{
    return {dnsReply(query, 0, {hostAddress})};
}

// A datagram socket of the exchange's caller and its port, so that a test
// can send to it while the exchange runs.
class CallerSocket {
public:
    // openUdpSocket(true) provides the socket. getsockname then reveals the port the system bound,
    // and port stays 0 if that call fails.
    CallerSocket() : handle(openUdpSocket(true))
    {
        sockaddr_in local = {};
        int length = sizeof local;
        getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length);
        port = ntohs(local.sin_port);
    }
    ~CallerSocket() { closeUdpSocket(handle, true); }

    SOCKET handle;
    int port = 0;
};

// Repeats a send every 10 ms until the exchange is over, at most for 30
// seconds; tells whether it was still sending at the end.
class Repeater {
public:
    // The loop runs at most 3000 times with 10 ms pauses, about 30 seconds. gaveUp ends up true
    // when the loop ran out before stillSending set over.
    explicit Repeater(std::function<void()> send)
        : thread([this, send] {
              for (int i = 0; i < 3000 && !over; ++i) {
                  send();
                  Sleep(10);
              }
              gaveUp = !over;
          })
    {
    }
    // Joining here keeps the thread from outliving the locals that its send function refers to.
    ~Repeater() { stillSending(); }

    // Sets over, waits for the thread, and returns true only if the thread had not yet run through
    // its 3000 sends.
    bool stillSending()
    {
        over = true;
        if (thread.joinable())
            thread.join();
        return !gaveUp;
    }

private:
    std::atomic<bool> over{false};
    std::atomic<bool> gaveUp{false};
    // Declared after the two flags, so both exist before the thread starts reading them.
    std::thread thread;
};

class DnsExchangeTest : public ::testing::Test {
protected:
    // Every test starts with one A question for host.example.test. Tests that loop must clear the
    // message and add the question again.
    void SetUp() override { message.addQuestion(1, "host.example.test"); }

    // Port 0 lets the system choose. Each call replaces the previous server, whose destructor
    // joins its thread.
    void start(DnsTestServer::Plan plan)
    {
        server = std::make_unique<DnsTestServer>("127.0.0.1", 0, plan);
        ASSERT_TRUE(server->listening());
    }

    // Must be called after start, since it reads server. The appended 0 ends the list, so an empty
    // vector reaches dnsExchange as {0}. server->port() is passed as the port to send to, also for
    // addresses such as 127.0.0.3.
    int exchange(std::vector<uint32_t> servers, int budget, SOCKET socket = INVALID_SOCKET)
    {
        servers.push_back(0);
        return dnsExchange(&message, servers.data(), &answeredBy, budget, server->port(), socket);
    }

    // A reply that carries the message's current id, as the server would send it, for tests that
    // deliver it from another socket.
    Datagram answerToOurQuery()
    {
        ReceivedQuery query;
        query.id = message.id;
        query.name = "host.example.test";
        query.type = 1;
        return dnsReply(query, 0, {hostAddress});
    }

    DnsMessage message;
    uint32_t answeredBy = 0;
    std::unique_ptr<DnsTestServer> server;
};

TEST_F(DnsExchangeTest, AnswerIsTakenIntoTheMessage)
{
    start(answerHost);
    EXPECT_EQ(dnsAnswered, exchange({server->address()}, 6));
    EXPECT_EQ(server->address(), answeredBy);
    ASSERT_NE(nullptr, message.answers.first);
    EXPECT_EQ(ipv4("192.0.2.77"), message.answers.first->data.ipv4);
    ASSERT_EQ(1, server->queries());
    EXPECT_EQ(message.id, server->received()[0].id);
}

TEST_F(DnsExchangeTest, NoiseBeforeTheAnswerIsIgnored)
{
    // 600 bytes, above the 512 bytes that parse accepts.
    const Datagram tooLarge(600, 0x41);
    const struct {
        const char* what;
        std::function<Datagram(const ReceivedQuery&)> noise;
    } cases[] = {
        {"wrong id", [](const ReceivedQuery& q) { return withOtherId(dnsReply(q, 0, {hostAddress})); }},
        {"five bytes", [](const ReceivedQuery&) { return Datagram{0xde, 0xad, 0xbe, 0xef, 0x00}; }},
        {"empty", [](const ReceivedQuery&) { return Datagram{}; }},
        {"cut short",
         [](const ReceivedQuery& q) {
             Datagram d = dnsReply(q, 0, {hostAddress});
             d.resize(d.size() - 3);
             return d;
         }},
        {"counts beyond the data",
         [](const ReceivedQuery& q) {
             // Byte 7 is the low byte of the answer count. 40 answers are announced and none are
             // present.
             Datagram d = dnsReply(q, 0);
             d[7] = 40;
             return d;
         }},
        {"name pointing at itself",
         [](const ReceivedQuery& q) {
             // Header only, then one question (byte 5) whose name is a pointer to offset 12, its
             // own position.
             Datagram d = dnsReply(q, 0);
             d.resize(12);
             d[5] = 1;
             d.insert(d.end(), {0xC0, 12, 0, 1, 0, 1});
             return d;
         }},
        {"larger than the datagram buffer", [&](const ReceivedQuery&) { return tooLarge; }},
    };
    // Each case gets a fresh message and server. The server sends the noise first and the real
    // answer second, and one query must be enough.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        message.clear();
        message.addQuestion(1, "host.example.test");
        start([&](const ReceivedQuery& q) { return std::vector<Datagram>{c.noise(q), answerHost(q)[0]}; });
        EXPECT_EQ(dnsAnswered, exchange({server->address()}, 6));
        ASSERT_NE(nullptr, message.answers.first);
        EXPECT_EQ(ipv4("192.0.2.77"), message.answers.first->data.ipv4);
        EXPECT_EQ(1, server->queries());
    }
}

TEST_F(DnsExchangeTest, NoiseAloneLeavesTheMessageAsItWas)
{
    // Opcode 10 goes into bits 11 to 14. The flags expected below are therefore the default 0x0100
    // plus 10 << 11 = 0x5000.
    message.setOpcode(10);
    const uint16_t id = message.id;
    start([](const ReceivedQuery& q) {
        return std::vector<Datagram>{withOtherId(dnsReply(q, 0, {hostAddress})), Datagram{1, 2, 3, 4, 5}};
    });
    // A budget of 2 allows one attempt. The reply with the wrong id and the five-byte datagram
    // must both be dropped without touching the id, flags, question or answers.
    EXPECT_EQ(dnsNoAnswer, exchange({server->address()}, 2));
    EXPECT_EQ(0u, answeredBy);
    EXPECT_EQ(id, message.id);
    EXPECT_EQ(0x5100, message.flags);
    ASSERT_NE(nullptr, message.questions.first);
    EXPECT_STREQ("host.example.test", message.questions.first->name);
    EXPECT_EQ(nullptr, message.answers.first);
}

TEST_F(DnsExchangeTest, RandomDatagramsWithTheQueryIdNeverCrash)
{
    start([](const ReceivedQuery& q) {
        std::vector<Datagram> noise;
        // A fixed seed yields the same 300 datagrams, 12 to 211 bytes long, on every run.
        uint32_t seed = 12345;
        for (int i = 0; i < 300; ++i) {
            Datagram d(12 + i % 200);
            for (uint8_t& b : d)
                b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
            // Copying the query's id into the first two bytes lets each datagram pass the id check
            // and reach the parser.
            d[0] = static_cast<uint8_t>(q.id >> 8);
            d[1] = static_cast<uint8_t>(q.id);
            noise.push_back(d);
        }
        return noise;
    });
    int result = exchange({server->address()}, 2);
    EXPECT_TRUE(result == dnsAnswered || result == dnsNoAnswer) << result;
}

// Only the address and port the query went to may answer it.
TEST_F(DnsExchangeTest, AnswerFromAnotherAddressOrPortIsIgnored)
{
    // The server stays silent, so only the forged answer could end the exchange with an answer.
    start(silent);
    CallerSocket caller;
    const Datagram answer = answerToOurQuery();
    SOCKET otherPort = udpSocketOn("127.0.0.1", 0);
    {
        Repeater forger([&] { sendDatagram(otherPort, answer, ipv4("127.0.0.1"), caller.port); });
        EXPECT_EQ(dnsNoAnswer, exchange({server->address()}, 2, caller.handle));
        // Still sending proves that the forged answers kept arriving during the whole exchange.
        EXPECT_TRUE(forger.stillSending());
    }
    // Closed only after the Repeater's scope has ended, so its thread never sends on a closed
    // socket.
    closesocket(otherPort);
    {
        // From the server's address and port, while the query went to 127.0.0.3.
        Repeater forger([&] { server->sendTo(answer, ipv4("127.0.0.1"), caller.port); });
        EXPECT_EQ(dnsNoAnswer, exchange({ipv4("127.0.0.3")}, 2, caller.handle));
        EXPECT_TRUE(forger.stillSending());
    }
    EXPECT_EQ(nullptr, message.answers.first);
    EXPECT_EQ(0u, answeredBy);
}

TEST_F(DnsExchangeTest, BudgetGivesTwoSecondsToEachAttempt)
{
    // Expected sends are the budget halved and rounded up: 1 gives 1, 6 gives 3, and 0 gives none.
    const struct {
        int budget;
        int sends;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {6, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        start(silent);
        EXPECT_EQ(dnsNoAnswer, exchange({server->address()}, c.budget));
        EXPECT_EQ(c.sends, server->queries());
    }
}

TEST_F(DnsExchangeTest, AtMostTenAttempts)
{
    start(silent);
    // By the two-second rule a budget of 100 would give 50 attempts, but the count stops at 10.
    EXPECT_EQ(dnsNoAnswer, exchange({server->address()}, 100));
    EXPECT_EQ(10, server->queries());
}

TEST_F(DnsExchangeTest, FailedSendIsReported)
{
    start(answerHost);
    // A broadcast send without SO_BROADCAST is refused before it leaves.
    EXPECT_EQ(dnsAnswered, exchange({INADDR_BROADCAST, server->address()}, 2));
    // With a reachable server after the broadcast address the exchange still gets an answer. The
    // broadcast address alone gives dnsSendFailed.
    EXPECT_EQ(dnsSendFailed, exchange({INADDR_BROADCAST}, 2));
}

TEST_F(DnsExchangeTest, EmptyListHasNoServer)
{
    start(answerHost);
    EXPECT_EQ(dnsNoServer, exchange({}, 6));
    EXPECT_EQ(0, server->queries());
}

TEST_F(DnsExchangeTest, CallersSocketStaysOpenAndOwnSocketIsReleased)
{
    start(answerHost);
    // The count rises by one for the CallerSocket and falls back when it is destroyed. An exchange
    // with its own socket leaves the count unchanged. There are three queries, one for each
    // exchange.
    const int startups = AbSocket::startupCount();
    EXPECT_EQ(dnsAnswered, exchange({server->address()}, 2));
    EXPECT_EQ(startups, AbSocket::startupCount());
    {
        CallerSocket caller;
        EXPECT_EQ(startups + 1, AbSocket::startupCount());
        EXPECT_EQ(dnsAnswered, exchange({server->address()}, 2, caller.handle));
        EXPECT_EQ(dnsAnswered, exchange({server->address()}, 2, caller.handle));
        EXPECT_EQ(3, server->queries());
    }
    EXPECT_EQ(startups, AbSocket::startupCount());
}

// Each datagram would start a new 2-second wait if the attempt had no end of its own.
TEST_F(DnsExchangeTest, StreamOfNoiseFromTheServerDoesNotHoldTheAttempt)
{
    start(silent);
    CallerSocket caller;
    // Five bytes every 10 ms from the server's own address and port. Each datagram would restart a
    // wait that had no overall end.
    Repeater noise([&] { server->sendTo(Datagram{'n', 'o', 'i', 's', 'e'}, ipv4("127.0.0.1"), caller.port); });
    EXPECT_EQ(dnsNoAnswer, exchange({server->address()}, 2, caller.handle));
    EXPECT_TRUE(noise.stillSending());
}

}  // namespace
