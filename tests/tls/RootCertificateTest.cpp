// The self-signed root certificate generator. The command "openssl ..."
// finds the stand-in of OpensslStandIn.cpp in the current folder, which
// has the host's openssl make the certificate from the configuration that
// the generator wrote.

#include "ChildProcess.h"
#include "TlsWorld.h"

#include "os/OsHelpers.h"
#include "tls/TarvoCertificateSchannel.h"
#include "tls/TarvoSslSchannel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

std::string temporaryConfig()
{
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    return std::string(folder) + "tarvo-openssl-genroot.cnf";
}

class RootCertificate : public ::testing::Test {
protected:
    void SetUp() override
    {
        GetCurrentDirectoryA(sizeof savedFolder, savedFolder);
        std::string stem = programFolder() + "root-" + std::to_string(GetCurrentProcessId());
        certificate = stem + ".pem";
        key = stem + ".key";
        std::ofstream(certificate) << "stale";
        std::ofstream(key) << "stale";
    }
    void TearDown() override
    {
        SetCurrentDirectoryA(savedFolder);
        SetEnvironmentVariableA("NIMB_STAND_IN", nullptr);
        DeleteFileA(certificate.c_str());
        DeleteFileA(key.c_str());
    }

    bool create(bool standInFound, RefString& output)
    {
        std::string folder = programFolder() + (standInFound ? "openssl-stand-in" : "");
        EXPECT_TRUE(SetCurrentDirectoryA(folder.c_str()));
        return library.createRootCertificate("/CN=Nimb Root/O=Nimb", certificate.c_str(), key.c_str(), output);
    }

    TarvoSslSchannel library;
    char savedFolder[MAX_PATH] = "";
    std::string certificate;
    std::string key;
};

bool isCertificationAuthority(PCCERT_CONTEXT certificate)
{
    const CERT_INFO* fields = certificate->pCertInfo;
    PCERT_EXTENSION extension = CertFindExtension(szOID_BASIC_CONSTRAINTS2, fields->cExtension, fields->rgExtension);
    CERT_BASIC_CONSTRAINTS2_INFO constraints = {};
    DWORD size = sizeof constraints;
    return extension &&
           CryptDecodeObjectEx(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, extension->Value.pbData,
                               extension->Value.cbData, 0, nullptr, &constraints, &size) &&
           constraints.fCA;
}

TEST_F(RootCertificate, OpensslMakesATenYearCaFromTheWrittenConfiguration)
{
    RefString output;
    ASSERT_TRUE(create(true, output)) << output.c_str();
    std::string called = "stand-in called as: openssl req -x509 -config \"" + temporaryConfig() +
                         "\" -nodes -newkey rsa:2048 -keyout \"" + key + "\" -out \"" + certificate +
                         "\" -days 3650 -subj \"/CN=Nimb Root/O=Nimb\"\r\n";
    EXPECT_EQ(output.find(called.c_str()), 1) << output.c_str();
    EXPECT_NE(output.find("openssl exit code 0"), 0);
    EXPECT_FALSE(fileExists(temporaryConfig().c_str()));

    TarvoCertificateSchannel made;
    ASSERT_TRUE(made.loadPem(fileText(certificate).c_str()));
    std::unique_ptr<CertificateInfo> info(made.getInfo());
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->subject.c_str(), "CN=Nimb Root, O=Nimb");
    EXPECT_STREQ(info->issuer.c_str(), "CN=Nimb Root, O=Nimb");
    EXPECT_EQ(info->keyLength, 2048u);
    EXPECT_EQ(info->notAfter - info->notBefore, 3650 * 86400);
    EXPECT_TRUE(isCertificationAuthority(made.context()));
    EXPECT_EQ(fileText(key).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
}

TEST_F(RootCertificate, AnEmptyFileIsAFailure)
{
    SetEnvironmentVariableA("NIMB_STAND_IN", "empty-key");
    RefString output;
    EXPECT_FALSE(create(true, output));
    EXPECT_GT(directorySize(certificate.c_str()), 0u);
    EXPECT_EQ(directorySize(key.c_str()), 0u);
}

// No openssl to start: the old files are gone all the same.
TEST_F(RootCertificate, WithoutOpensslNothingIsMade)
{
    RefString output;
    EXPECT_FALSE(create(false, output));
    EXPECT_STREQ(output.c_str(), "Error executing process OPENSSL");
    EXPECT_FALSE(fileExists(certificate.c_str()));
    EXPECT_FALSE(fileExists(key.c_str()));
    EXPECT_FALSE(fileExists(temporaryConfig().c_str()));
}

TEST_F(RootCertificate, TemporaryFolderThatCannotBeWritten)
{
    char saved[MAX_PATH] = "";
    GetEnvironmentVariableA("TMP", saved, sizeof saved);
    SetEnvironmentVariableA("TMP", "C:\\no-such-folder\\");
    RefString output;
    bool made = create(true, output);
    SetEnvironmentVariableA("TMP", saved[0] ? saved : nullptr);
    EXPECT_FALSE(made);
    EXPECT_STREQ(output.c_str(), "Cannot create temporary config file C:\\no-such-folder\\tarvo-openssl-genroot.cnf");
}

} // namespace
