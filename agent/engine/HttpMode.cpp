// The provider's check page and its HTTP update request.

#include "engine/DdnsUpdater.h"
#include "engine/EngineProtocol.h"
#include "engine/EngineShared.h"
#include "http/HttpClient.h"
#include "sockets/AbSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace {

const int bodyLimit = 1999;
// Longest provider word quoted in an error text, which the administration
// protocol sends on one line.
const int shownWordLimit = 100;

// One GET to the provider, over a connection that the observer lends or one
// of the request's own. Its own connection gives up after a minute of
// silence from the server, so that a provider that accepts and never answers
// cannot hold the engine for ever.
class ProviderRequest {
public:
    ProviderRequest(EngineShared& shared, const RefString& host)
        : shared(shared), server(AbSocket::resolve(host.c_str()))
    {
        if (shared.acquireConnection(IPPROTO_TCP, 80, server, &borrowed, &cookie))
            client.setSocket(borrowed);
        client.setExtraHeaders("Cache-control: no-cache, max-age=0\r\n");
    }

    ~ProviderRequest()
    {
        if (borrowed) {
            client.setSocket(nullptr);
            shared.releaseConnection(borrowed, cookie);
        }
    }

    ProviderRequest(const ProviderRequest&) = delete;
    ProviderRequest& operator=(const ProviderRequest&) = delete;

    bool execute(const RefString& url)
    {
        if (!borrowed) {
            if (server == AbSocket::noAddress)
                return false;
            AbSocket* own = new AbSocket(SOCK_STREAM, 0, AbSocket::waitMinutes | 1);
            if (!own->connect(server, 80)) {
                delete own;
                return false;
            }
            client.setSocket(own);
        }
        return client.execute(url.c_str());
    }

    // The body, at most 1999 bytes, ended with a NUL in a buffer of 2000;
    // returns its length.
    int readBody(char* buffer)
    {
        int total = 0;
        while (total < bodyLimit) {
            int n = client.read(buffer + total, bodyLimit - total);
            if (n <= 0)
                break;
            total += n;
        }
        buffer[total] = 0;
        return total;
    }

    HttpClient client;

private:
    EngineShared& shared;
    uint32_t server;
    AbSocket* borrowed = nullptr;
    void* cookie = nullptr;
};

// The token after the first "IP Address:", as a dotted address.
bool parseCheckPage(const char* body, uint32_t* address)
{
    const char* marker = strstr(body, "IP Address:");
    if (!marker)
        return false;
    const char* separators = " \t<";
    const char* token = marker + strlen("IP Address:");
    token += strspn(token, separators);
    size_t length = strcspn(token, separators);
    if (length == 0)
        return false;
    RefString text(token, static_cast<int>(length));
    uint32_t value = inet_addr(text.c_str());
    if (value == INADDR_NONE)
        return false;
    *address = value;
    return true;
}

// The first word of the reply: leading blanks and tabs skipped, up to the
// next blank or tab.
RefString firstWord(const char* body)
{
    const char* word = body + strspn(body, " \t");
    return RefString(word, static_cast<int>(strcspn(word, " \t")));
}

// A provider word as an error text may show it: cut short, and with its
// control bytes written out, so that it cannot break the line that carries it.
RefString shownWord(const RefString& word)
{
    RefString shown;
    const char* text = word.c_str();
    for (int i = 0; text[i] && i < shownWordLimit; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r')
            shown.append("\\r");
        else if (c == '\n')
            shown.append("\\n");
        else if (c < 0x20 || c == 0x7F)
            shown.appendFormat("\\x%02X", c);
        else
            shown.append(text + i, 1);
    }
    return shown;
}

}  // namespace

bool DdnsUpdater::checkIpHttp(const RefString& hostName, uint32_t* address, UpdateModeState&)
{
    RefString zone;
    if (!zoneOf(hostName, zone)) {
        shared->error("Hostname inválido");
        return false;
    }
    ProviderRequest request(*shared, RefString("checkip.") + zone);
    RefString url;
    url.format("http://checkip.%s/", zone.c_str());
    if (!request.execute(url)) {
        shared->error("Erro contactando servidor CHECKIP");
        return false;
    }
    char body[bodyLimit + 1];
    if (request.readBody(body) == 0) {
        shared->error("Sem reposta do servidor CHECKIP");
        return false;
    }
    if (!parseCheckPage(body, address)) {
        shared->error("Resposta inválida do servidor CHECKIP");
        return false;
    }
    return true;
}

bool DdnsUpdater::updateHttp(const RefString& hostName, const RefString& password, uint32_t ipv4,
                             const uint8_t* ipv6, UpdateModeState&)
{
    RefString zone;
    if (!zoneOf(hostName, zone)) {
        shared->error("Hostname inválido");
        return false;
    }
    ProviderRequest request(*shared, RefString("members.") + zone);
    char ipv6Text[50] = "::";
    inet_ntop(AF_INET6, ipv6, ipv6Text, sizeof ipv6Text);
    RefString url;
    url.format("http://members.%s/nic/update?hostname=%s&myip=%s&myipv6=%s", zone.c_str(), hostName.c_str(),
               AbSocket::ipToString(ipv4).c_str(), ipv6Text);
    request.client.setCredentials(hostName.c_str(), password.c_str());
    if (!request.execute(url)) {
        shared->error(request.client.status == 401 ? "Autenticação inválida." : "Erro contactando servidor MEMBERS");
        return false;
    }
    char body[bodyLimit + 1];
    if (request.readBody(body) == 0) {
        shared->error("Sem resposta do servidor MEMBERS");
        return false;
    }
    RefString word = firstWord(body);
    if (word.isEmpty()) {
        shared->error("Resposta inválida do servidor MEMBERS");
        return false;
    }
    if (_stricmp(word.c_str(), "good") == 0)
        return true;
    if (_stricmp(word.c_str(), "badauth") == 0) {
        shared->rejectCredentials();
        return false;
    }
    shared->error(RefString("Erro '") + shownWord(word) + "' retornando pelo servidor MEMBERS");
    return false;
}
