// The resolver against real name servers inside a network namespace of the
// test (see CMakeLists.txt for the worlds): the test provider on 127.0.0.2,
// and servers of the test itself on 127.0.0.1, all on port 53.
//   Resolver.*      name servers 127.0.0.2 (the provider), .3 and .4 (silent)
//   NoNameServer.*  a resolv.conf whose only server is 0.0.0.0

#include "DnsTestServer.h"

#include "ChildProcess.h"
#include "LiveAllocations.h"
#include "WineAppVersion.h"
#include "dns/DnsResolver.h"
#include "netinfo/UdpClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

const uint32_t testServer = ipv4("127.0.0.1");
const uint32_t provider = ipv4("127.0.0.2");
// An A record (type 1) answering the default question, used by the plans below.
const TestRecord hostAddress = {Section::answer, 1, "host.example.test", "192.0.2.77"};

// DNS requests the provider has logged so far.
int providerRequests()
{
    const char* log = std::getenv("NIMB_PROVIDER_LOG");
    if (!log)
        return -1;
    std::ifstream in(std::string("Z:") + log);
    int count = 0;
    for (std::string line; std::getline(in, line);)
        count += line.find("\"event\": \"dns\"") != std::string::npos;
    return count;
}

std::string text(uint32_t address)
{
    in_addr a;
    a.s_addr = address;
    return inet_ntoa(a);
}

// Joins a zero-terminated list; the zero itself is not printed.
std::string listText(const uint32_t* list)
{
    std::string out;
    for (; *list; ++list)
        out += (out.empty() ? "" : " ") + text(*list);
    return out;
}

// Each test chooses the road; the cached servers start empty.
class ResolverTest : public ::testing::Test {
protected:
    // Clearing both cached servers keeps one test's choice from steering the next. Every test
    // starts on the own road, asking for the A record of host.example.test.
    void SetUp() override
    {
        lastDnsServer = 0;
        udpLastServer = 0;
        useOwnResolver();
        message.addQuestion(1, "host.example.test");
    }
    // Puts the system road back for whatever runs after the test.
    void TearDown() override { dnsSystemResolver = dnsInit(false); }

    // dnsInit(true) must give false, and that false is what dnsSystemResolver holds.
    void useOwnResolver() { ASSERT_FALSE(dnsSystemResolver = dnsInit(true)); }

    void startTestServer(DnsTestServer::Plan plan)
    {
        // Port 53, the port every exchange in this file sends to.
        server = std::make_unique<DnsTestServer>("127.0.0.1", 53, plan);
        ASSERT_TRUE(server->listening());
    }

    int exchange(std::vector<uint32_t> servers, int budget)
    {
        // dnsExchange takes a list closed by a zero.
        servers.push_back(0);
        return dnsExchange(&message, servers.data(), &answeredBy, budget, 53, INVALID_SOCKET);
    }

    void askFor(const char* name)
    {
        // Drops the previous question so that only the new one is sent.
        message.clear();
        message.addQuestion(1, name);
    }

    DnsMessage message;
    uint32_t answeredBy = 0;
    std::unique_ptr<DnsTestServer> server;
};

using Resolver = ResolverTest;
using NoNameServer = ResolverTest;

// The namespace lists three servers. Room 10 gives all of them, room 3 gives two plus the closing
// zero, and room 1 gives only the zero, which counts as nothing found.
TEST_F(Resolver, DiscoveryReadsTheNetworkParameters)
{
    uint32_t list[10];
    ASSERT_TRUE(getNameServers(list, 10));
    EXPECT_EQ("127.0.0.2 127.0.0.3 127.0.0.4", listText(list));
    ASSERT_TRUE(getNameServers(list, 3));
    EXPECT_EQ("127.0.0.2 127.0.0.3", listText(list));
    EXPECT_FALSE(getNameServers(list, 1));
    EXPECT_EQ(0u, list[0]);
}

// The system road leaves IP Helper unloaded, so its discovery finds nothing
// there; the older client loads its own.
TEST_F(Resolver, SystemRoadDiscoversOnlyThroughTheRegistry)
{
    // Named, as the namespace's copy of the prefix may hold another one.
    WineAppVersion seven("nimb_netinfoprobe.exe", "win7");
    // Only the tail is compared, since the line begins with the version. The dns road finds
    // nothing, while the udp road and the first server come from discovery.
    ChildResult probe = runChild("\"" + programFolder() + "nimb_netinfoprobe.exe\" servers");
    const std::string servers = " dns= udp=127.0.0.2 127.0.0.3 127.0.0.4 first=127.0.0.2\r\n";
    ASSERT_GE(probe.out.size(), servers.size());
    EXPECT_EQ(servers, probe.out.substr(probe.out.size() - servers.size())) << probe.out;
}

