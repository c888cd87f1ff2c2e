// The socket layer, the world and the trusted test CA for every test of the
// SChannel test program.

#include "TlsWorld.h"

#include <gtest/gtest.h>

namespace {

class WorldEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(AbSocket::startup(0), 0);
        ASSERT_TRUE(TlsWorld::get().loaded()) << "run through tests/tls/tls_world.py (NIMB_TLS_WORLD)";
        RefString error;
        ASSERT_TRUE(schannel().importCertificate(TlsWorld::get().path("ca.pem").c_str(), "ROOT", error))
            << error.c_str();
    }
    void TearDown() override
    {
        schannel().deleteCertificates(testCaName, "ROOT");
        AbSocket::cleanup();
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

} // namespace
