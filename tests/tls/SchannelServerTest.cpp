// Server contexts over SChannel: the certificate loaders with their
// messages, and the server handshake against openssl s_client where SChannel
// has a server side (Wine's has none: AcceptSecurityContext answers
// SEC_E_UNSUPPORTED_FUNCTION, and the handshake must fail with its text).

#include "TlsHandshake.h"
#include "TlsPeers.h"
#include "TlsWorld.h"

#include "tls/TarvoCertificateSchannel.h"
#include "tls/TarvoSslContextSchannel.h"
#include "tls/TarvoSslHandlerSchannel.h"
#include "tls/TarvoSslSchannel.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>

namespace {

bool matches(const RefString& text, const char* pattern)
{
    return std::regex_match(text.c_str(), std::regex(pattern));
}

// Upper-case hex, as the certificate describer gives it.
std::string thumbprintOf(const char* file)
{
    TarvoCertificateSchannel certificate;
    certificate.loadPem(TlsWorld::get().text(file).c_str());
    std::unique_ptr<CertificateInfo> info(certificate.getInfo());
    return info ? info->sha1Thumbprint.c_str() : "";
}

// The server's certificate in the local machine's personal store, with its
// key in the user's key set.
class StoredServerCertificate {
public:
    StoredServerCertificate()
    {
        RefString data;
        EXPECT_TRUE(data.loadFromFile(TlsWorld::get().path("server.p12").c_str()));
        CRYPT_DATA_BLOB blob = {static_cast<DWORD>(data.length()), reinterpret_cast<BYTE*>(data.getBuffer())};
        CertStore imported(PFXImportCertStore(&blob, L"secret", CRYPT_EXPORTABLE));
        CertContext server(CertFindCertificateInStore(imported.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A,
                                                      "localhost", nullptr));
        CertStore personal(openPersonalStore(true));
        EXPECT_TRUE(CertAddCertificateContextToStore(personal.get(), server.get(), CERT_STORE_ADD_REPLACE_EXISTING,
                                                     nullptr));
        for (char c : thumbprintOf("localhost.pem"))
            thumbprint += static_cast<char>(tolower(c));
    }
    ~StoredServerCertificate() { schannel().deleteCertificates("localhost", "MY"); }

    std::string thumbprint; // lower-case hex
};

class ServerContext : public ::testing::Test {
protected:
    ~ServerContext() override { delete context; }

    // The context now belongs to the handlers made from it.
    TarvoSslHandler* handlerOfContext()
    {
        TarvoSslHandler* handler = context->createHandler();
        context = nullptr;
        return handler;
    }

    bool fromPem(const char* certificate, const char* key)
    {
        return context->setCertificateFromPem(world.path(certificate).c_str(), world.path(key).c_str());
    }

