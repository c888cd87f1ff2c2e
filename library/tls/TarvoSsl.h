#pragma once
// The TLS interfaces of the library: the library object, the settings of one
// side of a connection (context), one session on one socket (handler) and one
// certificate. The sockets and the HTTP client are written against these
// alone; the implementations over the system's TLS provider derive from them.
// Virtual operations are declared in the order of their slots.

#include "strings/RefString.h"
#include "strings/StringArray.h"

#include <atomic>
#include <cstdint>

class AbSocket;
class TarvoSslContext;
class TarvoSslHandler;
class TarvoCertificate;

// Status codes as the system's security provider gives them; 0 is success.
using SslStatus = int32_t;
constexpr SslStatus sslOk = 0;
constexpr SslStatus sslIncompleteMessage = static_cast<SslStatus>(0x80090318);
constexpr SslStatus sslContextExpired = 0x00090317;

// Description of one certificate. A new record has every number 0, every text
// and list empty and verified false.
struct CertificateInfo {
    static constexpr uint32_t hasPrivateKey = 1;

    uint32_t version = 0;   // as stored: 0 for version 1, 2 for version 3
    uint32_t keyLength = 0; // public key length in bits
    int32_t notBefore = 0;  // seconds since 1970
    int32_t notAfter = 0;
    uint32_t flags = 0;
    RefString serialNumber;       // lower-case hex, most significant byte first
    RefString signatureAlgorithm; // short name, empty when unknown
    RefString subjectName;        // common name of the subject
    RefString subject;            // X.500 text
    RefString issuerName;
    RefString issuer;
    RefString dnsNames;           // subject alternative DNS names, comma-separated
    RefString sha1Thumbprint;     // upper-case hex, 40 digits
    RefString md5Hash;            // upper-case hex, 32 digits
    RefString keyUsage;           // comma-separated names
    RefString enhancedKeyUsage;   // comma-separated names or dotted identifiers
    StringArray crlUrls;
    StringArray ocspUrls;
    bool verified = false;
};

class TarvoSsl {
public:
    virtual TarvoSslContext* createContext(bool server) = 0;
    // Opaque handle of a certificate store, null when it cannot be opened.
    virtual void* openStore(bool localMachine) = 0;
    virtual bool nextCertificate(void* store, CertificateInfo& info) = 0;
    virtual void closeStore(void* store) = 0;
    virtual SslStatus verifyCertificate(TarvoCertificate* certificate, const char* host,
                                        RefString& errorText) = 0;
    virtual void deleteCertificates(const char* name, const char* storeName);
    virtual bool importCertificate(const char* fileName, const char* storeName, RefString& errorText);
    virtual TarvoCertificate* createCertificate() = 0;
    virtual ~TarvoSsl();
};

// A context is owned by whoever made it until its first handler exists; from
// then on every handler holds a counted reference and the last one to give it
// back deletes the context.
class TarvoSslContext {
public:
    explicit TarvoSslContext(bool server);
    TarvoSslContext(const TarvoSslContext&) = delete;
    TarvoSslContext& operator=(const TarvoSslContext&) = delete;

    virtual ~TarvoSslContext();
    virtual void addAlgorithm(uint32_t algorithm) = 0;
    virtual bool setCertificateBySubject(const char* subject, bool localMachine) = 0;
    virtual bool setCertificateByHash(const char* hash, bool localMachine) = 0;
    virtual bool setCertificateFromFile(const char* path);
    virtual bool setCertificateFromPem(const char* certificatePath, const char* keyPath);
    virtual bool setCertificateFromStore(const RefString& data, const char* password);
    // Takes ownership of the certificate.
    virtual bool copyCertificateFrom(TarvoCertificate* certificate) = 0;
    virtual bool reservedA(void* argument);
    virtual bool reservedB(void* argument);
    virtual TarvoSslHandler* createHandler() = 0;

    void addReference();
    // Deletes the context when this was the last reference.
    void releaseReference();
    int32_t references() const { return referenceCount.load(); }

private:
    std::atomic<int32_t> referenceCount{0};

public:
    const bool isServer;
    RefString errorText;
};

// The counted reference that a handler keeps to the context that made it.
class SslContextReference {
public:
    SslContextReference() = default;
    explicit SslContextReference(TarvoSslContext* context) { assign(context); }
    SslContextReference(const SslContextReference&) = delete;
    SslContextReference& operator=(const SslContextReference&) = delete;
    ~SslContextReference() { assign(nullptr); }

    void assign(TarvoSslContext* context);
    TarvoSslContext* get() const { return held; }

private:
    TarvoSslContext* held = nullptr;
};

// One TLS session over one socket. Handlers that keep their own buffers are
// driven through receiveSpace, decrypt, encrypt and takeOutput; the others
// hand whole records back and forth through readRecord and writeRecord.
class TarvoSslHandler {
public:
    TarvoSslHandler() = default;
    TarvoSslHandler(const TarvoSslHandler&) = delete;
    TarvoSslHandler& operator=(const TarvoSslHandler&) = delete;

    virtual ~TarvoSslHandler();
    virtual bool handshake(AbSocket* socket, const char* host) = 0;
    virtual bool verifyPeer(const char* host, uint32_t flags) = 0;
    virtual bool close(int flag);
    virtual bool usesOwnBuffers() = 0;
    // Free room of the handler's receive buffer, for the raw bytes to come.
    virtual void receiveSpace(char** pointer, int* size) = 0;
    // received: raw bytes just placed in the receive space; length: room in
    // buffer on the way in, plaintext bytes written there on the way out.
    virtual SslStatus decrypt(int received, char* buffer, int* length) = 0;
    virtual SslStatus encrypt(const char* data, int length) = 0;
    virtual void takeOutput(char** pointer, int* length) = 0;
    // count: raw bytes just received at raw on the way in, plaintext bytes
    // left at *plaintext on the way out.
    virtual SslStatus readRecord(char* raw, char** plaintext, int* count) = 0;
    // size: plaintext length on the way in, record length on the way out.
    virtual bool writeRecord(const char* data, char** record, int* size) = 0;
    virtual TarvoCertificate* peerCertificate() = 0;
    virtual bool hasPending() = 0;

    SslStatus lastStatus = 0;
    RefString errorText;
};

class TarvoCertificate {
public:
    TarvoCertificate() = default;
    TarvoCertificate(const TarvoCertificate&) = delete;
    TarvoCertificate& operator=(const TarvoCertificate&) = delete;

    virtual ~TarvoCertificate();
    virtual bool exportPfx(RefString& data, const char* password);
    virtual bool writePem(RefString& text);
    virtual bool reservedA(void* first, void* second);
    virtual bool loadDer(const unsigned char* bytes, int length);
    virtual bool loadPem(const char* text);
    virtual bool reservedB(void* argument);
    virtual void* reservedC();
    // Appends the encoded certificate.
    virtual bool getDer(RefString& data);
    // A new record owned by the caller; null when there is no certificate.
    virtual CertificateInfo* getInfo() = 0;
};
