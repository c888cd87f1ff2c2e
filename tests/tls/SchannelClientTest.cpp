// The SChannel client against openssl servers and hostile peers: handshakes,
// the peer check, https through the HTTP client, records cut, split,
// oversized and garbled.

#include "TlsHandshake.h"
#include "TlsPeers.h"
#include "TlsWorld.h"

#include "LoopbackPeer.h"
#include "ReadBody.h"
#include "http/HttpClient.h"
#include "tls/TarvoCertificateSchannel.h"
#include "tls/TarvoSslContextSchannel.h"
#include "tls/TarvoSslHandlerSchannel.h"
#include "tls/TarvoSslSchannel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr SslStatus certExpired = static_cast<SslStatus>(0x800B0101);
constexpr SslStatus certUntrustedRoot = static_cast<SslStatus>(0x800B0109);
constexpr SslStatus certChaining = static_cast<SslStatus>(0x800B010A);
constexpr SslStatus certRevocationFailure = static_cast<SslStatus>(0x800B010E);
constexpr SslStatus certNameMismatch = static_cast<SslStatus>(0x800B010F);
constexpr uint32_t tls12Client = 0x800;

std::string url(const char* kind, const char* path)
{
    return "https://localhost:" + std::to_string(TlsWorld::get().port(kind)) + path;
}

// big.bin, or as many of its first bytes as the world's value sizeName
// says: every 4-byte word is its own offset.
bool isBigBody(const std::string& body, const char* sizeName = "big_size")
{
    size_t expected = static_cast<size_t>(atoi(TlsWorld::get().value(sizeName).c_str()));
    if (body.size() != expected)
        return false;
    for (size_t at = 0; at + 4 <= body.size(); at += 4) {
        uint32_t word;
        memcpy(&word, body.data() + at, 4);
        if (word != at)
            return false;
    }
    return true;
}

// The session's plaintext until the server ends it, taken from the handler
// itself in chunks of at most chunk bytes.
std::string receivePlaintext(Handshake& session, int chunk)
{
    std::string plaintext;
    std::string out(chunk, '\0');
    for (int received = 0;;) {
        int got = chunk;
        SslStatus status = session.handler->decrypt(received, out.data(), &got);
        received = 0;
        if (status == SEC_E_OK) {
            plaintext.append(out.data(), got);
            continue;
        }
        char* space = nullptr;
        int size = 0;
        session.handler->receiveSpace(&space, &size);
        if (status != SEC_E_INCOMPLETE_MESSAGE || size < 1)
            return plaintext;
        received = session.socket.AbSocket::recvRaw(space, size, 0);
        if (received < 1)
            return plaintext;
    }
}

// One request made into records by the handler and sent raw.
bool sendPlaintext(Handshake& session, const std::string& text)
{
    if (session.handler->encrypt(text.data(), static_cast<int>(text.size())) != SEC_E_OK)
        return false;
    char* records = nullptr;
    int length = 0;
    session.handler->takeOutput(&records, &length);
    return rawSend(session.socket.handle(), records, length);
}

class Client : public ::testing::Test {
protected:
    const TlsWorld& world = TlsWorld::get();
};

TEST_F(Client, HandshakeDescribesTheConnection)
{
    Handshake tls12(world.port("tls12"), "localhost");
    ASSERT_TRUE(tls12.done) << tls12.handler->errorText.c_str();
    EXPECT_EQ(tls12.handler->lastStatus, 0);
    RefString protocol;
    protocol.format("Protocol: 0x%x, Cipher: ", tls12Client);
    EXPECT_EQ(tls12.handler->errorText.find(protocol), 1) << tls12.handler->errorText.c_str();
    EXPECT_NE(tls12.handler->errorText.find(" bits, Key exchange: "), 0);
    EXPECT_FALSE(tls12.handler->hasPending());
}

