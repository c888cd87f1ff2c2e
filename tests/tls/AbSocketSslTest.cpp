/*
 * Tests AbSocketSsl over loopback. SocketPair connects a client to a server accepted from a
 * listener. SslSession then starts an XorContext session on both ends, once for each handler kind
 * that ownBuffers selects. The cases check that reading lines and counting bytes still work on the
 * plaintext while the counters measure the wire, that large sends are split into pieces, and what
 * empty records, short reads, closing, broken or oversized records, timeouts, failed seals and
 * refused handshakes lead to. A shared counter records how many contexts were deleted.
 */
#include "tls/AbSocketSsl.h"

#include "XorTls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

// A connected pair over loopback: the client made here, the server side
// accepted from a listening AbSocketSsl.
class SocketPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(AbSocket::startup(0), 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_TRUE(listener.listen(0, &address));
        // listen is given port 0 and must write the chosen port back into address, because connect
        // reads sin_port from it.
        ASSERT_TRUE(client.connect(address.sin_addr.s_addr, ntohs(address.sin_port)));
        server.reset(listener.accept(nullptr, 0));
        ASSERT_NE(server, nullptr);
    }

    void TearDown() override
    {
        server.reset();
        client.close(false);
        listener.close(false);
        AbSocket::cleanup();
    }

    // Reads exactly count bytes through the socket's buffered read.
    static std::string readExactly(AbSocket& socket, size_t count)
    {
        std::string data;
        char chunk[4096];
        while (data.size() < count) {
            size_t want = count - data.size() < sizeof chunk ? count - data.size() : sizeof chunk;
            int n = socket.read(chunk, static_cast<int>(want));
            if (n < 1)
                break;
            data.append(chunk, n);
        }
        return data;
    }

    AbSocketSsl listener;
    AbSocketSsl client;
    std::unique_ptr<AbSocket> server;
};

// The same pair with an XOR session on top, for both handler kinds.
class SslSession : public SocketPair, public ::testing::WithParamInterface<bool> {
protected:
    bool ownBuffers() const { return GetParam(); }

    bool startSession(const char* host = "server.test")
    {
        auto* serverSide = static_cast<AbSocketSsl*>(server.get());
        auto* serverContext = new XorContext(true, ownBuffers(), &deletions);
        // The two handshakes wait on each other, so the server's runs on a thread while the
        // client's runs here.
        std::thread accepting([&] { serverStarted = serverSide->attachHandler(serverContext->createHandler()); });
        clientContext = new XorContext(false, ownBuffers(), &deletions);
        bool started = client.startSsl(clientContext, host);
        accepting.join();
        return started;
    }

    AbSocketSsl& serverSsl() { return *static_cast<AbSocketSsl*>(server.get()); }
    XorHandler& clientHandler() { return *static_cast<XorHandler*>(client.sslHandler()); }

    // The server's raw receive, below its handler: what went over the wire.
    std::string wireAtServer(size_t count)
    {
        std::string data;
        char chunk[4096];
        while (data.size() < count) {
            // The qualified call skips the SSL layer and returns the bytes exactly as they
            // arrived.
            int n = server->AbSocket::recvRaw(chunk, sizeof chunk, 0);
            if (n < 1)
                break;
            data.append(chunk, n);
        }
        return data;
    }

    int deletions = 0;
    bool serverStarted = false;
    XorContext* clientContext = nullptr; // lives as long as the client's handler
};

} // namespace

TEST_F(SocketPair, WithoutHandlerItIsAPlainSocket)
{
    EXPECT_STREQ(client.className(), "AbSocketSsl");
    EXPECT_STREQ(server->className(), "AbSocketSsl");
    EXPECT_EQ(static_cast<AbSocketSsl*>(server.get())->sslHandler(), nullptr);
    EXPECT_FALSE(client.verifyPeer("server.test"));

    EXPECT_EQ(client.sendString("first line\r\nsecond"), 18);
    EXPECT_EQ(client.sendRaw("", 0, 0), 0);
    char line[64];
    // The line includes its CRLF, hence 12; "second" stays buffered.
    EXPECT_EQ(server->readLine(line, sizeof line), 12);
    EXPECT_STREQ(line, "first line\r\n");
    EXPECT_TRUE(server->hasPending());
    EXPECT_EQ(readExactly(*server, 6), "second");
    EXPECT_FALSE(server->hasPending());
    EXPECT_EQ(client.bytesSent(), 18u);
    EXPECT_EQ(server->bytesReceived(), 18u);

    client.close(false);
    // Once the peer has closed, a read returns 0.
    EXPECT_EQ(server->read(line, sizeof line), 0);
}

