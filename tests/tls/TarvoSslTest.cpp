/*
 * Checks the base classes of the TLS library through the least subclasses that compile. A context
 * counts the handlers that hold it through SslContextReference and deletes itself when the last
 * reference goes, even when the handlers are released from many threads. The optional operations
 * of library, context, certificate and handler have defaults that fail without effect.
 * MinimalContext reports each deletion into a counter owned by the test, so each test sees when
 * and how often a context died.
 */
#include "tls/TarvoSsl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The smallest classes that can be made: every pure operation answers with a
// plain failure, the defaults of the interfaces stay as they are.
class MinimalHandler : public TarvoSslHandler {
public:
    // Building the reference from the context raises its count, as two handlers giving 2 show; a
    // null context makes a reference that counts nothing.
    explicit MinimalHandler(TarvoSslContext* context) : context(context) {}
    bool handshake(AbSocket*, const char*) override { return false; }
    bool verifyPeer(const char*, uint32_t) override { return false; }
    bool usesOwnBuffers() override { return true; }
    void receiveSpace(char** pointer, int* size) override { *pointer = nullptr, *size = 0; }
    SslStatus decrypt(int, char*, int*) override { return -1; }
    SslStatus encrypt(const char*, int) override { return -1; }
    void takeOutput(char** pointer, int* length) override { *pointer = nullptr, *length = 0; }
    SslStatus readRecord(char*, char**, int*) override { return -1; }
    bool writeRecord(const char*, char**, int*) override { return false; }
    TarvoCertificate* peerCertificate() override { return nullptr; }
    bool hasPending() override { return false; }

    SslContextReference context;
};

class MinimalContext : public TarvoSslContext {
public:
    MinimalContext(bool server, std::atomic<int>& deletions) : TarvoSslContext(server), deletions(deletions) {}
    // The test's counter is the only sign the test has that a context was deleted.
    ~MinimalContext() override { ++deletions; }
    void addAlgorithm(uint32_t) override {}
    bool setCertificateBySubject(const char*, bool) override { return false; }
    bool setCertificateByHash(const char*, bool) override { return false; }
    bool copyCertificateFrom(TarvoCertificate* certificate) override
    {
        // Takes the certificate over: it is deleted even though the copy fails.
        delete certificate;
        return false;
    }
    // Each handler made here holds a counted reference to this context.
    TarvoSslHandler* createHandler() override { return new MinimalHandler(this); }

    std::atomic<int>& deletions;
};

class MinimalCertificate : public TarvoCertificate {
public:
    CertificateInfo* getInfo() override { return nullptr; }
};

class MinimalSsl : public TarvoSsl {
public:
    TarvoSslContext* createContext(bool) override { return nullptr; }
    void* openStore(bool) override { return nullptr; }
    bool nextCertificate(void*, CertificateInfo&) override { return false; }
    void closeStore(void*) override {}
    SslStatus verifyCertificate(TarvoCertificate*, const char*, RefString&) override { return -1; }
    TarvoCertificate* createCertificate() override { return new MinimalCertificate; }
};

} // namespace

TEST(TlsContext, LivesUntilItsLastHandlerIsDestroyed)
{
    std::atomic<int> deletions = 0;
    auto* context = new MinimalContext(false, deletions);
    // The creator holds no counted reference: from here on the handlers own the context, and
    // deleting the last one deletes it.
    EXPECT_EQ(context->references(), 0);
    EXPECT_FALSE(context->isServer);

    TarvoSslHandler* first = context->createHandler();
    TarvoSslHandler* second = context->createHandler();
    EXPECT_EQ(context->references(), 2);

    // One handler left: the count drops to 1 and the context stays.
    delete first;
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(context->references(), 1);
    delete second;
    EXPECT_EQ(deletions, 1);
}

TEST(TlsContext, ReplacingAReferenceReleasesTheOldContextFirst)
{
    std::atomic<int> deletions = 0;
    auto* oldContext = new MinimalContext(true, deletions);
    auto* newContext = new MinimalContext(false, deletions);
    SslContextReference reference(oldContext);

    // Assigning the context already held keeps its count at 1 and doesn't delete it, though
    // releasing before holding would have taken it to zero.
    reference.assign(oldContext);
    EXPECT_EQ(oldContext->references(), 1);

    // The old context loses its only reference and is deleted; the new one is held once.
    reference.assign(newContext);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(newContext->references(), 1);
    EXPECT_EQ(reference.get(), newContext);

    // Assigning null drops the new context's last reference, so it is deleted too.
    reference.assign(nullptr);
    EXPECT_EQ(deletions, 2);
}

