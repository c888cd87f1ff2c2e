// Connections to the administration server running in this process: who is
// served, how many at once, and clients that misbehave. Only inactive
// subdomains are made, so no engine thread runs.

#include "admin/AdminServer.h"
#include "AdminTestClient.h"
#include "AgentTestWorld.h"
#include "ServerEnvironment.h"
#include "sockets/AbSocket.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const auto* const environment = testing::AddGlobalTestEnvironment(new ServerEnvironment);

const char listingHead[] = "+OK Listing configured domains";

// A connection that is still served: it answers a request in order.
bool isServed(AdminTestClient& client)
{
    return client.request("UPDATE_MODE x") == "+OK UPDATE_MODE";
}

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// The server's end of a client's connection: the socket of this process
// whose peer is the client's own address, found by trying the handle values
// in turn. The server's client list belongs to its thread and is not read.
SOCKET serverEndOf(const AdminTestClient& client)
{
    sockaddr_in own{};
    int length = sizeof own;
    if (getsockname(client.handle(), reinterpret_cast<sockaddr*>(&own), &length) != 0)
        return INVALID_SOCKET;
    for (UINT_PTR value = 4; value < 0x10000; value += 4) {
        sockaddr_in peer{};
        length = sizeof peer;
        if (getpeername(value, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && sameAddress(peer, own))
            return value;
    }
    return INVALID_SOCKET;
}

std::vector<std::unique_ptr<AdminTestClient>> openClients(int count)
{
    std::vector<std::unique_ptr<AdminTestClient>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<AdminTestClient>());
        EXPECT_TRUE(clients.back()->open(adminPort)) << "client " << i;
    }
    return clients;
}

TEST(AdminServer, PortIsPublished)
{
    DWORD port = 0;
    DWORD size = sizeof port;
    ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, agentSubkey, "AdminPort", RRF_RT_REG_DWORD, nullptr, &port, &size), 0);
    EXPECT_EQ(static_cast<int>(port), adminPort.load());
    EXPECT_EQ(regQueryValue("", "AdminPort").type, "REG_DWORD");
}

TEST(AdminServer, PeerMustBeTheLocalAddress)
{
    AdminTestClient stranger;
    ASSERT_TRUE(stranger.connect(adminPort, "127.0.0.2"));
    EXPECT_TRUE(stranger.closedByPeer());
    AdminTestClient local;
    ASSERT_TRUE(local.open(adminPort));
    EXPECT_TRUE(isServed(local));
}

TEST(AdminServer, ClientsAreServedSideBySide)
{
    AdminTestClient first;
    AdminTestClient second;
    ASSERT_TRUE(first.open(adminPort));
    ASSERT_TRUE(second.open(adminPort));
    EXPECT_EQ(first.request("SET_DOMAIN side.example STOPPED ANY_IP IPV6_OFF pw"), "+OK Domain set/updated");
    EXPECT_EQ(second.requestList("LIST_DOMAINS").size(), 2u);
    EXPECT_EQ(first.request("DEL_DOMAIN side.example"), "+OK Domain deleted");
    EXPECT_EQ(second.request("DEL_DOMAIN side.example"), "-ERR Domain not found");
    first.close();
    EXPECT_TRUE(isServed(second));
}

TEST(AdminServer, SixtyThreeClientsAreWatchedAtOnce)
{
    auto clients = openClients(64);
    for (int i = 0; i < 63; ++i)
        EXPECT_TRUE(isServed(*clients[i])) << "client " << i;
    // The 64th is greeted but waits until an earlier one leaves.
    ASSERT_TRUE(clients[63]->send("UPDATE_MODE late\r\n"));
    EXPECT_TRUE(clients[63]->silentFor(500));
    clients[5]->close();
    std::string reply;
    ASSERT_TRUE(clients[63]->readLine(reply));
    EXPECT_EQ(reply, "+OK UPDATE_MODE");
}

