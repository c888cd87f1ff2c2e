#pragma once
// One side of TLS connections over SChannel: client or server, the server's
// certificate with its private key, the algorithms offered, and the SChannel
// credentials acquired from them. Its handlers share it.

#include "tls/SchannelHandles.h"
#include "tls/TarvoSsl.h"

class TarvoSslContextSchannel : public TarvoSslContext {
public:
    static constexpr int maxAlgorithms = 20;

    explicit TarvoSslContextSchannel(bool server) : TarvoSslContext(server) {}

    ~TarvoSslContextSchannel() override;
    // A twenty-first algorithm is refused.
    void addAlgorithm(uint32_t algorithm) override;
    bool setCertificateBySubject(const char* subject, bool localMachine) override;
    bool setCertificateByHash(const char* hash, bool localMachine) override;
    bool setCertificateFromFile(const char* path) override;
    bool setCertificateFromPem(const char* certificatePath, const char* keyPath) override;
    // A null password also tries the empty one.
    bool setCertificateFromStore(const RefString& data, const char* password) override;
    bool copyCertificateFrom(TarvoCertificate* certificate) override;
    TarvoSslHandler* createHandler() override;

    // Credentials for certificate (none: a client's), replacing those held;
    // the SSPI status.
    SslStatus acquireCredentials(PCCERT_CONTEXT certificate);
    // The credentials for a handshake, acquired without a certificate when
    // none are held yet; still invalid when that failed.
    CredHandle* ensureCredentials();
    bool hasCredentials() const { return credentials.valid(); }

private:
    void warnAboutValidity(PCCERT_CONTEXT certificate);
    bool storeFailed();
    bool failed(const char* format);
    bool attachRsaKey(PCCERT_CONTEXT certificate, const RefString& keyBytes);

    ALG_ID algorithms[maxAlgorithms] = {};
    int algorithmCount = 0;
    CredentialsHandle credentials;
};

// The bytes of the first base64 block (between "-----BEGIN" and "-----END"
// lines) of a text file. Sections are not supported: section must be 0.
bool readPemFile(const char* path, int section, RefString& bytes, RefString& message);