    const TlsWorld& world = TlsWorld::get();
    TarvoSslContextSchannel* context = static_cast<TarvoSslContextSchannel*>(schannel().createContext(true));
};

TEST_F(ServerContext, PemPairGivesCredentials)
{
    EXPECT_FALSE(context->hasCredentials());
    ASSERT_TRUE(fromPem("localhost.pem", "localhost.key")) << context->errorText.c_str();
    EXPECT_TRUE(context->hasCredentials());
    EXPECT_TRUE(context->errorText.isEmpty());
}

struct PemCase {
    const char* certificate;
    const char* key;
    const char* message; // pattern
};

class PemLoader : public ServerContext, public ::testing::WithParamInterface<PemCase> {};

TEST_P(PemLoader, FailsWithItsMessageAndNoCredentials)
{
    const PemCase& c = GetParam();
    EXPECT_FALSE(fromPem(c.certificate, c.key));
    EXPECT_TRUE(matches(context->errorText, c.message)) << context->errorText.c_str();
    EXPECT_FALSE(context->hasCredentials());
}

INSTANTIATE_TEST_SUITE_P(
    Files, PemLoader,
    ::testing::Values(PemCase{"missing.pem", "localhost.key", "Cannot open file Z:.*\\\\missing\\.pem"},
                      PemCase{"localhost.pem", "missing.key", "Cannot open file Z:.*\\\\missing\\.key"},
                      PemCase{"not-pem.txt", "localhost.key", "CryptStringToBinary failed\\. Err: [0-9a-f]+"},
                      PemCase{"localhost.key", "localhost.key",
                              "Failed to Create Certificate Context\\. Error 0x[0-9a-f]{8}"},
                      PemCase{"localhost.pem", "rsa-pkcs8.key", "Failed to parse private key\\. Error 0x[0-9A-F]{8}"},
                      PemCase{"localhost.pem", "ca.pem", "Failed to parse private key\\. Error 0x[0-9A-F]{8}"}));

TEST_F(ServerContext, PemReaderRefusesSections)
{
    RefString bytes;
    RefString message;
    EXPECT_FALSE(readPemFile(world.path("ca.pem").c_str(), 1, bytes, message));
    EXPECT_STREQ(message.c_str(), "Section parsing not implemented");
    ASSERT_TRUE(readPemFile(world.path("ca.pem").c_str(), 0, bytes, message));
    EXPECT_EQ(std::string(bytes.c_str(), bytes.length()), world.text("ca.der"));
}

// Only warnings: the credentials are acquired all the same.
TEST_F(ServerContext, CertificatesOutsideOrNearTheEndOfValidityWarn)
{
    ASSERT_TRUE(fromPem("soon.pem", "soon.key")) << context->errorText.c_str();
    EXPECT_STREQ(context->errorText.c_str(), "Certificado irá expirar em menos de 15 dias");
    ASSERT_TRUE(fromPem("expired.pem", "expired.key")) << context->errorText.c_str();
    EXPECT_STREQ(context->errorText.c_str(), "Certificado está expirado ou ainda não é válido");
    EXPECT_TRUE(context->hasCredentials());
}

// The key that PFXImportCertStore puts into the machine's key set is lost to
// everything after it on Wine, whose key information for the certificate
// leaves the key set out.
const char* const keyLostToWine =
    "the key of a PKCS #12 import into the machine's key set is lost here: CryptAcquireCertificatePrivateKey "
    "answers 0x8009200b for it, AcquireCredentialsHandle SEC_E_UNKNOWN_CREDENTIALS (0x8009030d)";

// The server's certificate, the one with the key, from an import of the data
// into the machine's key set as the loaders do it; a failed import, or one
// without that certificate and its key information, fails the test. The
// certificate lives no longer than its store.
void importIntoMachineKeySet(RefString& data, const wchar_t* password, CertStore& imported, CertContext& server)
{
    CRYPT_DATA_BLOB blob = {static_cast<DWORD>(data.length()), reinterpret_cast<BYTE*>(data.getBuffer())};
    imported.reset(PFXImportCertStore(&blob, password, CRYPT_EXPORTABLE | CRYPT_MACHINE_KEYSET));
    ASSERT_TRUE(imported) << "PFXImportCertStore fails with error 0x" << std::hex << GetLastError();
    server.reset(CertFindCertificateInStore(imported.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A,
                                            "localhost", nullptr));
    ASSERT_TRUE(server) << "the import holds no certificate for localhost";
    DWORD size = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(server.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
        << "the server's certificate was imported without its key information";
}

// Where a loader met SEC_E_UNKNOWN_CREDENTIALS with this data, lost is set to
// Wine's gap when an import of the same data meets exactly Wine's answer
// for the server's key; any other outcome leaves it to the test to fail.
void keyLostOnImport(const TarvoSslContextSchannel& context, RefString& data, const wchar_t* password,
                     std::string& lost)
{
    if (context.errorText != "Erro 8009030d retornado por AcquireCredentialsHandle")
        return;
    CertStore imported;
    CertContext server;
    ASSERT_NO_FATAL_FAILURE(importIntoMachineKeySet(data, password, imported, server));
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keyKind = 0;
    BOOL release = FALSE;
    if (CryptAcquireCertificatePrivateKey(server.get(), 0, nullptr, &key, &keyKind, &release)) {
        CryptProvider owned(release ? key : 0);
        return;
    }
    if (GetLastError() == static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY))
        lost = keyLostToWine;
}

struct Pkcs12Case {
    const char* file;
    const char* password;
    const wchar_t* widePassword;
};

// The case's data loaded by a server context of its own, and its credentials
// checked; lost says why instead when the key was lost on import.
void loadPkcs12Data(const Pkcs12Case& c, std::string& lost)
{
    std::unique_ptr<TarvoSslContextSchannel> context(
        static_cast<TarvoSslContextSchannel*>(schannel().createContext(true)));
    RefString data;
    ASSERT_TRUE(data.loadFromFile(TlsWorld::get().path(c.file).c_str()));
    bool loaded = context->setCertificateFromStore(data, c.password);
    std::string lostHere;
    ASSERT_NO_FATAL_FAILURE(keyLostOnImport(*context, data, c.widePassword, lostHere));
    if (!lostHere.empty()) {
        lost = lostHere;
        return;
    }
    EXPECT_TRUE(loaded) << context->errorText.c_str();
    EXPECT_TRUE(context->errorText.isEmpty());
    EXPECT_TRUE(context->hasCredentials());
}

// Data protected by its password, and by the empty one given as such: every
// case is loaded and checked before a key lost on import skips the test.
TEST_F(ServerContext, Pkcs12DataWithItsPasswordGivesCredentials)
{
    const Pkcs12Case cases[] = {{"server.p12", "secret", L"secret"}, {"server-empty.p12", "", L""}};
    std::string lost;
    for (const Pkcs12Case& c : cases) {
        SCOPED_TRACE(c.file);
        loadPkcs12Data(c, lost);
    }
    if (!lost.empty())
        GTEST_SKIP() << lost;
}

// No password given: where the import without one refuses data protected
// by the empty password, it is imported again with that.
TEST_F(ServerContext, Pkcs12FileWithoutPasswordIsTriedWithTheEmptyOne)
{
    RefString data;
    ASSERT_TRUE(data.loadFromFile(world.path("server-empty.p12").c_str()));
    bool loaded = context->setCertificateFromFile(world.path("server-empty.p12").c_str());
    std::string lost;
    ASSERT_NO_FATAL_FAILURE(keyLostOnImport(*context, data, L"", lost));
    if (!lost.empty())
        GTEST_SKIP() << lost;
    EXPECT_TRUE(loaded) << context->errorText.c_str();
    EXPECT_TRUE(context->hasCredentials());
}

TEST_F(ServerContext, Pkcs12ImportFailuresSayCertOpenStore)
{
    const char* importFailure = "Erro -?[0-9]+ retornado por CertOpenStore";
    RefString secret;
    RefString empty;
    ASSERT_TRUE(secret.loadFromFile(world.path("server.p12").c_str()));
    ASSERT_TRUE(empty.loadFromFile(world.path("server-empty.p12").c_str()));

    // A password given is the only one tried.
    EXPECT_FALSE(context->setCertificateFromStore(secret, "wrong"));
    EXPECT_TRUE(matches(context->errorText, importFailure)) << context->errorText.c_str();
    EXPECT_FALSE(context->setCertificateFromStore(empty, "secret"));
    EXPECT_TRUE(matches(context->errorText, importFailure)) << context->errorText.c_str();
    EXPECT_FALSE(context->setCertificateFromStore(RefString("not pkcs12"), nullptr));
    EXPECT_TRUE(matches(context->errorText, importFailure)) << context->errorText.c_str();
    EXPECT_FALSE(context->hasCredentials());

    context->errorText = "kept";
    EXPECT_FALSE(context->setCertificateFromFile(world.path("missing.p12").c_str()));
    EXPECT_STREQ(context->errorText.c_str(), "kept");
}

TEST_F(ServerContext, PersonalStoreBySubjectAndByHash)
{
    StoredServerCertificate stored;
    ASSERT_TRUE(context->setCertificateBySubject("localhost", true)) << context->errorText.c_str();
    EXPECT_TRUE(context->hasCredentials());
    ASSERT_TRUE(context->setCertificateByHash(stored.thumbprint.c_str(), true)) << context->errorText.c_str();
    EXPECT_TRUE(context->hasCredentials());

    void* store = schannel().openStore(true);
    CertificateInfo info;
    while (schannel().nextCertificate(store, info) && info.subjectName != "localhost") {
    }
    schannel().closeStore(store);
    EXPECT_EQ(info.flags, CertificateInfo::hasPrivateKey);
}

TEST_F(ServerContext, PersonalStoreLookupsSayWhatIsMissing)
{
    StoredServerCertificate stored;
    EXPECT_FALSE(context->setCertificateBySubject("", true));
    EXPECT_STREQ(context->errorText.c_str(), "Server name not supplied");
    EXPECT_FALSE(context->setCertificateBySubject(nullptr, true));
    EXPECT_STREQ(context->errorText.c_str(), "Server name not supplied");
    EXPECT_FALSE(context->setCertificateBySubject("nobody.example", true));
    EXPECT_STREQ(context->errorText.c_str(),
                 "Certificado de 'nobody.example' não encontrado (Erro 0x80092004 em CertFindCertificateInStore)");

    EXPECT_FALSE(context->setCertificateByHash(stored.thumbprint.substr(1).c_str(), true));
    EXPECT_STREQ(context->errorText.c_str(), "Unknown hash algorithm");
    std::string unknown(40, '0');
    EXPECT_FALSE(context->setCertificateByHash(unknown.c_str(), true));
    EXPECT_EQ(context->errorText.c_str(), "Certificado com hash '" + unknown +
                                              "' não encontrado (Erro 0x80092004 em CertFindCertificateInStore)");

    // A certificate without its key.
    RefString error;
    ASSERT_TRUE(schannel().importCertificate(world.path("ca.pem").c_str(), "MY", error));
    EXPECT_FALSE(context->setCertificateByHash(thumbprintOf("ca.pem").c_str(), true));
    EXPECT_TRUE(matches(context->errorText, "Error reading Key from certificate \\[err = 0x[0-9a-f]+\\]"))
        << context->errorText.c_str();
    schannel().deleteCertificates(testCaName, "MY");
    EXPECT_FALSE(context->hasCredentials());
}

// Not an SChannel certificate: there is nothing to export it with.
class ForeignCertificate : public TarvoCertificate {
public:
    CertificateInfo* getInfo() override { return nullptr; }
};

TEST_F(ServerContext, CertificateObjectsAreTakenOverOnSuccessOnly)
{
    StoredServerCertificate stored;
    ForeignCertificate foreign;
    EXPECT_FALSE(context->copyCertificateFrom(&foreign));
    EXPECT_STREQ(context->errorText.c_str(), "Cannot convert source certificate");

    CertStore personal(openPersonalStore(true));
    auto* withKey = new TarvoCertificateSchannel(CertFindCertificateInStore(
        personal.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A, "localhost", nullptr));
    ASSERT_NE(withKey->context(), nullptr);
    EXPECT_TRUE(context->copyCertificateFrom(withKey)) << context->errorText.c_str(); // and deleted it
    EXPECT_TRUE(context->hasCredentials());

    // Without its key the acquisition fails and leaves no credentials.
    TarvoCertificateSchannel withoutKey;
    ASSERT_TRUE(withoutKey.loadPem(world.text("localhost.pem").c_str()));
    EXPECT_FALSE(context->copyCertificateFrom(&withoutKey));
    EXPECT_TRUE(matches(context->errorText, "Erro [0-9a-f]+ retornado por AcquireCredentialsHandle"));
    EXPECT_FALSE(context->hasCredentials());
}

// Whether SChannel has a server side here: AcceptSecurityContext, given the
// start of a hello with the context's credentials, answers anything but
// SEC_E_UNSUPPORTED_FUNCTION.
bool hasServerSide(TarvoSslContextSchannel& context)
{
    if (!sspiFunctions.AcceptSecurityContext)
        return false;
    char start[] = {0x16, 0x03, 0x01}; // the header of a handshake record, cut short
    SecBuffer in[2] = {{sizeof start, SECBUFFER_TOKEN, start}, {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc input = {SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc output = {SECBUFFER_VERSION, 1, out};
    SecurityContextHandle made;
    ULONG attributes = 0;
    TimeStamp expiry;
    SslStatus status = sspiFunctions.AcceptSecurityContext(context.ensureCredentials(), nullptr, &input,
                                                           ASC_REQ_ALLOCATE_MEMORY | ASC_REQ_STREAM,
                                                           SECURITY_NATIVE_DREP, made.get(), &output, &attributes,
                                                           &expiry);
    if (out[0].pvBuffer)
        sspiFunctions.FreeContextBuffer(out[0].pvBuffer);
    return status != SEC_E_UNSUPPORTED_FUNCTION;
}

const char* const noServerSide =
    "AcceptSecurityContext answers SEC_E_UNSUPPORTED_FUNCTION (0x80090302): SChannel has no server side here";

// A client that our server accepts: the server's side of the handshake is
// run by the test on the accepted socket.
struct ServerAttempt {
    explicit ServerAttempt(TarvoSslHandler* handler)
    {
        AbSocketSsl listener;
        int port = listenLoopback(listener);
        if (!port)
            return;
        std::thread client([&] {
            Handshake session(port, "localhost");
            clientStatus = session.handler->lastStatus;
        });
        std::unique_ptr<AbSocket> accepted(listener.accept(nullptr, 0));
        if (accepted)
            done = handler->handshake(accepted.get(), nullptr);
        accepted.reset();
        client.join();
    }

    bool done = false;
    SslStatus clientStatus = 0;
};

// The world's openssl client connected to a listener of ours; the test runs
// the server's side on the accepted socket.
struct OpensslPeer {
    OpensslPeer()
    {
        int port = listenLoopback(listener);
        EXPECT_NE(port, 0);
        client = std::make_unique<OpensslClient>(TlsWorld::get().port("sclient"), port);
        accepted.reset(listener.accept(nullptr, 1)); // a minute at most
    }

    // s_client's report and output, once the server's side has closed.
    void finish()
    {
        accepted.reset();
        EXPECT_TRUE(client->finish(report, output)) << "the world's openssl client said nothing";
    }

    AbSocketSsl listener;
    std::unique_ptr<OpensslClient> client;
    std::unique_ptr<AbSocket> accepted;
    std::string report;
    std::string output;
};

// s_client checks our certificate for localhost; it can speak TLS 1.3 and
// gets it where SChannel's server side can too.
TEST_F(ServerContext, ServerHandshakeWithOpensslClient)
{
    StoredServerCertificate stored;
    ASSERT_TRUE(context->setCertificateBySubject("localhost", true)) << context->errorText.c_str();
    if (!hasServerSide(*context))
        GTEST_SKIP() << noServerSide;
    DWORD protocols = 0;
    std::string error;
    ASSERT_TRUE(supportedProtocols(*context, protocols, error)) << error;
    bool tls13 = protocols & SP_PROT_TLS1_3_SERVER;
    std::unique_ptr<TarvoSslHandler> handler(handlerOfContext());
    OpensslPeer peer;
    ASSERT_NE(peer.accepted, nullptr);
    ASSERT_TRUE(handler->handshake(peer.accepted.get(), nullptr)) << handler->errorText.c_str();
    EXPECT_EQ(handler->lastStatus, 0);
    EXPECT_EQ(handler->errorText.find("Protocol: 0x"), 1) << handler->errorText.c_str();
    peer.finish();
    EXPECT_NE(peer.report.find("Verification: OK"), std::string::npos) << peer.report;
    if (tls13) {
        EXPECT_NE(peer.report.find("Protocol version: TLSv1.3"), std::string::npos) << peer.report;
    }
}

// Where SChannel has no server side the handshake fails with that answer in
// its text, and the client, whose hello was read, hears nothing.
TEST_F(ServerContext, ServerHandshakeRefusedByThePlatformFailsCleanly)
{
    StoredServerCertificate stored;
    ASSERT_TRUE(context->setCertificateBySubject("localhost", true)) << context->errorText.c_str();
    if (hasServerSide(*context))
        GTEST_SKIP() << "SChannel has a server side here";
    std::unique_ptr<TarvoSslHandler> handler(handlerOfContext());
    ServerAttempt attempt(handler.get());
    EXPECT_FALSE(attempt.done);
    EXPECT_EQ(handler->lastStatus, SEC_E_UNSUPPORTED_FUNCTION);
    EXPECT_STREQ(handler->errorText.c_str(), "Erro 80090302 em AcceptSecurityContext");
    EXPECT_EQ(attempt.clientStatus, TarvoSslHandlerSchannel::nothingReceived);
}

// No certificate was loaded: the credentials are not valid, and the call
// that would use them is not made.
TEST_F(ServerContext, ServerHandshakeWithoutCredentialsFails)
{
    std::unique_ptr<TarvoSslHandler> handler(handlerOfContext());
    ServerAttempt attempt(handler.get());
    EXPECT_FALSE(attempt.done);
    EXPECT_EQ(handler->lastStatus, SEC_E_INVALID_HANDLE);
    EXPECT_STREQ(handler->errorText.c_str(), "Erro 80090301 em AcceptSecurityContext");
}

// The socket with its handler attached: s_client's line comes decrypted,
// and a reply of more than one record reaches s_client whole.
TEST_F(ServerContext, AttachedServerHandlerCarriesBytesBothWays)
{
    ASSERT_TRUE(fromPem("localhost.pem", "localhost.key")) << context->errorText.c_str();
    if (!hasServerSide(*context))
        GTEST_SKIP() << noServerSide;
    TarvoSslHandler* handler = handlerOfContext();
    OpensslPeer peer;
    ASSERT_NE(peer.accepted, nullptr);
    auto* socket = static_cast<AbSocketSsl*>(peer.accepted.get());
    ASSERT_TRUE(socket->attachHandler(handler));
    char line[100];
    EXPECT_EQ(socket->readLine(line, sizeof line), static_cast<int>(world.value("sclient_text").size() + 1));
    EXPECT_EQ(std::string(line), world.value("sclient_text") + "\n");
    std::string reply(20000, 'r');
    EXPECT_EQ(socket->sendString(reply.c_str()), static_cast<int>(reply.size()));
    peer.finish();
    EXPECT_EQ(peer.output, reply) << peer.report;
}

// A handshake that fails (here for want of credentials, before any call of
// the provider) deletes the handler and leaves the socket plain.
TEST_F(ServerContext, AttachedServerHandlerLeavesThePlainSocketOnFailure)
{
    TarvoSslHandler* handler = handlerOfContext();
    AbSocketSsl listener;
    int port = listenLoopback(listener);
    ASSERT_NE(port, 0);
    SOCKET client = rawConnect(port);
    ASSERT_NE(client, INVALID_SOCKET);
    ASSERT_TRUE(rawSend(client, "no hello\r\n", 10));
    std::unique_ptr<AbSocket> accepted(listener.accept(nullptr, 0));
    ASSERT_NE(accepted, nullptr);
    auto* socket = static_cast<AbSocketSsl*>(accepted.get());
    EXPECT_FALSE(socket->attachHandler(handler)); // deleted it, and the context with it
    EXPECT_EQ(socket->sslHandler(), nullptr);
    EXPECT_EQ(socket->sendString("still plain\r\n"), 13);
    char heard[13];
    EXPECT_EQ(rawReceive(client, heard, sizeof heard), 13);
    EXPECT_EQ(std::string(heard, sizeof heard), "still plain\r\n");
    closesocket(client);
}

} // namespace
