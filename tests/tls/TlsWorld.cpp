#include "TlsWorld.h"

#include "tls/TarvoSslSchannel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The socket layer, the world and the trusted test CA for every test of the
// program.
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

const TlsWorld& TlsWorld::get()
{
    static const TlsWorld world = [] {
        TlsWorld loaded;
        const char* file = getenv("NIMB_TLS_WORLD");
        if (file) {
            loaded.lines = "\n" + fileText(file);
            loaded.folder = loaded.value("dir");
        }
        return loaded;
    }();
    return world;
}

std::string TlsWorld::value(const std::string& name) const
{
    size_t at = lines.find("\n" + name + "=");
    if (at == std::string::npos)
        return "";
    at += name.size() + 2;
    return lines.substr(at, lines.find('\n', at) - at);
}

std::string TlsWorld::text(const std::string& name) const
{
    return fileText(path(name));
}

int TlsWorld::port(const std::string& kind) const
{
    return atoi(value("port_" + kind).c_str());
}

TarvoSsl& schannel()
{
    return *tlsLibrary;
}

bool connectLoopback(AbSocket& socket, int port)
{
    return socket.connect(htonl(INADDR_LOOPBACK), port);
}

Handshake::Handshake(int port, const char* host)
{
    if (!connectLoopback(socket, port))
        return;
    handler = schannel().createContext(false)->createHandler();
    done = handler->handshake(&socket, host);
}

Handshake::~Handshake()
{
    delete handler;
}
