// The machine's certificate stores through the library object: import,
// delete, enumeration, and the store names it accepts.

#include "TlsWorld.h"

#include "tls/SchannelHandles.h"
#include "tls/TarvoCertificateSchannel.h"
#include "tls/TarvoSslSchannel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Certificates of the local machine's personal store with this common name.
int inMachineStore(const char* subjectName)
{
    void* store = schannel().openStore(true);
    EXPECT_NE(store, nullptr);
    int count = 0;
    CertificateInfo info; // one record for the whole walk
    while (schannel().nextCertificate(store, info))
        count += info.subjectName == subjectName;
    schannel().closeStore(store);
    return count;
}

bool import(const char* file, const char* storeName, RefString& error)
{
    return schannel().importCertificate(TlsWorld::get().path(file).c_str(), storeName, error);
}

// Certificates of the local machine's ROOT store with this simple name.
int inRootStore(const char* name)
{
    CertStore root(CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "ROOT"));
    int count = 0;
    PCCERT_CONTEXT found = nullptr;
    while ((found = CertEnumCertificatesInStore(root.get(), found))) {
        char simple[128];
        CertGetNameStringA(found, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, simple, sizeof simple);
        count += strcmp(simple, name) == 0;
    }
    return count;
}

TEST(Stores, RootImportAndDeleteInAnyCase)
{
    RefString error;
    EXPECT_EQ(inRootStore(testCaName), 1); // imported before the first test
    EXPECT_EQ(inRootStore("Other Test CA"), 0);
    ASSERT_TRUE(import("otherca.pem", "root", error)) << error.c_str();
    EXPECT_EQ(inRootStore("Other Test CA"), 1);
    schannel().deleteCertificates("Other Test CA", "Root");
    EXPECT_EQ(inRootStore("Other Test CA"), 0);
}

// A file of two certificates: one comes in, the first of the file's store
// (Wine's stores list them in the reverse order of the file).
TEST(Stores, ImportTakesTheFirstCertificateOfAFile)
{
    RefString error;
    ASSERT_TRUE(import("several.p7b", "My", error)) << error.c_str();
    EXPECT_EQ(inMachineStore("localhost") + inMachineStore("other.test"), 1);
    schannel().deleteCertificates("localhost", "MY");
    schannel().deleteCertificates("other.test", "MY");
    EXPECT_EQ(inMachineStore("localhost") + inMachineStore("other.test"), 0);
}

TEST(Stores, DeleteTakesOneMatchingCertificateAtATime)
{
    RefString error;
    ASSERT_TRUE(import("localhost.pem", "MY", error)) << error.c_str();
    ASSERT_TRUE(import("revoked.pem", "MY", error)) << error.c_str();
    ASSERT_TRUE(import("localhost.pem", "MY", error)) << error.c_str(); // replaces its copy
    EXPECT_EQ(inMachineStore("localhost"), 2);
    schannel().deleteCertificates("LOCALHOST", "MY"); // case counts in the name
    EXPECT_EQ(inMachineStore("localhost"), 2);
    schannel().deleteCertificates("localhost", "my");
    EXPECT_EQ(inMachineStore("localhost"), 1);
    schannel().deleteCertificates("localhost", "MY");
    EXPECT_EQ(inMachineStore("localhost"), 0);
}

// The issuer's name matches as well as the subject's.
TEST(Stores, DeleteMatchesTheIssuersName)
{
    RefString error;
    ASSERT_TRUE(import("wrongname.pem", "MY", error)) << error.c_str();
    schannel().deleteCertificates(testCaName, "MY");
    EXPECT_EQ(inMachineStore("other.test"), 0);
}

TEST(Stores, UnknownStoreNamesTouchNoStore)
{
    RefString error;
    ASSERT_TRUE(import("localhost.pem", "MY", error));
    EXPECT_FALSE(import("ca.pem", "CA", error));
    EXPECT_STREQ(error.c_str(), "Store desconhecida: CA");
    EXPECT_FALSE(import("ca.pem", nullptr, error));
    schannel().deleteCertificates("localhost", "Trust");
    schannel().deleteCertificates("localhost", nullptr);
    EXPECT_EQ(inMachineStore("localhost"), 1);
    EXPECT_EQ(inMachineStore(testCaName), 0);
    schannel().deleteCertificates("localhost", "MY");
}

TEST(Stores, ImportFailuresSayWhere)
{
    RefString error;
    std::string missing = TlsWorld::get().path("missing.pem");
    EXPECT_FALSE(schannel().importCertificate(missing.c_str(), "ROOT", error));
    EXPECT_EQ(error.c_str(), "Erro abrindo o arquivo " + missing);
    EXPECT_FALSE(import("not-pem.txt", "ROOT", error));
    EXPECT_EQ(error.c_str(), "Erro abrindo o arquivo " + TlsWorld::get().path("not-pem.txt"));
    EXPECT_FALSE(import("crl-only.p7b", "ROOT", error)); // a store without certificates
    EXPECT_STREQ(error.c_str(), "Erro em CertFindCertificateInStore");
}

// The walk describes each certificate into the same record: the lists hold
// those of the last one alone.
TEST(Stores, EnumerationDescribesEachCertificateAfresh)
{
    RefString error;
    ASSERT_TRUE(import("localhost.pem", "MY", error));
    ASSERT_TRUE(import("described.pem", "MY", error));
    void* store = schannel().openStore(true);
    ASSERT_NE(store, nullptr);
    CertificateInfo info;
    int seen = 0;
    while (schannel().nextCertificate(store, info)) {
        if (info.subjectName == "described.example") {
            EXPECT_STREQ(info.dnsNames.c_str(), "a.example,b.example");
            EXPECT_EQ(info.crlUrls.size(), 2);
        } else if (info.subjectName == "localhost") {
            EXPECT_STREQ(info.dnsNames.c_str(), "localhost");
            EXPECT_EQ(info.crlUrls.size(), 1);
        }
        ++seen;
    }
    EXPECT_GE(seen, 2);
    schannel().closeStore(store);
    EXPECT_FALSE(schannel().nextCertificate(nullptr, info));
    schannel().deleteCertificates("localhost", "MY");
    schannel().deleteCertificates("described.example", "MY");
}

} // namespace