TEST(TlsContext, HandlersReleasedOnManyThreadsDeleteTheContextOnce)
{
    std::atomic<int> deletions = 0;
    auto* context = new MinimalContext(false, deletions);
    // 8 threads of 500 give 4000 handlers, and so 4000 references to one context.
    const int threads = 8, perThread = 500;
    std::vector<std::unique_ptr<TarvoSslHandler>> handlers;
    // Filled before any thread starts, so the vector never grows while the workers run.
    for (int i = 0; i < threads * perThread; ++i)
        handlers.emplace_back(context->createHandler());

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&handlers, t] {
            for (int i = 0; i < perThread; ++i)
                handlers[t * perThread + i].reset();
        });
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(deletions, 1);
}

TEST(TlsDefaults, OptionalOperationsFailQuietly)
{
    MinimalSsl library;
    RefString error;
    // The default delete does nothing and must simply return.
    library.deleteCertificates("name", "MY");
    EXPECT_FALSE(library.importCertificate("file.pem", "ROOT", error));
    // The default import fails and sets this text.
    EXPECT_STREQ(error.c_str(), "Not Implemented");

    std::atomic<int> deletions = 0;
    // Held on the stack with no handler, so no reference ever deletes it; its destructor at the
    // end of the test adds to the counter.
    MinimalContext context(true, deletions);
    EXPECT_TRUE(context.isServer);
    EXPECT_FALSE(context.setCertificateFromFile("a.pfx"));
    EXPECT_FALSE(context.setCertificateFromPem("a.pem", "a.key"));
    EXPECT_FALSE(context.setCertificateFromStore(RefString("data"), "secret"));
    EXPECT_FALSE(context.reservedA(nullptr));
    EXPECT_FALSE(context.reservedB(nullptr));

    std::unique_ptr<TarvoCertificate> certificate(library.createCertificate());
    RefString text;
    const unsigned char der[] = {0x30, 0x00};
    EXPECT_FALSE(certificate->exportPfx(text, "secret"));
    EXPECT_FALSE(certificate->writePem(text));
    EXPECT_FALSE(certificate->reservedA(nullptr, nullptr));
    EXPECT_FALSE(certificate->loadDer(der, sizeof der));
    EXPECT_FALSE(certificate->loadPem("-----BEGIN CERTIFICATE-----"));
    EXPECT_FALSE(certificate->reservedB(nullptr));
    EXPECT_EQ(certificate->reservedC(), nullptr);
    EXPECT_FALSE(certificate->getDer(text));
    // The failed calls leave text empty.
    EXPECT_TRUE(text.isEmpty());

    // With a null context the handler's reference holds nothing, and destroying the handler
    // releases nothing.
    MinimalHandler handler(nullptr);
    EXPECT_FALSE(handler.close(0));
    EXPECT_EQ(handler.lastStatus, 0);
    EXPECT_TRUE(handler.errorText.isEmpty());
}

TEST(TlsDefaults, NewCertificateInfoIsEmpty)
{
    CertificateInfo info;
    EXPECT_EQ(info.version, 0u);
    EXPECT_EQ(info.keyLength, 0u);
    EXPECT_EQ(info.notBefore, 0);
    EXPECT_EQ(info.notAfter, 0);
    EXPECT_EQ(info.flags, 0u);
    for (const RefString* text : {&info.serialNumber, &info.signatureAlgorithm, &info.subjectName, &info.subject,
                                  &info.issuerName, &info.issuer, &info.dnsNames, &info.sha1Thumbprint,
                                  &info.md5Hash, &info.keyUsage, &info.enhancedKeyUsage})
        EXPECT_TRUE(text->isEmpty());
    EXPECT_EQ(info.crlUrls.size(), 0);
    EXPECT_EQ(info.ocspUrls.size(), 0);
    EXPECT_FALSE(info.verified);
    // hasPrivateKey is a constant of the class, read without a record, and equals 1.
    EXPECT_EQ(CertificateInfo::hasPrivateKey, 1u);
}
