#include "SvcConnector.h"

#include "os/TextScan.h"
#include "sockets/AbSocket.h"
#include "win/Handles.h"
#include "win/ScopeGuard.h"

#include <cstring>

namespace {

const char connectError[] = "Error connecting to DDNS client process.";
const char lostError[] = "Connetion lost. Try again";

// The port that the agent publishes; 0 when the key or the value is missing.
int publishedPort()
{
    RegistryKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tarvo\\DDNS", 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS)
        return 0;
    DWORD port = 0;
    DWORD size = sizeof port;
    DWORD type = 0;
    if (RegQueryValueExA(key.get(), "AdminPort", nullptr, &type, reinterpret_cast<BYTE*>(&port), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof port)
        return 0;
    return port <= 0xFFFF ? static_cast<int>(port) : 0;
}

bool isOk(const char* line)
{
    return std::strncmp(line, "+OK ", 4) == 0;
}

const char* familiesWord(const DomainInfo& record)
{
    if (!record.ipv4On)
        return "IPV6_ONLY";
    return record.ipv6On ? "IPV6_ON" : "IPV6_OFF";
}

} // namespace

ServiceConnector::ServiceConnector(int replyTimeoutMs) : replyTimeoutMs(replyTimeoutMs) {}

ServiceConnector::~ServiceConnector()
{
    Close();
}

void ServiceConnector::Close()
{
    if (socket)
        socket->close(false);
    socket.reset();
}

bool ServiceConnector::Fail(const char* error)
{
    Close();
    lastError = error;
    return false;
}

bool ServiceConnector::Lost()
{
    return Fail(lostError);
}

// One whole line into a buffer of lineSize bytes, its LF kept. A longer
// line is read to its end and cut, so that its rest is not taken for the next
// line. A line without its LF (the peer closed or fell silent in the middle
// of it) is no line: 0 or less, as for a lost connection.
int ServiceConnector::ReadLine(char* line)
{
    int length = socket->readLine(line, lineSize);
    if (length < 1 || line[length - 1] == '\n')
        return length;
    for (int more = length; more == lineSize - 1;) {
        char rest[lineSize];
        more = socket->readLine(rest, lineSize);
        if (more > 0 && rest[more - 1] == '\n')
            return length;
    }
    return 0;
}

bool ServiceConnector::Connect()
{
    AbSocket::startup(0);
    int port = publishedPort();
    nextLogIndex = 0;
    if (port == 0)
        return Fail(connectError);
    socket = std::make_unique<AbSocket>(SOCK_STREAM, 0, 0);
    if (!socket->connect(htonl(INADDR_LOOPBACK), port))
        return Fail(connectError);
    // An agent that accepts but never answers must not hold the window.
    DWORD timeout = static_cast<DWORD>(replyTimeoutMs);
    setsockopt(socket->handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    char greeting[lineSize];
    if (ReadLine(greeting) < 1 || !isOk(greeting))
        return Fail(connectError);
    return true;
}

bool ServiceConnector::Request(const std::string& line)
{
    if (!socket && !Connect())
        return false;
    socket->sendString(line.c_str());
    char reply[lineSize];
    if (ReadLine(reply) <= 0)
        return Lost();
    cutAtLineEnd(reply);
    if (isOk(reply))
        return true;
    lastError = std::strlen(reply) >= 4 ? reply + 4 : "";
    return false;
}

bool ServiceConnector::ListDomains()
{
    return Request("LIST_DOMAINS\r\n");
}

bool ServiceConnector::NextDomain(std::unique_ptr<DomainInfo>& record)
{
    char line[lineSize];
    if (!socket)
        return false;
    if (ReadLine(line) < 1)
        return Lost();
    if (std::strcmp(line, ".\r\n") == 0)
        return false;
    record = std::make_unique<DomainInfo>(parseDomainLine(line));
    return true;
}

bool ServiceConnector::SetDomain(const DomainInfo& record, const std::string& password)
{
    return Request("SET_DOMAIN " + record.name + (record.active ? " RUNNING " : " STOPPED ") +
                   (record.validIp ? "VALID_IP " : "ANY_IP ") + familiesWord(record) + " " + password + "\r\n");
}

bool ServiceConnector::DelDomain(const std::string& name)
{
    return Request("DEL_DOMAIN " + name + "\r\n");
}

// A new connection starts the log again at line 0, so it is made before the
// request names the line to read from. A log left in the middle (an
// exception) drops the connection, so that its rest is not read as the next
// reply.
bool ServiceConnector::ReadLog(std::vector<std::string>& lines)
{
    if ((!socket && !Connect()) || !Request("READ_LOG " + std::to_string(nextLogIndex) + "\r\n"))
        return false;
    ScopeGuard unread([this] { Close(); });
    for (;;) {
        char line[lineSize];
        if (ReadLine(line) <= 0)
            return Lost();
        cutAtLineEnd(line);
        if (std::strcmp(line, ".") == 0) {
            unread.dismiss();
            return true;
        }
        std::string text;
        parseLogLine(line, nextLogIndex, text);
        lines.push_back(text);
    }
}
