#pragma once
// One X.509 certificate held as a CryptoAPI certificate context: loaded from
// DER bytes or PEM text, written as PEM, described in a CertificateInfo.

#include "tls/SchannelHandles.h"
#include "tls/TarvoSsl.h"

class TarvoCertificateSchannel : public TarvoCertificate {
public:
    TarvoCertificateSchannel() = default;
    // Takes the context over.
    explicit TarvoCertificateSchannel(PCCERT_CONTEXT context) : certContext(context) {}

    ~TarvoCertificateSchannel() override;
    bool writePem(RefString& text) override;
    bool loadDer(const unsigned char* bytes, int length) override;
    bool loadPem(const char* text) override;
    bool getDer(RefString& data) override;
    CertificateInfo* getInfo() override;

    // The held context (still owned by this object), null when none.
    PCCERT_CONTEXT context() const { return certContext.get(); }

private:
    CertContext certContext;
};

// Fills info with the certificate's description. The DNS names and the CRL
// and OCSP addresses are emptied first, so that a record reused for several
// certificates describes the last alone. False when the subject name cannot
// be converted or an alternative-name, CRL-distribution or authority-access
// extension cannot be decoded.
bool describeCertificate(PCCERT_CONTEXT certificate, CertificateInfo& info);

// The short name of an object identifier ("sha256", "serverAuth"...), or
// null when it has none.
const char* lookupOidName(const char* oid);

// A certificate's time (UTC) read as a local time by mktime.
int32_t fileTimeToTime(const FILETIME& time);
