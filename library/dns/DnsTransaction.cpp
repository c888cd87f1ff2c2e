/*
 * Runs one query exchange. build captures the message's id and bytes once, sends repeat those
 * bytes to one server or to a zero-ended list, and receive waits in 2-second attempts. Replies are
 * filtered by sender and id before the caller's message is touched. exchangeOnRoad drives a
 * transaction through up to ten attempts, choosing the given, cached or discovered servers, and
 * caches the server that answered. setSocket and build must come before any send.
 */
#include "dns/DnsTransaction.h"

#include "dns/DnsResolver.h"
#include "sockets/AbSocket.h"
#include "sockets/SocketUtil.h"

#include <windows.h>

DnsTransaction::DnsTransaction(DnsMessage* message, WaitBy waitBy) : message(message), waitBy(waitBy)
{
}

bool DnsTransaction::build()
{
    // The id is taken before writing, so replies are matched against exactly what went out. build
    // returns -1 on failure, so only a positive length counts.
    queryId = message->id;
    queryLength = message->build(query, sizeof query);
    return queryLength > 0;
}

bool DnsTransaction::sendTo(uint32_t server, int port)
{
    sockaddr_in to = ipv4Address(server, port);
    int sent = sendto(socket, reinterpret_cast<const char*>(query), queryLength, 0,
                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent != queryLength)
        return false;
    // Counted once per successful send, including resends to the same server in later attempts.
    // asked, by contrast, holds each address and port only once.
    ++outstanding;
    if (!fromAskedServer(to))
        asked.push_back(to);
    return true;
}

void DnsTransaction::sendToList(const uint32_t* servers, int port)
{
    // A failed send is noted, but the remaining servers are still tried.
    for (; *servers; ++servers) {
        if (!sendTo(*servers, port))
            noteFailure(dnsSendFailed);
    }
}

void DnsTransaction::noteFailure(int result)
{
    if (status == 0)
        status = result;
}

bool DnsTransaction::waitReadable(unsigned milliseconds)
{
    if (waitBy == WaitBy::poll) {
        WSAPOLLFD entry = {socket, POLLRDNORM, 0};
        return WSAPoll(&entry, 1, static_cast<INT>(milliseconds)) > 0;
    }
    return selectOne(socket, true, static_cast<long>(milliseconds)) > 0;
}

bool DnsTransaction::fromAskedServer(const sockaddr_in& sender) const
{
    for (const sockaddr_in& server : asked) {
        if (server.sin_addr.s_addr == sender.sin_addr.s_addr && server.sin_port == sender.sin_port)
            return true;
    }
    return false;
}

// The caller's message changes only for an answer, so that noise neither
// spoils the message nor takes the place of an answer already received.
bool DnsTransaction::takeReply(const uint8_t* datagram, int length)
{
    DnsMessage reply;
    // The datagram is first parsed strictly into a scratch message. One that fails to parse or
    // carries another id therefore never clears the caller's message.
    if (!reply.parse(datagram, length, false) || reply.id != queryId)
        return false;
    message->clear();
    return message->parse(datagram, length, false);
}

// The attempt ends 2 seconds after it began however many datagrams arrive,
// so that a stream of noise cannot hold the exchange.
bool DnsTransaction::receive()
{
    const ULONGLONG deadline = GetTickCount64() + attemptMilliseconds;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        // The wait is bounded by the remaining time, at most 2000 ms, so the cast to unsigned
        // cannot overflow.
        if (now >= deadline || !waitReadable(static_cast<unsigned>(deadline - now)))
            return false;
        uint8_t datagram[datagramSize];
        sockaddr_in from = {};
        int fromLength = sizeof from;
        int length = recvfrom(socket, reinterpret_cast<char*>(datagram), sizeof datagram, 0,
                              reinterpret_cast<sockaddr*>(&from), &fromLength);
        // An oversized datagram is a receive error too, but it tells its
        // sender, which must be a server that was asked.
        const bool known = fromAskedServer(from);
        if (length == SOCKET_ERROR) {
            // A WSAEMSGSIZE error from an unasked sender is dropped silently. Any other error, or
            // any error from an asked server, is noted, and the wait goes on.
            if (known || WSAGetLastError() != WSAEMSGSIZE)
                noteFailure(dnsReceiveFailed);
            continue;
        }
        if (!known)
            continue;
        // Every datagram from an asked server uses up one outstanding reply, even if it then fails
        // to parse or has the wrong id.
        --outstanding;
        if (!takeReply(datagram, length))
            continue;
        answered = true;
        answeredBy = from.sin_addr.s_addr;
        // A reply without answer records completes the exchange only when no reply is pending. For
        // example, after sends to three servers, an empty reply leaves two outstanding, and a
        // later reply with answers replaces it; three empty replies end with the last one kept.
        if (message->answers.first || outstanding <= 0)
            return true;
    }
}

bool exchangeOnRoad(DnsTransaction& transaction, uint32_t server, const CachedServerRoad& road)
{
    constexpr int dnsPort = 53;
    constexpr int cachedAttempts = 3;
    const bool given = server != 0;
    // Without a given server, the cache is read once. A value of 0 means nothing is cached yet, so
    // the discovered list is used from the start.
    uint32_t single = given ? server : road.cache->load(std::memory_order_relaxed);
    uint32_t discovered[6];
    bool haveDiscovered = false;
    // Switches to the discovered list. Discovery is retried on each call until it first succeeds,
    // and its result is reused after that.
    auto useDiscovered = [&] {
        single = 0;
        if (!haveDiscovered)
            haveDiscovered = road.discover(discovered, sizeof discovered / sizeof discovered[0]);
        return haveDiscovered;
    };

    if (!single && !useDiscovered())
        return false;
    for (int attempt = 1; attempt <= DnsTransaction::maxAttempts; ++attempt) {
        if (!single) {
            transaction.sendToList(discovered, dnsPort);
        } else if (!transaction.sendTo(single, dnsPort)) {
            transaction.status = dnsSendFailed;
            if (!useDiscovered())
                return false;
        }
        if (transaction.receive()) {
            if (!given)
                road.cache->store(transaction.answeredBy, std::memory_order_relaxed);
            return true;
        }
        // The cached server gets three attempts. For example, if it is silent in attempts 1 to 3,
        // attempts 4 to 10 go to the discovered servers.
        if (attempt == cachedAttempts && single && !given && !useDiscovered())
            return false;
    }
    // After the last attempt, true is returned even without an answer; the transaction's answered
    // and status fields tell the outcome.
    return true;
}

namespace {

SocketHandle boundUdpSocket(uint32_t address, int port)
{
    SocketHandle s(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!s)
        return s;
    makeNonInheritable(s.get());
    sockaddr_in local = ipv4Address(address, port);
    // reset closes the socket, so a failed bind leaves nothing open.
    if (bind(s.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        s.reset();
    return s;
}

}  // namespace

SOCKET openBoundUdpSocket(bool startup, uint32_t address, int port)
{
    if (startup)
        AbSocket::startup(0);
    SocketHandle s = boundUdpSocket(address, port);
    // The start-up is undone only when no socket is handed out, keeping the count balanced.
    // release passes ownership of the socket to the caller.
    if (!s && startup)
        AbSocket::cleanup();
    return s.release();
}
