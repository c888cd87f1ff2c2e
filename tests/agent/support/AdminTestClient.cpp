/*
 * A small Windows Sockets client that tests use to talk the agent's line protocol. Each instance
 * calls WSAStartup once and keeps one socket plus a `pending` buffer of received bytes that are
 * not yet consumed. `receiveSome` is the only place that waits. It bounds each wait with select,
 * and `readLine` builds CR LF lines on top of it. The request helpers, `closedByPeer` and
 * `silentFor` all read through `pending`, so bytes received by one call are never lost to the
 * next.
 */
#include "AdminTestClient.h"

#include <ws2tcpip.h>

AdminTestClient::AdminTestClient()
{
    WSADATA data;
    // The destructor calls WSACleanup only when this startup succeeded, so the two calls stay
    // paired.
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

AdminTestClient::~AdminTestClient()
{
    close();
    if (started)
        WSACleanup();
}

bool AdminTestClient::connect(int port, const char* from)
{
    // Closing first lets one object reconnect. It also drops any bytes left over from the previous
    // connection.
    close();
    socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The local port stays 0, so the system picks one. Only the source address is chosen by the
    // caller.
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(static_cast<u_short>(port));
    agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When bind or connect fails, the socket stays open until the next close or the destructor.
    return bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
           ::connect(socket, reinterpret_cast<sockaddr*>(&agent), sizeof agent) == 0;
}

bool AdminTestClient::open(int port)
{
    std::string greeting;
    return connect(port) && readLine(greeting) && greeting == "+OK DDNS Agent Ready";
}

void AdminTestClient::close()
{
    if (socket != INVALID_SOCKET)
        closesocket(socket);
    socket = INVALID_SOCKET;
    // Clearing `pending` keeps stale bytes from being read as the reply to a later request.
    pending.clear();
}

void AdminTestClient::abort()
{
    // A linger of zero seconds makes closesocket reset the connection instead of ending it in
    // order.
    linger hard{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    close();
}

bool AdminTestClient::send(const std::string& bytes)
{
    size_t done = 0;
    // send may accept only part of the buffer, so the loop goes on until every byte is sent. It
    // fails on a zero or negative return.
    while (done < bytes.size()) {
        int n = ::send(socket, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Waits for data and appends it to pending: the count received, 0 when the
// peer closed, -1 on an error (a reset included), timedOut on time-out.
int AdminTestClient::receiveSome(int timeoutMs)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    // The milliseconds are split into seconds and microseconds, for example 2500 becomes {2,
    // 500000}. Winsock ignores select's first argument.
    timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int ready = select(0, &readable, nullptr, nullptr, &wait);
    if (ready == 0)
        return timedOut;
    if (ready < 0)
        return -1;
    char chunk[8192];
    int n = recv(socket, chunk, sizeof chunk, 0);
    if (n > 0)
        pending.append(chunk, n);
    return n;
}

bool AdminTestClient::readLine(std::string& line, int timeoutMs)
{
    size_t end;
    // The time-out bounds each wait, not the whole line, so a line that arrives in slow pieces can
    // take longer than the time-out in total.
    while ((end = pending.find('\n')) == std::string::npos)
        if (receiveSome(timeoutMs) <= 0)
            return false;
    line = pending.substr(0, end + 1);
    pending.erase(0, end + 1);
    // A line without CR LF is still removed from `pending` before the call returns false. For
    // example, "+OK\r\n" becomes "+OK".
    if (line.size() < 2 || line[line.size() - 2] != '\r')
        return false;
    line.resize(line.size() - 2);
    return true;
}

std::string AdminTestClient::request(const std::string& line)
{
    std::string reply;
    if (!send(line + "\r\n") || !readLine(reply))
        return "<no reply>";
    return reply;
}

std::vector<std::string> AdminTestClient::requestList(const std::string& line)
{
    std::string first;
    if (!send(line + "\r\n") || !readLine(first))
        return {"<no reply>"};
    std::vector<std::string> lines = readListBody();
    lines.insert(lines.begin(), first);
    return lines;
}

std::vector<std::string> AdminTestClient::readListBody()
{
    std::vector<std::string> lines;
    std::string line;
    while (readLine(line)) {
        if (line == ".")
            return lines;
        lines.push_back(line);
    }
    // This marker is added when a read times out or the connection closes before the "." line
    // arrives.
    lines.push_back("<unfinished reply>");
    return lines;
}

bool AdminTestClient::closedByPeer(int timeoutMs)
{
    // Unread bytes mean the peer still sent something, so this does not count as a close.
    if (!pending.empty())
        return false;
    int n = receiveSome(timeoutMs);
    // A reset (-1) counts as a close just as an orderly end (0) does.
    return n == 0 || n == -1;
}

bool AdminTestClient::silentFor(int milliseconds)
{
    return pending.empty() && receiveSome(milliseconds) == timedOut;
}