// The silent test server is asked first and the provider second. The provider's answer is taken,
// the test server saw one query (queriesOnceAt waits for it), and the provider logged exactly one
// more request.
TEST_F(Resolver, AnswerOfTheSecondServerIsTaken)
{
    startTestServer(silent);
    const int before = providerRequests();
    EXPECT_EQ(dnsAnswered, exchange({testServer, provider}, 6));
    EXPECT_EQ(provider, answeredBy);
    ASSERT_NE(nullptr, message.answers.first);
    EXPECT_EQ(ipv4("192.0.2.77"), message.answers.first->data.ipv4);
    EXPECT_EQ(1, server->queriesOnceAt(1));
    EXPECT_EQ(before + 1, providerRequests());
}

// The provider, asked first, answers the missing name without records. The exchange keeps waiting,
// and the test server's answer, which carries a record, is the one taken.
TEST_F(Resolver, AnswerWithoutRecordsWaitsForTheOtherServer)
{
    startTestServer(always([](const ReceivedQuery& q) {
        return dnsReply(q, 0, {{Section::answer, 1, "missing.example.test", "192.0.2.78"}});
    }));
    askFor("missing.example.test");
    EXPECT_EQ(dnsAnswered, exchange({provider, testServer}, 6));
    EXPECT_EQ(testServer, answeredBy);
    EXPECT_EQ(0, message.rcode());
    EXPECT_NE(nullptr, message.answers.first);
}

// The provider's answer with RCODE 3 and no records is kept when the other server never replies,
// with a budget of 4.
TEST_F(Resolver, AnswerWithoutRecordsStandsWhenTheOtherServerIsSilent)
{
    startTestServer(silent);
    askFor("missing.example.test");
    const int before = providerRequests();
    EXPECT_EQ(dnsAnswered, exchange({provider, testServer}, 4));
    EXPECT_EQ(provider, answeredBy);
    EXPECT_EQ(3, message.rcode());
    EXPECT_EQ(nullptr, message.answers.first);
    // The first attempt waited for the silent server; the second asked both again.
    EXPECT_EQ(2, server->queries());
    EXPECT_EQ(before + 2, providerRequests());
}

// A null list makes the exchange discover the servers; the provider, listed first, answers.
TEST_F(Resolver, ExchangeWithoutListDiscoversTheServers)
{
    EXPECT_EQ(dnsAnswered, dnsExchange(&message, nullptr, &answeredBy, 6, 53, INVALID_SOCKET));
    EXPECT_EQ(provider, answeredBy);
}

// The silent cached server is asked three times before the discovered servers. The provider
// answers the first time it is asked, and the cache moves to it.
TEST_F(Resolver, CachedServerGivesWayAfterThreeAttempts)
{
    startTestServer(silent);
    lastDnsServer = testServer;
    const int before = providerRequests();
    EXPECT_EQ(dnsAnswered, dnsSend(&message, 0));
    EXPECT_EQ(3, server->queries());
    EXPECT_EQ(before + 1, providerRequests());
    EXPECT_EQ(provider, lastDnsServer.load());
    ASSERT_NE(nullptr, message.answers.first);
}

// The cached server answers only its second query, so it stays cached and the provider is never
// asked.
TEST_F(Resolver, CachedServerAnsweringTheSecondAttemptCompletes)
{
    startTestServer([](const ReceivedQuery& q) {
        return q.number == 2 ? std::vector<Datagram>{dnsReply(q, 0, {hostAddress})} : std::vector<Datagram>{};
    });
    lastDnsServer = testServer;
    const int before = providerRequests();
    EXPECT_EQ(dnsAnswered, dnsSend(&message, 0));
    EXPECT_EQ(2, server->queries());
    EXPECT_EQ(before, providerRequests());
    EXPECT_EQ(testServer, lastDnsServer.load());
}

TEST_F(Resolver, FailedSendToTheGivenServerTurnsToTheDiscoveredOnes)
{
    lastDnsServer = testServer;
    // Sending to the broadcast address fails, yet the discovered servers still answer, and the
    // cache is expected to keep the test server it held.
    EXPECT_EQ(dnsAnswered, dnsSend(&message, INADDR_BROADCAST));
    ASSERT_NE(nullptr, message.answers.first);
    EXPECT_EQ(testServer, lastDnsServer.load());
}

// A given server is asked ten times and never gives way; the query's output
// is left alone when no answer comes.
TEST_F(Resolver, QueryToASilentGivenServerFailsWithoutTouchingTheOutput)
{
    startTestServer(silent);
    // The query gives 2; the provider is never asked and the cache stays 0, so a given server list
    // does not turn to discovery.
    const int before = providerRequests();
    IP4_ARRAY servers = {1, {testServer}};
    DNS_RECORDA untouched = {};
    DNS_RECORDA* records = &untouched;
    EXPECT_EQ(2, dnsQuery("example.test", DNS_TYPE_NS, 0, &servers, &records, nullptr));
    EXPECT_EQ(&untouched, records);
    EXPECT_EQ(10, server->queries());
    EXPECT_EQ(before, providerRequests());
    EXPECT_EQ(0u, lastDnsServer.load());
}

