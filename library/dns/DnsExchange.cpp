/*
 * Sends a built DNS query over UDP and collects the reply. dnsSend and dnsSendToServers hand the
 * transaction to exchangeOnRoad together with the shared lastDnsServer and getNameServers.
 * dnsExchange works through a given or discovered server list itself, resending until it gets an
 * answer or reaches the attempt limit or the time budget. Each of them turns the transaction's
 * outcome into one result code.
 */
#include "dns/DnsResolver.h"
#include "dns/DnsTransaction.h"

#include "sockets/AbSocket.h"

// Shared between threads as one atomic word, so a reader sees either the old server or the new
// one, never a mix of the two.
std::atomic<uint32_t> lastDnsServer{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "one plain 32-bit store and load");

namespace {

int exchangeResult(const DnsTransaction& transaction)
{
    if (transaction.answered)
        return dnsAnswered;
    // A nonzero status set during the exchange takes precedence over the generic no-answer code.
    return transaction.status ? transaction.status : dnsNoAnswer;
}

}  // namespace

SOCKET openUdpSocket(bool startup)
{
    // Bound to any local address with port 0, so the system picks the port.
    return openBoundUdpSocket(startup, INADDR_ANY, 0);
}

void closeUdpSocket(SOCKET socket, bool cleanup)
{
    closesocket(socket);
    if (cleanup)
        AbSocket::cleanup();
}

int dnsSend(DnsMessage* message, uint32_t server)
{
    UdpSocketHandle socket(openUdpSocket(true));
    if (!socket)
        return dnsNoSocket;
    return dnsSendToServers(socket.get(), message, server);
}

int dnsSendToServers(SOCKET socket, DnsMessage* message, uint32_t server)
{
    DnsTransaction transaction(message, DnsTransaction::WaitBy::poll);
    transaction.setSocket(socket);
    if (!transaction.build())
        return dnsSendFailed;
    // A false return means no server could be tried, so the reply state is not consulted.
    if (!exchangeOnRoad(transaction, server, {&lastDnsServer, getNameServers}))
        return dnsNoServer;
    return exchangeResult(transaction);
}

int dnsExchange(DnsMessage* message, const uint32_t* servers, uint32_t* answeredBy, int budgetSeconds, int port,
                SOCKET socket)
{
    constexpr int secondsPerAttempt = 2;
    DnsTransaction transaction(message, DnsTransaction::WaitBy::poll);
    if (!transaction.build())
        return dnsSendFailed;
    // Holds up to ten discovered servers; a zero first entry means there are none.
    uint32_t discovered[10];
    if (!servers) {
        if (!getNameServers(discovered, sizeof discovered / sizeof discovered[0]))
            return dnsNoServer;
        servers = discovered;
    }
    if (!servers[0])
        return dnsNoServer;
    UdpSocketHandle ownSocket;
    if (socket == INVALID_SOCKET) {
        ownSocket.reset(openUdpSocket(true));
        if (!ownSocket)
            return dnsNoSocket;
        socket = ownSocket.get();
    }
    transaction.setSocket(socket);
    // With two seconds per attempt, a budget of 5 allows attempts 0, 1 and 2 (starting at 0, 2 and
    // 4 seconds), capped by maxAttempts; a budget of 0 or less sends nothing.
    for (int attempt = 0; attempt < DnsTransaction::maxAttempts && attempt * secondsPerAttempt < budgetSeconds;
         ++attempt) {
        transaction.sendToList(servers, port);
        if (transaction.receive())
            break;
    }
    // The answering server is reported only for an answered exchange.
    if (transaction.answered && answeredBy)
        *answeredBy = transaction.answeredBy;
    return exchangeResult(transaction);
}