TEST(AdminServer, ClientsThatDieMidLineAreDropped)
{
    // More than the server can watch: each one must be dropped, or the
    // survivor would never be served.
    for (int i = 0; i < 70; ++i) {
        AdminTestClient dying;
        ASSERT_TRUE(dying.open(adminPort));
        ASSERT_TRUE(dying.send("SET_DOMAIN half"));
        if (i % 2)
            dying.abort();
    }
    AdminTestClient survivor;
    ASSERT_TRUE(survivor.open(adminPort));
    EXPECT_TRUE(isServed(survivor));
    EXPECT_EQ(survivor.requestList("LIST_DOMAINS").size(), 1u);
}

TEST(AdminServer, PartialLineDoesNotHoldTheOthers)
{
    AdminTestClient slow;
    AdminTestClient other;
    ASSERT_TRUE(slow.open(adminPort));
    ASSERT_TRUE(other.open(adminPort));
    ASSERT_TRUE(slow.send("LIST_DOM"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(isServed(other));
    ASSERT_TRUE(slow.send("AINS\r"));
    EXPECT_TRUE(isServed(other));
    ASSERT_TRUE(slow.send("\n"));
    std::string line;
    ASSERT_TRUE(slow.readLine(line));
    EXPECT_EQ(line, listingHead);
}

TEST(AdminServer, LastLineWithoutLineFeedIsAnsweredAtClose)
{
    AdminTestClient client;
    ASSERT_TRUE(client.open(adminPort));
    ASSERT_TRUE(client.send("UPDATE_MODE x\nUPDATE_MODE"));
    ASSERT_EQ(shutdown(client.handle(), SD_SEND), 0);
    std::string line;
    ASSERT_TRUE(client.readLine(line));
    EXPECT_EQ(line, "+OK UPDATE_MODE");
    ASSERT_TRUE(client.readLine(line));
    EXPECT_EQ(line, "-ERR Invalid command");
    EXPECT_TRUE(client.closedByPeer());
}

TEST(AdminServer, OverlongLineDropsOnlyItsClient)
{
    AdminTestClient bystander;
    ASSERT_TRUE(bystander.open(adminPort));
    struct Case {
        std::string bytes;
        bool dropped;
    };
    const Case cases[] = {
        {std::string(1020, 'A') + "\n", false},
        {std::string(1019, 'A') + "\r\n", false},
        {std::string(1021, 'A') + "\n", true},
        {std::string(1020, 'A') + "\r\n", true},
        {std::string(5000, 'A'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        AdminTestClient client;
        ASSERT_TRUE(client.open(adminPort));
        ASSERT_TRUE(client.send(c.bytes));
        if (c.dropped) {
            EXPECT_TRUE(client.closedByPeer());
        } else {
            std::string line;
            EXPECT_TRUE(client.readLine(line));
            EXPECT_EQ(line, "-ERR Invalid command");
            EXPECT_TRUE(isServed(client));
        }
        EXPECT_TRUE(isServed(bystander));
    }
}

TEST(AdminServer, LongestRequestCarriesItsPassword)
{
    AdminTestClient client;
    ASSERT_TRUE(client.open(adminPort));
    std::string head = "SET_DOMAIN long.example STOPPED ANY_IP IPV6_OFF ";
    std::string password(1021 - 2 - head.size(), 'p');
    EXPECT_EQ(client.request(head + password), "+OK Domain set/updated");
    EXPECT_EQ(regQueryValue("long.example", "Password").data.size(), 9 + 8 * (password.size() / 4 + 1));
    EXPECT_EQ(client.request("DEL_DOMAIN long.example"), "+OK Domain deleted");
}

TEST(AdminServer, ThousandsOfRequestsInOneSegment)
{
    AdminTestClient client;
    ASSERT_TRUE(client.open(adminPort));
    const int count = 5000;
    std::string burst;
    for (int i = 0; i < count; ++i)
        burst += i % 2 ? "UPDATE_MODE x\n" : "DEL_DOMAIN none\r\n";
    ASSERT_TRUE(client.send(burst));
    std::string line;
    int answered = 0;
    while (answered < count && client.readLine(line)) {
        EXPECT_EQ(line, answered % 2 ? "+OK UPDATE_MODE" : "-ERR Domain not found") << "reply " << answered;
        ++answered;
    }
    EXPECT_EQ(answered, count);
}

TEST(AdminServer, ClientThatNeverReadsHoldsOnlyItself)
{
    AdminTestClient bystander;
    ASSERT_TRUE(bystander.open(adminPort));
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(bystander.request("SET_DOMAIN reader" + std::to_string(i) + ".example STOPPED ANY_IP IPV6_ON pw"),
                  "+OK Domain set/updated");
    // Each listing is a few kilobytes: the replies to the deaf client's
    // requests are far more than the connection holds, and it reads nothing
    // while the bystander is served.
    AdminTestClient deaf;
    ASSERT_TRUE(deaf.open(adminPort));
    const int requests = 6000;
    std::string burst;
    for (int i = 0; i < requests; ++i)
        burst += "LIST_DOMAINS\n";
    std::thread sender([&] { EXPECT_TRUE(deaf.send(burst)); });
    // Time for the server to answer until the deaf client's replies pile up.
    Sleep(3000);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(bystander.requestList("LIST_DOMAINS").size(), 41u);
    // Once it reads, every reply comes whole and in order.
    int listings = 0;
    for (std::string line; listings < requests && deaf.readLine(line); ++listings) {
        ASSERT_EQ(line, "+OK Listing configured domains");
        ASSERT_EQ(deaf.readListBody().size(), 40u);
    }
    sender.join();
    EXPECT_EQ(listings, requests);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(bystander.request("DEL_DOMAIN reader" + std::to_string(i) + ".example"), "+OK Domain deleted");
}

// A client that ends its sending side right after its requests gets every
// reply before it is dropped, also those that still wait at the server when
// it sees the end: the server's end of the connection holds little, the
// client reads slowly, and the replies are far more than the connection holds.
TEST(AdminServer, ClientThatStopsSendingGetsEveryReply)
{
    AdminTestClient setup;
    ASSERT_TRUE(setup.open(adminPort));
    const int domains = 40;
    for (int i = 0; i < domains; ++i)
        ASSERT_EQ(setup.request("SET_DOMAIN closing" + std::to_string(i) + ".example STOPPED ANY_IP IPV6_ON pw"),
                  "+OK Domain set/updated");
    AdminTestClient client;
    ASSERT_TRUE(client.open(adminPort));
    SOCKET serverEnd = serverEndOf(client);
    ASSERT_NE(serverEnd, INVALID_SOCKET);
    int room = 4096;
    ASSERT_EQ(setsockopt(serverEnd, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&room), sizeof room), 0);
    const int requests = 200;
    std::string burst;
    for (int i = 0; i < requests; ++i)
        burst += "LIST_DOMAINS\r\n";
    ASSERT_TRUE(client.send(burst));
    ASSERT_EQ(shutdown(client.handle(), SD_SEND), 0);
    int listings = 0;
    for (std::string line; listings < requests && client.readLine(line); ++listings) {
        ASSERT_EQ(line, listingHead);
        ASSERT_EQ(client.readListBody().size(), size_t(domains));
        Sleep(1);
    }
    EXPECT_EQ(listings, requests);
    EXPECT_TRUE(client.closedByPeer());
    for (int i = 0; i < domains; ++i)
        EXPECT_EQ(setup.request("DEL_DOMAIN closing" + std::to_string(i) + ".example"), "+OK Domain deleted");
}

TEST(AdminServer, RandomBytesLeaveTheAgentServing)
{
    std::mt19937 random(20240611);
    AdminTestClient bystander;
    ASSERT_TRUE(bystander.open(adminPort));
    ASSERT_EQ(bystander.request("SET_DOMAIN keep.example STOPPED VALID_IP IPV6_ON segredo"), "+OK Domain set/updated");
    for (int i = 0; i < 30; ++i) {
        AdminTestClient noisy;
        ASSERT_TRUE(noisy.open(adminPort));
        std::string bytes(1 + random() % 3000, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() % 3 == 0 ? 0 : random());
        noisy.send(bytes);
        if (i % 3 == 0)
            noisy.abort();
        EXPECT_TRUE(isServed(bystander));
    }
    EXPECT_EQ(bystander.requestList("LIST_DOMAINS").size(), 2u);
    EXPECT_EQ(regQueryValue("keep.example", "RealIP").data, "0x1");
    EXPECT_EQ(bystander.request("DEL_DOMAIN keep.example"), "+OK Domain deleted");
}

} // namespace