// Why SChannel gives a client no TLS 1.3 here, into missing (left empty when
// it does). Client credentials that cannot be had or asked fail the test.
void noTls13(std::string& missing)
{
    std::unique_ptr<TarvoSslContextSchannel> context(
        static_cast<TarvoSslContextSchannel*>(schannel().createContext(false)));
    DWORD protocols = 0;
    std::string error;
    ASSERT_TRUE(supportedProtocols(*context, protocols, error)) << error;
    if (protocols & SP_PROT_TLS1_3_CLIENT)
        return;
    RefString reason;
    reason.format("no TLS 1.3 for a client: SChannel supports the protocols 0x%lx here, not 0x%x", protocols,
                  SP_PROT_TLS1_3_CLIENT);
    missing = reason.c_str();
}

// A client that can speak TLS 1.3 speaks it with a server that can too.
TEST_F(Client, Tls13WhereOffered)
{
    std::string missing;
    ASSERT_NO_FATAL_FAILURE(noTls13(missing));
    if (!missing.empty())
        GTEST_SKIP() << missing;
    Handshake any(world.port("good"), "localhost");
    ASSERT_TRUE(any.done) << any.handler->errorText.c_str();
    RefString protocol;
    protocol.format("Protocol: 0x%x, ", SP_PROT_TLS1_3_CLIENT);
    EXPECT_EQ(any.handler->errorText.find(protocol), 1) << any.handler->errorText.c_str();
    HttpClient client;
    ASSERT_TRUE(client.execute(url("tls13", "/small.txt").c_str())) << client.lastError.c_str();
    EXPECT_EQ(readBody(client), "Hello over TLS\n");
}

// Without TLS 1.3 a server that speaks nothing else is refused with the
// failed call's status and text.
TEST_F(Client, Tls13OnlyServerRefusedCleanlyWhereNotOffered)
{
    std::string missing;
    ASSERT_NO_FATAL_FAILURE(noTls13(missing));
    if (missing.empty())
        GTEST_SKIP() << "SChannel offers TLS 1.3 here";
    Handshake tls13(world.port("tls13"), "localhost");
    EXPECT_FALSE(tls13.done);
    EXPECT_LT(tls13.handler->lastStatus, 0);
    EXPECT_EQ(tls13.handler->errorText.c_str(), failureText(tls13.handler->lastStatus));
}

struct PeerCase {
    const char* kind;
    const char* host;
    uint32_t flags;
    SslStatus status;
    const char* text; // the text after a refusal
};