// "type name -> data" for each record of a system-style list.
std::string recordsText(const DNS_RECORDA* records)
{
    std::string out;
    for (; records; records = records->pNext) {
        out += std::to_string(records->wType) + " " + records->pName + " -> ";
        switch (records->wType) {
        case DNS_TYPE_A:
            out += text(records->Data.A.IpAddress);
            break;
        case DNS_TYPE_MX:
            out += std::to_string(records->Data.MX.wPreference) + " " + records->Data.MX.pNameExchange;
            break;
        default:
            out += records->Data.NS.pNameHost;
        }
        out += "; ";
    }
    return out;
}

// The NS answers come before the A records of the additional section. A missing name gives 3 and
// sets the output to null over a sentinel of 1, unlike the silent-server case, which leaves the
// output alone.
TEST_F(Resolver, OwnRoadQueryGivesTheRcodeAndTheRecords)
{
    DNS_RECORDA* records = nullptr;
    ASSERT_EQ(0, dnsQuery("example.test", DNS_TYPE_NS, 0, nullptr, &records, nullptr));
    EXPECT_EQ("2 example.test -> ns1.example.test; 2 example.test -> ns2.example.test; "
              "1 ns1.example.test -> 127.0.0.2; 1 ns2.example.test -> 127.0.0.3; ",
              recordsText(records));
    dnsFreeRecords(records, DnsFreeRecordList);

    records = reinterpret_cast<DNS_RECORDA*>(1);
    EXPECT_EQ(3, dnsQuery("missing.example.test", DNS_TYPE_NS, 0, nullptr, &records, nullptr));
    EXPECT_EQ(nullptr, records);
}

// A reply with an error code that still carries records: they come back with
// the code, and their owner frees every one of them.
TEST_F(Resolver, RecordsOfAFailedQueryAreFreedByTheirOwner)
{
    startTestServer(always([](const ReceivedQuery& q) {
        return dnsReply(q, 2,
                        {{Section::authority, 2, "example.test", "ns1.example.test"},
                         {Section::additional, 1, "ns1.example.test", "127.0.0.2"}});
    }));
    IP4_ARRAY servers = {1, {testServer}};
    auto query = [&](DnsQueryRecords& records) {
        return dnsQuery("example.test", DNS_TYPE_NS, 0, &servers, records.out(), nullptr);
    };
    DnsQueryRecords first;
    ASSERT_EQ(2, query(first));
    EXPECT_EQ("2 example.test -> ns1.example.test; 1 ns1.example.test -> 127.0.0.2; ", recordsText(first.get()));
    // Freed before the count is taken, so the second query's records are the only ones measured.
    first.reset();

    const long before = liveAllocations();
    long held;
    {
        DnsQueryRecords records;
        query(records);
        // Taken while records is alive; its destructor runs at the closing brace.
        held = liveAllocations() - before;
    }
    EXPECT_EQ(5, held);  // two records, two owner names, one target name
    EXPECT_EQ(before, liveAllocations());
}

// Eight records of eight types are sent. CNAME, MX, NS, A and PTR come back in section order,
// while TXT, SOA and AAAA are dropped. Each kept record carries TTL 300, data length 0 and no
// flags.
TEST_F(Resolver, OwnRoadQueryKeepsFiveTypesFromEverySection)
{
    startTestServer(always([](const ReceivedQuery& q) {
        return dnsReply(q, 0,
                        {{Section::answer, 5, "www.example.test", "web.example.test"},
                         {Section::answer, 16, "www.example.test", "some text"},
                         {Section::answer, 15, "example.test", "mail.example.test", 10},
                         {Section::authority, 2, "example.test", "ns1.example.test"},
                         {Section::authority, 6, "example.test", "hostmaster.example.test"},
                         {Section::additional, 1, "ns1.example.test", "127.0.0.2"},
                         {Section::additional, 12, "2.0.0.127.in-addr.arpa", "ns1.example.test"},
                         {Section::additional, 28, "ns1.example.test", ""}});
    }));
    IP4_ARRAY servers = {1, {testServer}};
    DNS_RECORDA* records = nullptr;
    ASSERT_EQ(0, dnsQuery("www.example.test", DNS_TYPE_A, 0, &servers, &records, nullptr));
    EXPECT_EQ("5 www.example.test -> web.example.test; 15 example.test -> 10 mail.example.test; "
              "2 example.test -> ns1.example.test; 1 ns1.example.test -> 127.0.0.2; "
              "12 2.0.0.127.in-addr.arpa -> ns1.example.test; ",
              recordsText(records));
    for (const DNS_RECORDA* r = records; r; r = r->pNext) {
        EXPECT_EQ(300u, r->dwTtl);
        EXPECT_EQ(0, r->wDataLength);
        EXPECT_EQ(0u, r->Flags.DW);
    }
    dnsFreeRecords(records, DnsFreeRecordList);
    EXPECT_EQ(1, server->queries());
    EXPECT_EQ(DNS_TYPE_A, server->received()[0].type);
    // 0x0100 is a standard query header with only the recursion-desired bit set.
    EXPECT_EQ(0x0100, server->received()[0].flags);
}

