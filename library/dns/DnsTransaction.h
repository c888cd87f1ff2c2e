#pragma once
// One query datagram sent to name servers and the wait for its answer: the
// core of the resolver's exchanges and of the older UDP client. Only
// datagrams from a server the query went to are looked at; of those, only
// one that parses and carries the query's id is an answer, and only an
// answer is put into the caller's message.

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "dns/DnsMessage.h"

class DnsTransaction {
public:
    enum class WaitBy { poll, select };

    static constexpr int datagramSize = 530;
    static constexpr int attemptMilliseconds = 2000;
    static constexpr int maxAttempts = 10;

    DnsTransaction(DnsMessage* message, WaitBy waitBy);
    DnsTransaction(const DnsTransaction&) = delete;
    DnsTransaction& operator=(const DnsTransaction&) = delete;

    // Writes the message with its own id; false when it cannot be written.
    bool build();
    void setSocket(SOCKET s) { socket = s; }

    // True when the whole datagram went; one more reply is then outstanding.
    bool sendTo(uint32_t server, int port);
    // To every server of a zero-ended list; a failed send is noted.
    void sendToList(const uint32_t* servers, int port);

    // One attempt's wait of at most 2 seconds: true when an answer completed
    // the exchange (it holds answer records, or no reply is outstanding).
    bool receive();

    // Keeps the first failure (send or receive) of the exchange.
    void noteFailure(int result);

    int status = 0;           // 0, or the failure noted
    bool answered = false;    // the message holds an answer with the query's id
    uint32_t answeredBy = 0;  // the sender of that answer

private:
    bool waitReadable(unsigned milliseconds);
    bool fromAskedServer(const sockaddr_in& sender) const;
    bool takeReply(const uint8_t* datagram, int length);

    DnsMessage* message;
    WaitBy waitBy;
    SOCKET socket = INVALID_SOCKET;
    uint8_t query[datagramSize];
    int queryLength = 0;
    uint16_t queryId = 0;
    int outstanding = 0;
    std::vector<sockaddr_in> asked;  // every server a datagram went to
};

// How the exchanges without an explicit list choose their servers: the
// given server (never set aside unless a send to it fails), else the cached
// one (set aside after three attempts without completion), else the
// discovered ones (room 6, found when first needed).
struct CachedServerRoad {
    std::atomic<uint32_t>* cache;
    bool (*discover)(uint32_t* list, int room);
};

// Up to 10 attempts on port 53; false when no server can be found. A
// completed exchange without a given server caches the server that answered.
bool exchangeOnRoad(DnsTransaction& transaction, uint32_t server, const CachedServerRoad& road);

// An IPv4 datagram socket bound to the address and port, not inherited by
// child processes, with the counted socket start-up when asked (undone on
// failure); INVALID_SOCKET when it cannot be made or bound.
SOCKET openBoundUdpSocket(bool startup, uint32_t address, int port);