class PeerCheck : public Client, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PeerCheck, GivesTheChainVerdict)
{
    const PeerCase& c = GetParam();
    Handshake session(world.port(c.kind), "localhost");
    ASSERT_TRUE(session.done) << session.handler->errorText.c_str();
    RefString description = session.handler->errorText;
    EXPECT_EQ(session.handler->verifyPeer(c.host, c.flags), c.status == 0);
    EXPECT_EQ(session.handler->lastStatus, c.status);
    EXPECT_STREQ(session.handler->errorText.c_str(), c.text ? c.text : description.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, PeerCheck,
    ::testing::Values(
        PeerCase{"good", "localhost", 0, 0, nullptr}, PeerCase{"good", nullptr, 0, 0, nullptr},
        PeerCase{"good", "other.test", 0, certNameMismatch,
                 "Certificado inválido (erro 0x800b010f = CERT_E_CN_NO_MATCH)"},
        PeerCase{"good", "other.test", ignoreNameMismatch, 0, nullptr},
        PeerCase{"wrongname", "localhost", 0, certNameMismatch,
                 "Certificado inválido (erro 0x800b010f = CERT_E_CN_NO_MATCH)"},
        PeerCase{"expired", "localhost", 0, certExpired, "Certificado inválido (erro 0x800b0101 = CERT_E_EXPIRED)"},
        PeerCase{"selfsigned", "localhost", 0, certUntrustedRoot,
                 "Certificado inválido (erro 0x800b0109 = CERT_E_UNTRUSTEDROOT)"},
        PeerCase{"unknownca", "localhost", 0, certChaining,
                 "Certificado inválido (erro 0x800b010a = CERT_E_CHAINING)"},
        PeerCase{"revoked", "localhost", 0, certRevocationFailure,
                 "Certificado inválido (erro 0x800b010e = CERT_E_REVOCATION_FAILURE)"},
        PeerCase{"revoked", "localhost", ignoreRevocation, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.kind) + std::to_string(info.index); });

TEST_F(Client, HttpsGetReturnsTheServersBody)
{
    HttpClient client;
    ASSERT_TRUE(client.execute(url("good", "/small.txt").c_str())) << client.lastError.c_str();
    EXPECT_EQ(client.status, 200);
    EXPECT_NE(client.responseHeaders.find("Content-type: text/plain"), 0);
    EXPECT_EQ(readBody(client), "Hello over TLS\n");
}

// The server ends the session with its closing alert and then waits for the
// client to close the connection: the alert alone ends the reading, and
// every later read too.
TEST_F(Client, ClosingAlertEndsTheSession)
{
    AbSocketSsl socket;
    ASSERT_TRUE(connectLoopback(socket, world.port("good")));
    ASSERT_TRUE(socket.startSsl(schannel().createContext(false), "localhost"));
    ASSERT_EQ(socket.sendString("GET /small.txt HTTP/1.0\r\n\r\n"), 27);
    std::string reply;
    char chunk[100];
    for (int n; (n = socket.recvRaw(chunk, sizeof chunk, 0)) > 0;)
        reply.append(chunk, n);
    EXPECT_EQ(reply.substr(reply.size() - 15), "Hello over TLS\n");
    EXPECT_EQ(socket.recvRaw(chunk, sizeof chunk, 0), 0);
    EXPECT_FALSE(socket.hasPending());
}

TEST_F(Client, HttpsRefusesACertificateForAnotherName)
{
    HttpClient client;
    EXPECT_FALSE(client.execute(url("wrongname", "/small.txt").c_str()));
    EXPECT_STREQ(client.lastError.c_str(), "Certificado do servidor é inválido (validando para localhost)");
    EXPECT_EQ(client.detachSocket(), nullptr);
}

// Records of 16 KiB handed out in the 3000-byte chunks of the socket's
// buffer and the 1000-byte reads of the caller.
TEST_F(Client, SeveralMebibytesArriveIntact)
{
    HttpClient client;
    ASSERT_TRUE(client.execute(url("good", "/big.bin").c_str())) << client.lastError.c_str();
    EXPECT_TRUE(isBigBody(readBody(client)));
}

// The server's last handshake flight, 40000 bytes of records and its
// closing alert come in one send: every byte read in the handshake goes to
// SChannel, none stays in the socket's own buffer to be read as plaintext.
TEST_F(Client, LastFlightAndRecordsInOneSendAreAllDecrypted)
{
    AbSocketSsl socket;
    ASSERT_TRUE(connectLoopback(socket, world.port("burst")));
    ASSERT_TRUE(socket.startSsl(schannel().createContext(false), "localhost"));
    EXPECT_EQ(socket.bufferedCount(), 0);
    std::string plaintext;
    char chunk[1000];
    for (int n; (n = socket.read(chunk, sizeof chunk)) > 0;)
        plaintext.append(chunk, n);
    EXPECT_TRUE(isBigBody(plaintext, "burst_size")) << plaintext.size() << " bytes";
}

// The server's messages and records reach the client in chunks of 97 bytes:
// every read holds an incomplete message that the next one completes.
TEST_F(Client, SplitMessagesAndRecordsAreJoined)
{
    Middle middle(world.port("good"), Tamper::none, 97);
    HttpClient client;
    std::string address = "https://localhost:" + std::to_string(middle.port()) + "/small.txt";
    ASSERT_TRUE(client.execute(address.c_str())) << client.lastError.c_str();
    EXPECT_EQ(readBody(client), "Hello over TLS\n");
    EXPECT_GE(middle.applicationRecords(), 1);
}

// Wine answers the request itself with an empty certificate; SChannel on
// Windows asks first (SEC_I_INCOMPLETE_CREDENTIALS). Either way the client
// goes on without a certificate.
TEST_F(Client, ServerAskingForAClientCertificateGetsNone)
{
    HttpClient client;
    ASSERT_TRUE(client.execute(url("clientcert", "/small.txt").c_str())) << client.lastError.c_str();
    EXPECT_EQ(readBody(client), "Hello over TLS\n");
}

TEST_F(Client, PeerCertificateDescribesTheServer)
{
    Handshake session(world.port("good"), "localhost");
    ASSERT_TRUE(session.done);
    std::unique_ptr<TarvoCertificate> peer(session.handler->peerCertificate());
    ASSERT_NE(peer, nullptr);
    std::unique_ptr<CertificateInfo> info(peer->getInfo());
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->subjectName.c_str(), "localhost");
    EXPECT_STREQ(info->issuerName.c_str(), "Nimb Test CA");
    EXPECT_STREQ(info->dnsNames.c_str(), "localhost");
    EXPECT_STREQ(info->enhancedKeyUsage.c_str(), "serverAuth");
    EXPECT_TRUE(info->verified);
}