TEST_F(Resolver, SystemRoadAsksTheSystem)
{
    // The system resolver may add records of its own, so only the NS line is looked for; a missing
    // name must give some nonzero code.
    ASSERT_TRUE(dnsSystemResolver = dnsInit(false));
    DNS_RECORDA* records = nullptr;
    ASSERT_EQ(0, dnsQuery("example.test", DNS_TYPE_NS, 0, nullptr, &records, nullptr));
    std::string found = recordsText(records);
    EXPECT_NE(std::string::npos, found.find("2 example.test -> ns1.example.test; ")) << found;
    dnsFreeRecords(records, DnsFreeRecordList);
    records = nullptr;
    EXPECT_NE(0, dnsQuery("missing.example.test", DNS_TYPE_NS, 0, nullptr, &records, nullptr));
}

TEST_F(Resolver, OlderClientReportsItsStatus)
{
    // Port 0 lets the system choose the port; the socket must still be bound to 127.0.0.1.
    SOCKET socket = udpSocketOpen(true, ipv4("127.0.0.1"), 0);
    ASSERT_NE(INVALID_SOCKET, socket);
    sockaddr_in local = {};
    int length = sizeof local;
    getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length);
    EXPECT_EQ(testServer, local.sin_addr.s_addr);

    // A query to a given server is answered without setting udpLastServer; only the discovered
    // road below sets it.
    EXPECT_TRUE(udpQuery(socket, &message, provider));
    EXPECT_EQ(udpAnswered, udpQueryStatus.load());
    EXPECT_EQ(0u, udpLastServer.load());

    askFor("missing.example.test");
    // An answer without records gets a status of its own.
    EXPECT_TRUE(udpQuery(socket, &message, provider));
    EXPECT_EQ(udpEmptyAnswer, udpQueryStatus.load());

    askFor("host.example.test");
    // Server 0 means discovery; the provider answers and becomes the cached server.
    EXPECT_TRUE(udpQuery(socket, &message, 0));
    EXPECT_EQ(udpAnswered, udpQueryStatus.load());
    EXPECT_EQ(provider, udpLastServer.load());

    // A failed send stays in the status when the discovered servers answer.
    askFor("host.example.test");
    EXPECT_TRUE(udpQuery(socket, &message, INADDR_BROADCAST));
    EXPECT_EQ(udpSendFailed, udpQueryStatus.load());
    EXPECT_NE(nullptr, message.answers.first);
    udpSocketClose(socket, true);
}

TEST_F(NoNameServer, NothingIsSent)
{
    // The 1s show that getNameServers clears the list even when it finds nothing; after that,
    // every entry point reports no server.
    uint32_t list[6] = {1, 1};
    EXPECT_FALSE(getNameServers(list, 6));
    EXPECT_EQ(0u, list[0]);
    SOCKET socket = openUdpSocket(true);
    EXPECT_EQ(dnsNoServer, dnsSendToServers(socket, &message, 0));
    closeUdpSocket(socket, true);
    EXPECT_EQ(dnsNoServer, dnsSend(&message, 0));
    EXPECT_EQ(dnsNoServer, dnsExchange(&message, nullptr, nullptr, 6, 53, INVALID_SOCKET));
    DNS_RECORDA* records = nullptr;
    // The query fails with 2 and leaves no records.
    EXPECT_EQ(2, dnsQuery("example.test", DNS_TYPE_NS, 0, nullptr, &records, nullptr));
    EXPECT_EQ(nullptr, records);
    EXPECT_FALSE(udpQuery(INVALID_SOCKET, &message, 0));
    EXPECT_EQ(udpNoServer, udpQueryStatus.load());
    EXPECT_EQ(nullptr, message.answers.first);
}

TEST_F(NoNameServer, CachedServerGivesWayToNone)
{
    // The silent cached server is still asked three times; with no servers discovered, the result
    // is no server and the cache keeps the test server.
    startTestServer(silent);
    lastDnsServer = testServer;
    EXPECT_EQ(dnsNoServer, dnsSend(&message, 0));
    EXPECT_EQ(3, server->queries());
    EXPECT_EQ(testServer, lastDnsServer.load());
}

}  // namespace
