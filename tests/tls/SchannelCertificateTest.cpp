// The SChannel certificate on certificates that openssl made with known
// fields, and the library's verification of any certificate object.

#include "TlsWorld.h"

#include "tls/TarvoCertificateSchannel.h"
#include "tls/TarvoSslSchannel.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

namespace {

std::unique_ptr<TarvoCertificateSchannel> loadedPem(const std::string& file)
{
    auto certificate = std::make_unique<TarvoCertificateSchannel>();
    EXPECT_TRUE(certificate->loadPem(TlsWorld::get().text(file).c_str())) << file;
    return certificate;
}

std::unique_ptr<CertificateInfo> describedPem(const std::string& file)
{
    return std::unique_ptr<CertificateInfo>(loadedPem(file)->getInfo());
}

// A time of the record shown again in local time: the certificate's UTC
// clock reading.
std::string shown(int32_t time)
{
    time_t value = time;
    char text[16];
    strftime(text, sizeof text, "%Y%m%d%H%M%S", localtime(&value));
    return text;
}

std::string listed(const StringArray& list)
{
    std::string text;
    for (int i = 0; i < list.size(); ++i)
        text += std::string(i ? " " : "") + list.at(i)->c_str();
    return text;
}

// A certificate of another library: it has only its encoded bytes.
class ForeignCertificate : public TarvoCertificate {
public:
    explicit ForeignCertificate(std::string der) : der(std::move(der)) {}
    bool getDer(RefString& data) override
    {
        data.append(der.data(), static_cast<int>(der.size()));
        return !der.empty();
    }
    CertificateInfo* getInfo() override { return nullptr; }

    std::string der;
};

std::string derOf(const std::string& file)
{
    RefString der;
    loadedPem(file)->getDer(der);
    return std::string(der.c_str(), der.length());
}

TEST(Certificate, DescribesEveryField)
{
    const TlsWorld& world = TlsWorld::get();
    std::unique_ptr<CertificateInfo> info = describedPem("described.pem");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->version, 2u);
    EXPECT_EQ(info->keyLength, 2048u);
    EXPECT_STREQ(info->subject.c_str(), "CN=described.example, O=Nimb Tests");
    EXPECT_STREQ(info->subjectName.c_str(), "described.example");
    EXPECT_STREQ(info->issuer.c_str(), "CN=Nimb Test CA");
    EXPECT_STREQ(info->issuerName.c_str(), "Nimb Test CA");
    // e-mail, a.example, an address, b.example: the DNS names alone.
    EXPECT_STREQ(info->dnsNames.c_str(), "a.example,b.example");
    EXPECT_EQ(listed(info->crlUrls), "http://127.0.0.1:1/first.crl http://127.0.0.1:1/second.crl");
    EXPECT_EQ(listed(info->ocspUrls), "http://127.0.0.1:1/ocsp");
    EXPECT_STREQ(info->keyUsage.c_str(), "keyAgreement,keyEncipherment,digitalSignature,decipherOnly");
    EXPECT_STREQ(info->enhancedKeyUsage.c_str(), "serverAuth,clientAuth,1.2.3.4.5");
    EXPECT_STREQ(info->signatureAlgorithm.c_str(), "sha256");
    EXPECT_EQ(info->serialNumber.c_str(), world.value("described_serial"));
    EXPECT_EQ(info->md5Hash.c_str(), world.value("described_md5"));
    EXPECT_EQ(info->sha1Thumbprint.c_str(), world.value("described_sha1"));
    EXPECT_EQ(shown(info->notBefore), world.value("described_not_before"));
    EXPECT_EQ(shown(info->notAfter), world.value("described_not_after"));
    EXPECT_EQ(info->flags, 0u);
    EXPECT_FALSE(info->verified); // its names are not its common name
}

// Version 1, no extensions, a serial number of 20 bytes.
TEST(Certificate, DescribesACertificateWithoutExtensions)
{
    const TlsWorld& world = TlsWorld::get();
    std::unique_ptr<CertificateInfo> info = describedPem("plain.pem");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->version, 0u);
    EXPECT_EQ(info->serialNumber.c_str(), world.value("plain_serial"));
    EXPECT_EQ(info->md5Hash.c_str(), world.value("plain_md5"));
    EXPECT_EQ(shown(info->notAfter), world.value("plain_not_after"));
    EXPECT_TRUE(info->dnsNames.isEmpty());
    EXPECT_TRUE(info->keyUsage.isEmpty());
    EXPECT_TRUE(info->enhancedKeyUsage.isEmpty());
    EXPECT_EQ(info->crlUrls.size(), 0);
    EXPECT_EQ(info->ocspUrls.size(), 0);
}