TEST_P(SslSession, LinesAndCountersWorkOnThePlaintext)
{
    ASSERT_TRUE(startSession());
    ASSERT_TRUE(serverStarted);
    EXPECT_EQ(clientHandler().host, "server.test");
    uint64_t sentBefore = client.bytesSent();

    EXPECT_EQ(client.sendString("GET / HTTP/1.0\r\nHost: h\r\n\r\n"), 27);
    // One record on the wire: the plaintext and the two bytes of framing.
    EXPECT_EQ(client.bytesSent() - sentBefore, 29u);
    char line[64];
    EXPECT_EQ(server->readLine(line, sizeof line), 16);
    EXPECT_STREQ(line, "GET / HTTP/1.0\r\n");
    EXPECT_EQ(server->readLine(line, sizeof line), 9);
    EXPECT_STREQ(line, "Host: h\r\n");
    EXPECT_EQ(server->readLine(line, sizeof line), 2);

    uint64_t receivedBefore = client.bytesReceived();
    EXPECT_EQ(server->sendString("HTTP/1.0 200 OK\r\n\r\nbody"), 23);
    EXPECT_EQ(client.readLine(line, sizeof line), 17);
    EXPECT_STREQ(line, "HTTP/1.0 200 OK\r\n");
    EXPECT_EQ(client.readLine(line, sizeof line), 2);
    EXPECT_EQ(readExactly(client, 4), "body");
    // The 23 plaintext bytes likewise arrive as one 25-byte record.
    EXPECT_EQ(client.bytesReceived() - receivedBefore, 25u);
}

TEST_P(SslSession, LargeSendsAreCutIntoPieces)
{
    ASSERT_TRUE(startSession());
    std::string data(40000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);

    EXPECT_EQ(client.sendRaw(data.data(), static_cast<int>(data.size()), 0), 40000);
    std::vector<int> expected = ownBuffers() ? std::vector<int>{16000, 16000, 8000}
                                             : std::vector<int>{9900, 9900, 9900, 9900, 400};
    EXPECT_EQ(clientHandler().chunks, expected);
    EXPECT_EQ(readExactly(*server, data.size()), data);
}

TEST_P(SslSession, EmptySendMakesOneEmptyRecordThatReadsAsNothing)
{
    ASSERT_TRUE(startSession());
    uint64_t sentBefore = client.bytesSent();
    char unused = 0;
    EXPECT_EQ(client.sendRaw(&unused, 0, 0), 0);
    EXPECT_EQ(clientHandler().chunks, std::vector<int>{0});
    // Even an empty send produces a record, costing its two bytes of framing on the wire.
    EXPECT_EQ(client.bytesSent() - sentBefore, 2u);

    // The empty record is no end of the session: the data behind it comes.
    EXPECT_EQ(client.sendString("after\r\n"), 7);
    char line[32];
    EXPECT_EQ(server->readLine(line, sizeof line), 7);
    EXPECT_STREQ(line, "after\r\n");
}

TEST_P(SslSession, ShortReceivesLeaveTheRestPending)
{
    ASSERT_TRUE(startSession());
    std::string record(1000, 'r');
    ASSERT_EQ(server->sendRaw(record.data(), 1000, 0), 1000);

    char chunk[100];
    EXPECT_FALSE(client.hasPending());
    EXPECT_EQ(client.recvRaw(chunk, sizeof chunk, 0), 100);
    uint64_t wire = client.bytesReceived();
    for (int i = 1; i < 10; ++i) {
        EXPECT_TRUE(client.hasPending());
        EXPECT_EQ(client.recvRaw(chunk, sizeof chunk, 0), 100);
    }
    // After the first read the other 900 bytes are already decoded, so no further bytes arrive
    // from the network.
    EXPECT_EQ(client.bytesReceived(), wire); // served without reading the network
    EXPECT_FALSE(client.hasPending());
}

TEST_P(SslSession, PeerEndingTheSessionReadsAsClosed)
{
    ASSERT_TRUE(startSession());
    std::string end = xortls::record("last\n") + xortls::closeRecord();
    // The base sendRaw writes prepared records unsealed, ending with the closing record.
    ASSERT_EQ(server->AbSocket::sendRaw(end.data(), static_cast<int>(end.size()), 0), static_cast<int>(end.size()));
    char line[32];
    EXPECT_EQ(client.readLine(line, sizeof line), 5);
    // The closing record reads as the end of the stream.
    EXPECT_EQ(client.readLine(line, sizeof line), 0);
}

