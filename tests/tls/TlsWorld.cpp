/*
 * Reads the world's description once, from the file named by NIMB_TLS_WORLD, as name=value lines
 * that value, path and port look up. It also gives the tests small helpers: the library object,
 * loopback connecting and listening, the protocols a credential supports, and capture of what a
 * call prints.
 */
#include "TlsWorld.h"

#include "tls/TarvoSslSchannel.h"

#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

// A file that can't be opened gives an empty string.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const TlsWorld& TlsWorld::get()
{
    // Built once, on the first call, from any thread.
    static const TlsWorld world = [] {
        TlsWorld loaded;
        const char* file = getenv("NIMB_TLS_WORLD");
        if (file) {
            // The leading newline lets the first line be found by the same newline-name-equals
            // search as every other line.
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
    // Skips the newline, the name and '='; for a last line without a newline, find gives npos and
    // substr stops at the end, and requiring '=' keeps "port" from matching "port_x".
    at += name.size() + 2;
    return lines.substr(at, lines.find('\n', at) - at);
}

std::string TlsWorld::text(const std::string& name) const
{
    return fileText(path(name));
}

int TlsWorld::port(const std::string& kind) const
{
    // An absent name gives 0.
    return atoi(value("port_" + kind).c_str());
}

std::string failureText(SslStatus status)
{
    RefString text;
    text.format("Erro %x em AcceptSecurityContext", static_cast<unsigned>(status));
    return text.c_str();
}

TarvoSsl& schannel()
{
    return *tlsLibrary;
}

bool connectLoopback(AbSocket& socket, int port)
{
    return socket.connect(htonl(INADDR_LOOPBACK), port);
}

int listenLoopback(AbSocket& listener)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick; the port is read back from address, else 0 is returned.
    return listener.listen(0, &address) ? ntohs(address.sin_port) : 0;
}

bool supportedProtocols(TarvoSslContextSchannel& context, DWORD& protocols, std::string& error)
{
    CredHandle* credentials = context.ensureCredentials();
    if (!context.hasCredentials()) {
        error = context.errorText.c_str();
        return false;
    }
    SecPkgCred_SupportedProtocols supported = {};
    SslStatus status =
        sspiFunctions.QueryCredentialsAttributesA(credentials, SECPKG_ATTR_SUPPORTED_PROTOCOLS, &supported);
    if (status != SEC_E_OK) {
        RefString text;
        text.format("QueryCredentialsAttributes answers 0x%x for the supported protocols",
                    static_cast<unsigned>(status));
        error = text.c_str();
        return false;
    }
    protocols = supported.grbitProtocol;
    return true;
}

std::string printed(const std::function<void()>& print)
{
    // Flushes before and after so only what print writes lands in the file, then restores
    // descriptor 1.
    fflush(stdout);
    FILE* file = tmpfile();
    int saved = _dup(1);
    _dup2(_fileno(file), 1);
    print();
    fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    std::string text;
    rewind(file);
    for (int c; (c = fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    fclose(file);
    return text;
}