TEST(Certificate, VerifiedWhenTrustedForItsOwnName)
{
    EXPECT_TRUE(describedPem("localhost.pem")->verified);
    EXPECT_FALSE(describedPem("expired.pem")->verified);
    EXPECT_FALSE(describedPem("selfsigned.pem")->verified);
    EXPECT_FALSE(describedPem("unknownca.pem")->verified);
}

TEST(Certificate, PemWrittenBackIsOpensslsOwnText)
{
    for (const char* file : {"described.pem", "plain.pem", "ca.pem"}) {
        RefString text = "replaced";
        EXPECT_TRUE(loadedPem(file)->writePem(text));
        EXPECT_EQ(text.c_str(), TlsWorld::get().text(file)) << file;
    }
}

TEST(Certificate, DerIsAppendedAsItIs)
{
    std::string der = TlsWorld::get().text("ca.der");
    TarvoCertificateSchannel certificate;
    ASSERT_TRUE(certificate.loadDer(reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size())));
    RefString out = "xy";
    EXPECT_TRUE(certificate.getDer(out));
    EXPECT_EQ(std::string(out.c_str(), out.length()), "xy" + der);
    EXPECT_EQ(derOf("ca.pem"), der);
}

// A text that does not decode leaves the certificate held; bytes that are
// no certificate leave none.
TEST(Certificate, FailedLoadsKeepOrDropTheCertificateHeld)
{
    TarvoCertificateSchannel certificate;
    RefString out = "kept";
    EXPECT_EQ(certificate.getInfo(), nullptr);
    EXPECT_FALSE(certificate.writePem(out));
    EXPECT_FALSE(certificate.getDer(out));
    EXPECT_STREQ(out.c_str(), "kept");

    ASSERT_TRUE(certificate.loadPem(TlsWorld::get().text("ca.pem").c_str()));
    EXPECT_FALSE(certificate.loadPem(TlsWorld::get().text("not-pem.txt").c_str()));
    EXPECT_FALSE(certificate.loadPem("MIIB"));
    EXPECT_NE(std::unique_ptr<CertificateInfo>(certificate.getInfo()), nullptr);

    const unsigned char garbage[] = {0x30, 0x82, 0x01, 0x00, 0x02};
    EXPECT_FALSE(certificate.loadDer(garbage, sizeof garbage));
    EXPECT_EQ(certificate.getInfo(), nullptr);
    EXPECT_FALSE(certificate.loadDer(garbage, -1));
}

TEST(Certificate, LibraryVerifiesAnyCertificateObject)
{
    RefString error = "untouched";
    auto own = loadedPem("localhost.pem");
    EXPECT_EQ(schannel().verifyCertificate(own.get(), "localhost", error), 0);
    EXPECT_EQ(schannel().verifyCertificate(own.get(), nullptr, error), 0);
    EXPECT_STREQ(error.c_str(), "untouched");
    EXPECT_EQ(schannel().verifyCertificate(own.get(), "other.test", error), static_cast<SslStatus>(0x800B010F));
    EXPECT_STREQ(error.c_str(), "Certificado inválido (erro 0x800b010f = CERT_E_CN_NO_MATCH)");

    ForeignCertificate foreign(derOf("localhost.pem"));
    EXPECT_EQ(schannel().verifyCertificate(&foreign, "localhost", error), 0);
    error = "untouched";
    ForeignCertificate empty("");
    TarvoCertificateSchannel none;
    EXPECT_EQ(schannel().verifyCertificate(&empty, "localhost", error), CERT_E_MALFORMED);
    EXPECT_EQ(schannel().verifyCertificate(&none, "localhost", error), CERT_E_MALFORMED);
    EXPECT_EQ(schannel().verifyCertificate(nullptr, "localhost", error), CERT_E_MALFORMED);
    EXPECT_STREQ(error.c_str(), "untouched");
}

} // namespace
