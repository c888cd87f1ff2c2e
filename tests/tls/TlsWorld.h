#pragma once
// The TLS test world as the Windows tests see it (tests/tls/tls_world.py):
// the folder of its certificates and the ports of its openssl servers.

#include "tls/AbSocketSsl.h"
#include "tls/TarvoSslContextSchannel.h"

#include <functional>
#include <memory>
#include <string>

class TlsWorld {
public:
    // The world that NIMB_TLS_WORLD describes; empty when there is none.
    static const TlsWorld& get();

    bool loaded() const { return !folder.empty(); }
    // A file of the world's folder, as a Windows path.
    std::string path(const std::string& name) const { return folder + name; }
    std::string text(const std::string& name) const;
    int port(const std::string& kind) const;
    std::string value(const std::string& name) const;

private:
    std::string folder;
    std::string lines;
};

// The test CA, "Nimb Test CA": imported into the machine's ROOT store with
// the library's own operation before the first test (Wine's chain engine
// reads that store once, at its first chain) and deleted after the last.
constexpr const char* testCaName = "Nimb Test CA";

// The whole file, bytes as they are; empty when it cannot be read.
std::string fileText(const std::string& path);

// What the function writes on the standard output.
std::string printed(const std::function<void()>& print);

// The handler's text for a failed handshake call with this status.
std::string failureText(SslStatus status);

// The process-wide library object that the start-up made.
TarvoSsl& schannel();

// Connects to 127.0.0.1 on the port; false when nothing answers.
bool connectLoopback(AbSocket& socket, int port);

// Listens on 127.0.0.1 on a port that the system chooses: that port, or 0.
int listenLoopback(AbSocket& listener);

// The protocols (SP_PROT_ bits) of the context's credentials, acquired now
// if need be; false, with the failed call's text in error, when they cannot
// be had or asked: a fault to fail on, never a gap of the platform.
bool supportedProtocols(TarvoSslContextSchannel& context, DWORD& protocols, std::string& error);
