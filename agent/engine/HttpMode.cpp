// The provider's check page and its HTTP update request.

#include "engine/DdnsUpdater.h"
#include "engine/EngineProtocol.h"
#include "engine/EngineShared.h"
#include "http/HttpClient.h"
#include "sockets/AbSocket.h"
#include "sockets/SocketUtil.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>

namespace {

const int bodyLimit = 1999;
const ULONGLONG requestMilliseconds = 60000;
// Longest provider word quoted in an error text, which the administration
// protocol sends on one line.
const int shownWordLimit = 100;

// The texts of the HTTP mode: what it sends besides the addresses, and its
// error texts, the ones of each of the provider's two servers side by side.
struct ServerTexts {
    const char* host;
    const char* url;
    const char* contactFailed;
    const char* noReply;
    const char* badReply;
};

const ServerTexts checkipTexts = {"checkip.%s", "http://checkip.%s/", "Erro contactando servidor CHECKIP",
                                  "Sem reposta do servidor CHECKIP", "Resposta inválida do servidor CHECKIP"};
const ServerTexts membersTexts = {"members.%s", "http://members.%s/nic/update?hostname=%s&myip=%s&myipv6=%s",
                                  "Erro contactando servidor MEMBERS", "Sem resposta do servidor MEMBERS",
                                  "Resposta inválida do servidor MEMBERS"};
const char noCacheHeader[] = "Cache-control: no-cache, max-age=0\r\n";
const char checkPageMarker[] = "IP Address:";
const char hostNameInvalid[] = "Hostname inválido";
const char credentialsRefused[] = "Autenticação inválida.";
const char providerWordHead[] = "Erro '";
const char providerWordTail[] = "' retornando pelo servidor MEMBERS";
const char goodWord[] = "good";
const char unchangedWord[] = "nochg";
const char badauthWord[] = "badauth";
const char wordSeparators[] = " \t\r\n";

// A connection of the request's own, with one minute for the whole request:
// connect, head, reply head and body. A provider that accepts and then says
// nothing, or a byte now and then, cannot hold the engine for longer.
class RequestConnection : public AbSocket {
public:
    RequestConnection() : AbSocket(SOCK_STREAM, 0, 0), deadline(GetTickCount64() + requestMilliseconds) {}

    // The connect gives up within the library's 20 s, inside the minute.
    bool connectTo(uint32_t server, int port) { return connectAny(&server, 1, port, nullptr); }

    int recvRaw(char* buffer, int length, int recvFlags) override
    {
        if (recvFlags == 0 && !readableInTime()) {
            WSASetLastError(WSAETIMEDOUT);
            return -1;
        }
        return AbSocket::recvRaw(buffer, length, recvFlags);
    }

private:
    // Waits for data as long as the minute lasts.
    bool readableInTime()
    {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        return selectOne(handle(), true, static_cast<long>(deadline - now)) > 0;
    }

    ULONGLONG deadline;
};

// One GET to the provider, over a connection that the observer lends or one
// of the request's own.
class ProviderRequest {
public:
    ProviderRequest(EngineShared& shared, const RefString& host)
        : shared(shared), server(AbSocket::resolve(host.c_str()))
    {
        if (shared.acquireConnection(IPPROTO_TCP, 80, server, &borrowed, &cookie))
            client.setSocket(borrowed);
        client.setExtraHeaders(noCacheHeader);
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
            auto own = std::make_unique<RequestConnection>();
            if (!own->connectTo(server, 80))
                return false;
            client.setSocket(own.release());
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
    const char* marker = strstr(body, checkPageMarker);
    if (!marker)
        return false;
    const char* separators = " \t<";
    const char* token = marker + strlen(checkPageMarker);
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

// The first word of the reply: leading blanks, tabs and line ends skipped,
// up to the next of them.
RefString firstWord(const char* body)
{
    const char* word = body + strspn(body, wordSeparators);
    return RefString(word, static_cast<int>(strcspn(word, wordSeparators)));
}

bool sameWord(const RefString& word, const char* expected)
{
    return _stricmp(word.c_str(), expected) == 0;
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

// The provider's first word on an update. "nochg": the provider holds these
// addresses already, which is as good as registering them. Any other word is
// a refusal that asking again will not change, or trouble at the provider:
// either way the provider is not asked again soon.
bool acceptedUpdate(EngineShared& shared, const char* body)
{
    RefString word = firstWord(body);
    if (word.isEmpty()) {
        shared.error(membersTexts.badReply);
        return false;
    }
    if (sameWord(word, goodWord) || sameWord(word, unchangedWord))
        return true;
    if (sameWord(word, badauthWord))
        shared.rejectCredentials();
    else
        shared.holdUpdates(RefString(providerWordHead) + shownWord(word) + providerWordTail);
    return false;
}

}  // namespace

bool DdnsUpdater::checkIpHttp(const RefString& hostName, uint32_t* address, UpdateModeState&)
{
    RefString zone;
    if (!zoneOf(hostName, zone)) {
        shared->error(hostNameInvalid);
        return false;
    }
    RefString host;
    host.format(checkipTexts.host, zone.c_str());
    ProviderRequest request(*shared, host);
    RefString url;
    url.format(checkipTexts.url, zone.c_str());
    if (!request.execute(url)) {
        shared->error(checkipTexts.contactFailed);
        return false;
    }
    char body[bodyLimit + 1];
    if (request.readBody(body) == 0) {
        shared->error(checkipTexts.noReply);
        return false;
    }
    if (!parseCheckPage(body, address)) {
        shared->error(checkipTexts.badReply);
        return false;
    }
    return true;
}

bool DdnsUpdater::updateHttp(const RefString& hostName, const RefString& password, uint32_t ipv4,
                             const uint8_t* ipv6, UpdateModeState&)
{
    RefString zone;
    if (!zoneOf(hostName, zone)) {
        shared->error(hostNameInvalid);
        return false;
    }
    RefString host;
    host.format(membersTexts.host, zone.c_str());
    ProviderRequest request(*shared, host);
    char ipv6Text[50] = "::";
    inet_ntop(AF_INET6, ipv6, ipv6Text, sizeof ipv6Text);
    RefString url;
    url.format(membersTexts.url, zone.c_str(), hostName.c_str(), AbSocket::ipToString(ipv4).c_str(), ipv6Text);
    request.client.setCredentials(hostName.c_str(), password.c_str());
    if (!request.execute(url)) {
        shared->error(request.client.status == 401 ? credentialsRefused : membersTexts.contactFailed);
        return false;
    }
    char body[bodyLimit + 1];
    if (request.readBody(body) == 0) {
        shared->error(membersTexts.noReply);
        return false;
    }
    return acceptedUpdate(*shared, body);
}
