// The SChannel client against peers that break the protocol: a server that
// closes or talks nonsense during the handshake, and a man in the middle
// that cuts, inflates or garbles the first record of the reply.

#include "TlsHandshake.h"
#include "TlsPeers.h"
#include "TlsWorld.h"

#include "LoopbackPeer.h"
#include "http/HttpClient.h"
#include "tls/TarvoSslHandlerSchannel.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Reads the client's hello, then sends the bytes and closes.
std::function<void(SOCKET)> answering(const std::string& bytes)
{
    return [bytes](SOCKET s) {
        if (waitAvailable(s, 1))
            rawSend(s, bytes.data(), static_cast<int>(bytes.size()));
    };
}

// No server at all fails the test that asked for one; the handler is still
// there to be asked.
TEST(HostileServer, NoServerFailsTheTestWithoutAHandshake)
{
    EXPECT_NONFATAL_FAILURE(
        {
            Handshake session(deadPort(), "localhost");
            EXPECT_FALSE(session.done);
            ASSERT_NE(session.handler, nullptr);
            EXPECT_EQ(session.handler->lastStatus, 0);
            EXPECT_TRUE(session.handler->errorText.isEmpty());
        },
        "no connection to 127.0.0.1:");
}

TEST(HostileServer, ClosingBeforeAnyByteEndsTheHandshake)
{
    ScriptServer server([](SOCKET) {});
    Handshake session(server.port(), "localhost");
    EXPECT_FALSE(session.done);
    EXPECT_EQ(session.handler->lastStatus, TarvoSslHandlerSchannel::nothingReceived);
    EXPECT_EQ(session.handler->errorText.find("recv retornou erro "), 1);
}

// A record header of a handshake message, then a few of its bytes.
TEST(HostileServer, ClosingInsideTheFirstMessageKeepsTheLastStatus)
{
    ScriptServer server(answering(std::string("\x16\x03\x03\x00\x40\x02\x00\x00\x3c", 9)));
    Handshake session(server.port(), "localhost");
    EXPECT_FALSE(session.done);
    EXPECT_EQ(session.handler->lastStatus, SEC_E_INCOMPLETE_MESSAGE);
    EXPECT_EQ(session.handler->errorText.find("recv retornou erro "), 1);
}

// Text that reads as a record header announcing a long message, and a
// record of a kind that does not exist.
TEST(HostileServer, GarbageInsteadOfAHelloFailsTheHandshake)
{
    {
        ScriptServer server(answering("HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n"));
        Handshake session(server.port(), "localhost");
        EXPECT_FALSE(session.done);
        EXPECT_EQ(session.handler->lastStatus, SEC_E_INCOMPLETE_MESSAGE);
        EXPECT_EQ(session.handler->errorText.find("recv retornou erro "), 1);
    }
    ScriptServer server(answering(std::string("\x99\x03\x03\x00\x05hello", 10)));
    Handshake session(server.port(), "localhost");
    EXPECT_FALSE(session.done);
    EXPECT_LT(session.handler->lastStatus, 0);
    EXPECT_EQ(session.handler->errorText.c_str(), failureText(session.handler->lastStatus));
}

// A handshake record announced longer than any that may exist, and more
// bytes than the handler holds: it stops when its buffer is full.
TEST(HostileServer, HandshakeRecordLargerThanTheBufferFails)
{
    std::string huge = std::string("\x16\x03\x03\xff\xff", 5) + std::string(30000, '\x01');
    ScriptServer server([&huge](SOCKET s) {
        if (waitAvailable(s, 1))
            rawSend(s, huge.data(), static_cast<int>(huge.size()));
        char sink[256];
        rawReceive(s, sink, sizeof sink); // open until the client gives up
    });
    Handshake session(server.port(), "localhost");
    EXPECT_FALSE(session.done);
    EXPECT_EQ(session.handler->lastStatus, SEC_E_INCOMPLETE_MESSAGE);
    EXPECT_STREQ(session.handler->errorText.c_str(), "recv retornou erro 10040");
    session.socket.close(false);
}

struct TamperCase {
    Tamper tamper;
    int result;     // of the socket's receive
    int lastError;  // the system's last error after a failure
};

class TamperedRecord : public ::testing::TestWithParam<TamperCase> {};

TEST_P(TamperedRecord, EndsTheReplyWithoutAByteOfIt)
{
    const TamperCase& c = GetParam();
    Middle middle(TlsWorld::get().port("good"), c.tamper);
    AbSocketSsl socket;
    ASSERT_TRUE(connectLoopback(socket, middle.port()));
    ASSERT_TRUE(socket.startSsl(schannel().createContext(false), "localhost"));
    ASSERT_EQ(socket.sendString("GET /small.txt HTTP/1.0\r\n\r\n"), 27);
    char reply[100];
    WSASetLastError(0);
    EXPECT_EQ(socket.recvRaw(reply, sizeof reply, 0), c.result);
    if (c.result < 0) {
        EXPECT_EQ(WSAGetLastError(), c.lastError);
    }
    EXPECT_EQ(middle.applicationRecords(), 1);
}

INSTANTIATE_TEST_SUITE_P(Records, TamperedRecord,
                         ::testing::Values(TamperCase{Tamper::cutBody, 0, 0}, TamperCase{Tamper::cutHeader, 0, 0},
                                           TamperCase{Tamper::oversized, -1, WSAEMSGSIZE},
                                           TamperCase{Tamper::garbled, -1, 0}));

// The HTTP client sees a reply that never came.
TEST(TamperedReply, HttpClientReportsNoAnswer)
{
    Middle middle(TlsWorld::get().port("good"), Tamper::cutBody);
    HttpClient client;
    std::string address = "https://localhost:" + std::to_string(middle.port()) + "/small.txt";
    EXPECT_FALSE(client.execute(address.c_str()));
    EXPECT_STREQ(client.lastError.c_str(), "Não recebemos resposta do servidor remoto");
}

} // namespace