// The chain as the server sent it: the test CA found in the peer's store.
TEST_F(Client, PeerChainIsPrinted)
{
    Handshake session(world.port("good"), "localhost");
    ASSERT_TRUE(session.done);
    std::unique_ptr<TarvoCertificate> peer(session.handler->peerCertificate());
    ASSERT_NE(peer, nullptr);
    PCCERT_CONTEXT certificate = static_cast<TarvoCertificateSchannel*>(peer.get())->context();
    EXPECT_EQ(printed([&] { printCertificateChain(certificate); }),
              "Client subject: CN=localhost\nClient issuer: CN=Nimb Test CA\n\n"
              "CA subject: CN=Nimb Test CA\nCA issuer: CN=Nimb Test CA\n\n");
}

// With the trace on, the handshake's first token and the server's reply are
// shown: their sizes and first 16 bytes, a TLS handshake record each.
TEST_F(Client, TraceShowsTheHandshakeTraffic)
{
    AbSocketSsl socket;
    ASSERT_TRUE(connectLoopback(socket, world.port("good")));
    std::unique_ptr<TarvoSslHandlerSchannel> handler(
        static_cast<TarvoSslHandlerSchannel*>(schannel().createContext(false)->createHandler()));
    handler->traceOn = true;
    bool done = false;
    std::string trace = printed([&] { done = handler->handshake(&socket, "localhost"); });
    EXPECT_TRUE(done);
    EXPECT_EQ(trace.find("\nSend "), 0u) << trace;
    EXPECT_NE(trace.find(" handshake bytes to client\n0000  16 03 "), std::string::npos) << trace;
    EXPECT_NE(trace.find(" (handshake) bytes from client\n0000  16 03 03 "), std::string::npos) << trace;
    EXPECT_EQ(trace.find("\n0010  "), std::string::npos) << "only the first 16 bytes";
}

TEST_F(Client, HandlerWithoutSessionHasNoPeer)
{
    std::unique_ptr<TarvoSslContext> context(schannel().createContext(false));
    std::unique_ptr<TarvoSslHandler> handler(context->createHandler());
    EXPECT_FALSE(handler->verifyPeer("localhost", 0));
    EXPECT_EQ(handler->lastStatus, SEC_E_INVALID_HANDLE);
    EXPECT_STREQ(handler->errorText.c_str(), "Erro 0x80090301 lendo certificado do servidor");
    EXPECT_EQ(handler->peerCertificate(), nullptr);
    EXPECT_STREQ(handler->errorText.c_str(), "Erro 0x80090301 obtendo certificaso remoto");
    EXPECT_EQ(handler->encrypt("x", 1), SEC_E_INVALID_PARAMETER);
    char out[4];
    int length = sizeof out;
    EXPECT_EQ(handler->decrypt(0, out, &length), SEC_E_INCOMPLETE_MESSAGE);
    handler.reset();
    context.release(); // went with its last handler
}

