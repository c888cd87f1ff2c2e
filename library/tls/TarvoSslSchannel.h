#pragma once
// The TLS library object over the system's SChannel provider and the
// CryptoAPI certificate functions: contexts and certificate objects, the
// machine's certificate stores, chain verification, and a generator of a
// self-signed root certificate through the external openssl program.

#include "tls/Sspi.h"
#include "tls/TarvoSsl.h"

#include <wincrypt.h>

class TarvoSslSchannel : public TarvoSsl {
public:
    // Loads the function table of the security interface; without it the
    // process ends with exit code 1.
    TarvoSslSchannel();

    TarvoSslContext* createContext(bool server) override;
    void* openStore(bool localMachine) override;
    bool nextCertificate(void* store, CertificateInfo& info) override;
    void closeStore(void* store) override;
    SslStatus verifyCertificate(TarvoCertificate* certificate, const char* host, RefString& errorText) override;
    void deleteCertificates(const char* name, const char* storeName) override;
    bool importCertificate(const char* fileName, const char* storeName, RefString& errorText) override;
    TarvoCertificate* createCertificate() override;
    ~TarvoSslSchannel() override;

    // A CA certificate and its RSA key made by "openssl req -x509"; the
    // program's output is left in errorText.
    bool createRootCertificate(const char* subject, const char* certificateFile, const char* keyFile,
                               RefString& errorText);
};

// The process-wide instance, made before main runs.
extern TarvoSsl* tlsLibrary;

// Fills sspiFunctions from Secur32.dll, which stays loaded.
bool loadSecurityInterface();

// The personal store "MY" of the local machine (a system registry store) or
// of the current user; null when it cannot be opened.
HCERTSTORE openPersonalStore(bool localMachine);

// Extra checks of the SSL chain policy (SECURITY_FLAG_IGNORE_...).
constexpr uint32_t ignoreRevocation = 0x80;
constexpr uint32_t ignoreUnknownIssuer = 0x100;
constexpr uint32_t ignoreNameMismatch = 0x1000;

// The chain of certificate, trusted for a TLS server named host (any name
// when host is null): 0, or the status with errorText filled.
SslStatus verifyCertificateChain(PCCERT_CONTEXT certificate, const char* host, uint32_t flags,
                                 RefString& errorText);

// "CERT_E_EXPIRED" ... "CERT_E_WRONG_USAGE" for 0x800B0101 to 0x800B0110,
// else "(unknown)".
const char* certErrorName(SslStatus status);
