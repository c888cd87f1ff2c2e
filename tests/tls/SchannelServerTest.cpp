// Server contexts over SChannel: the certificate loaders with their
// messages, and the server handshake, which Wine's SChannel does not have
// (no AcceptSecurityContext): it must fail with its text, not crash.

#include "TlsHandshake.h"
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

// The data import itself works under Wine; acquiring server credentials
// from the key it put in the machine's key set does not there.
TEST_F(ServerContext, Pkcs12DataAndFilesImport)
{
    const char* acquireFailure = "Erro [0-9a-f]+ retornado por AcquireCredentialsHandle";
    const char* importFailure = "Erro -?[0-9]+ retornado por CertOpenStore";
    RefString secret;
    RefString empty;
    ASSERT_TRUE(secret.loadFromFile(world.path("server.p12").c_str()));
    ASSERT_TRUE(empty.loadFromFile(world.path("server-empty.p12").c_str()));

    bool loaded = context->setCertificateFromStore(secret, "secret");
    EXPECT_TRUE(loaded || matches(context->errorText, acquireFailure)) << context->errorText.c_str();
    loaded = context->setCertificateFromFile(world.path("server-empty.p12").c_str());
    EXPECT_TRUE(loaded || matches(context->errorText, acquireFailure)) << context->errorText.c_str();
    loaded = context->setCertificateFromStore(empty, "");
    EXPECT_TRUE(loaded || matches(context->errorText, acquireFailure)) << context->errorText.c_str();

    // A password given is the only one tried.
    EXPECT_FALSE(context->setCertificateFromStore(secret, "wrong"));
    EXPECT_TRUE(matches(context->errorText, importFailure)) << context->errorText.c_str();
    EXPECT_FALSE(context->setCertificateFromStore(empty, "secret"));
    EXPECT_TRUE(matches(context->errorText, importFailure)) << context->errorText.c_str();
    EXPECT_FALSE(context->setCertificateFromStore(RefString("not pkcs12"), nullptr));
    EXPECT_TRUE(matches(context->errorText, importFailure)) << context->errorText.c_str();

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

// A client that our server accepts: the server's side of the handshake is
// run by the test on the accepted socket.
struct ServerAttempt {
    explicit ServerAttempt(TarvoSslHandler* handler)
    {
        AbSocketSsl listener;
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!listener.listen(0, &address))
            return;
        std::thread client([&] {
            Handshake session(ntohs(address.sin_port), "localhost");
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

TEST_F(ServerContext, ServerHandshakeFailsWithItsTextAndStatus)
{
    StoredServerCertificate stored;
    ASSERT_TRUE(context->setCertificateBySubject("localhost", true)) << context->errorText.c_str();
    std::unique_ptr<TarvoSslHandler> handler(handlerOfContext());
    ServerAttempt attempt(handler.get());
    EXPECT_FALSE(attempt.done) << "a server handshake under this system's SChannel";
    EXPECT_LT(handler->lastStatus, 0);
    EXPECT_EQ(handler->errorText.c_str(), failureText(handler->lastStatus));
    // The client heard nothing: the server waited for its hello and closed.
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

TEST_F(ServerContext, AttachedServerHandlerLeavesThePlainSocket)
{
    ASSERT_TRUE(fromPem("localhost.pem", "localhost.key")) << context->errorText.c_str();
    TarvoSslHandler* handler = handlerOfContext();
    AbSocketSsl listener;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_TRUE(listener.listen(0, &address));
    std::thread client([&] { Handshake session(ntohs(address.sin_port), "localhost"); });
    std::unique_ptr<AbSocket> accepted(listener.accept(nullptr, 0));
    ASSERT_NE(accepted, nullptr);
    auto* socket = static_cast<AbSocketSsl*>(accepted.get());
    EXPECT_FALSE(socket->attachHandler(handler)); // deleted it, and the context with it
    EXPECT_EQ(socket->sslHandler(), nullptr);
    accepted.reset();
    client.join();
}

} // namespace