TEST_F(Client, ClientContextAcquiresCredentialsOnceForAllItsHandlers)
{
    auto* context = static_cast<TarvoSslContextSchannel*>(schannel().createContext(false));
    EXPECT_FALSE(context->hasCredentials());
    TarvoSslHandler* first = context->createHandler();
    TarvoSslHandler* second = context->createHandler();
    EXPECT_EQ(context->references(), 2);
    AbSocketSsl one;
    AbSocketSsl two;
    ASSERT_TRUE(connectLoopback(one, world.port("good")));
    ASSERT_TRUE(first->handshake(&one, "localhost"));
    CredHandle acquired = *context->ensureCredentials();
    ASSERT_TRUE(connectLoopback(two, world.port("tls12")));
    ASSERT_TRUE(second->handshake(&two, "localhost"));
    EXPECT_EQ(context->ensureCredentials()->dwLower, acquired.dwLower);
    EXPECT_EQ(context->ensureCredentials()->dwUpper, acquired.dwUpper);
    delete first;
    EXPECT_EQ(context->references(), 1);
    delete second; // and the context with it
}

// After close the session refuses records; deleting the handler later does
// not end the security context a second time.
TEST_F(Client, ClosedSessionRefusesRecords)
{
    Handshake session(world.port("good"), "localhost");
    ASSERT_TRUE(session.done);
    EXPECT_TRUE(session.handler->close(0));
    EXPECT_EQ(session.handler->encrypt("GET", 3), SEC_E_INVALID_HANDLE);
    EXPECT_FALSE(session.handler->verifyPeer("localhost", 0));
}

// A request of 17000 bytes is more than one record may carry: two records
// go out together and the server reads them as one request.
TEST_F(Client, EncryptCutsAtTheStreamsLargestMessage)
{
    Handshake session(world.port("good"), "localhost");
    ASSERT_TRUE(session.done);
    std::string request = "GET /small.txt HTTP/1.0\r\nX-Padding: ";
    request += std::string(17000 - request.size() - 4, 'p') + "\r\n\r\n";
    ASSERT_EQ(session.handler->encrypt(request.data(), static_cast<int>(request.size())), SEC_E_OK);
    char* records = nullptr;
    int length = 0;
    session.handler->takeOutput(&records, &length);
    int count = 0;
    for (int at = 0; at + 5 <= length; ++count)
        at += 5 + (static_cast<unsigned char>(records[at + 3]) << 8 | static_cast<unsigned char>(records[at + 4]));
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(rawSend(session.socket.handle(), records, length));

    std::string big(20000, 'b');
    EXPECT_EQ(session.handler->encrypt(big.data(), static_cast<int>(big.size())), SEC_E_BUFFER_TOO_SMALL);
    EXPECT_NE(receivePlaintext(session, 4096).find("\r\n\r\nHello over TLS\n"), std::string::npos);
}

// While plaintext waits in the handler it is handed out in the caller's
// sizes and nothing may be received.
TEST_F(Client, PlaintextIsHandedOutInChunks)
{
    Handshake session(world.port("good"), "localhost");
    ASSERT_TRUE(session.done);
    ASSERT_TRUE(sendPlaintext(session, "GET /small.txt HTTP/1.0\r\n\r\n"));
    std::string first;
    char out[5];
    for (int received = 0;;) {
        int got = sizeof out;
        SslStatus status = session.handler->decrypt(received, out, &got);
        if (status == SEC_E_OK) {
            first.assign(out, got);
            break;
        }
        ASSERT_EQ(status, SEC_E_INCOMPLETE_MESSAGE);
        char* space = nullptr;
        int size = 0;
        session.handler->receiveSpace(&space, &size);
        ASSERT_GT(size, 0);
        received = session.socket.AbSocket::recvRaw(space, size, 0);
        ASSERT_GT(received, 0);
    }
    EXPECT_EQ(first, "HTTP/");
    EXPECT_TRUE(session.handler->hasPending());
    char* space = out;
    int size = -1;
    session.handler->receiveSpace(&space, &size);
    EXPECT_EQ(space, nullptr);
    EXPECT_EQ(size, 0);
    int got = sizeof out;
    EXPECT_EQ(session.handler->decrypt(1, out, &got), SEC_E_INVALID_PARAMETER);
    std::string rest = receivePlaintext(session, 3);
    EXPECT_EQ((first + rest).substr(0, 17), "HTTP/1.0 200 ok\r\n");
    EXPECT_EQ(rest.substr(rest.size() - 15), "Hello over TLS\n");
}

} // namespace