TEST_P(SslSession, TcpCloseReadsAsClosed)
{
    ASSERT_TRUE(startSession());
    server->close(false);
    char chunk[16];
    EXPECT_EQ(client.recvRaw(chunk, sizeof chunk, 0), 0);
}

TEST_P(SslSession, BrokenRecordIsAnError)
{
    ASSERT_TRUE(startSession());
    // These four bytes, sent raw, are not a valid record.
    ASSERT_EQ(server->AbSocket::sendRaw("\xFF\xFExx", 4, 0), 4);
    char chunk[16];
    EXPECT_EQ(client.recvRaw(chunk, sizeof chunk, 0), -1);
    if (!ownBuffers()) {
        EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    }
}

TEST_P(SslSession, RecordLargerThanTheHandlerCanHoldIsAnError)
{
    ASSERT_TRUE(startSession());
    std::string header("\xFF\x00", 2);
    std::string filler(XorHandler::bufferSize, 'f');
    // A two-byte header plus bufferSize bytes of filler go out on a thread, since so large a send
    // may wait until the client reads.
    std::thread sending([&] { server->AbSocket::sendRaw((header + filler).data(), static_cast<int>(header.size() + filler.size()), 0); });
    char chunk[16];
    EXPECT_EQ(client.recvRaw(chunk, sizeof chunk, 0), -1);
    sending.join();
}

TEST_P(SslSession, ReceiveWaitStillApplies)
{
    ASSERT_TRUE(startSession());
    // The flag makes the wait zero minutes, so a receive with nothing buffered times out at once.
    client.setFlags(AbSocket::waitMinutes); // a wait of 0 minutes: a poll
    char chunk[16];
    EXPECT_EQ(client.recvRaw(chunk, sizeof chunk, 0), -1);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
}

TEST_P(SslSession, FailedSealPartWayFailsTheSend)
{
    ASSERT_TRUE(startSession());
    // Only one seal succeeds, so the first piece goes out and the second fails the whole send.
    clientHandler().sealBudget = 1;
    std::string data(40000, 'd');
    EXPECT_EQ(client.sendRaw(data.data(), 40000, 0), -1);
    size_t firstPiece = ownBuffers() ? 16000 : 9900;
    EXPECT_EQ(readExactly(*server, firstPiece), data.substr(0, firstPiece));
}

TEST_P(SslSession, FailedHandshakeLeavesThePlainSocket)
{
    EXPECT_FALSE(startSession(xortls::refusedHost));
    EXPECT_FALSE(serverStarted);
    EXPECT_EQ(client.sslHandler(), nullptr);
    EXPECT_EQ(serverSsl().sslHandler(), nullptr);
    // Both handlers were deleted and took their contexts with them.
    EXPECT_EQ(deletions, 2); // each handler was the only holder of its context
    EXPECT_FALSE(client.verifyPeer(xortls::refusedHost));

    EXPECT_EQ(client.sendString("plain\r\n"), 7);
    // After the failure the bytes cross the wire as they are, with no framing.
    EXPECT_EQ(wireAtServer(7), "plain\r\n");
}

TEST_P(SslSession, PeerVerificationGoesToTheHandler)
{
    ASSERT_TRUE(startSession("server.test"));
    EXPECT_TRUE(client.verifyPeer("server.test"));
    EXPECT_FALSE(client.verifyPeer("other.test"));
    // Verification asks the context, so turning its certificate flag off makes the same host fail.
    clientContext->certificateValid = false;
    EXPECT_FALSE(client.verifyPeer("server.test"));
}

TEST_P(SslSession, SecondHandshakeIsRefused)
{
    ASSERT_TRUE(startSession());
    TarvoSslHandler* first = client.sslHandler();
    // The second handshake is refused, the context passed in is deleted, and the first handler
    // stays.
    EXPECT_FALSE(client.startSsl(new XorContext(false, ownBuffers(), &deletions), "again.test"));
    EXPECT_EQ(client.sslHandler(), first);
    EXPECT_EQ(deletions, 1);
}

TEST_P(SslSession, DeletingTheSocketDeletesTheHandlerWithoutAClosingRecord)
{
    ASSERT_TRUE(startSession());
    server.reset();
    EXPECT_EQ(deletions, 1); // the server's handler let go of its context
    char chunk[16];
    // Deleting the socket sends no closing record, so the client's raw receive sees the TCP close
    // at once.
    EXPECT_EQ(client.AbSocket::recvRaw(chunk, sizeof chunk, 0), 0); // TCP close, no record before it
}

INSTANTIATE_TEST_SUITE_P(HandlerKinds, SslSession, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OwnBuffers" : "Records"; });
