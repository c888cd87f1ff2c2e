#include "TlsWorld.h"

#include "tls/TarvoSslSchannel.h"

#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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

std::string printed(const std::function<void()>& print)
{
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
