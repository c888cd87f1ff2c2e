#pragma once
// A name server for tests: a UDP socket on 127.0.0.1, served by a thread of
// its own. (Wine binds a datagram socket for any other local address to all
// addresses, so that its replies would come from 127.0.0.1; servers on other
// addresses are the test provider's.)
// Every datagram is counted and handed to the test's plan; the datagrams the
// plan returns go back to the sender, in order.

#include "dns/DnsMessage.h"

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Datagram = std::vector<uint8_t>;

// One query as the server received it.
struct ReceivedQuery {
    int number = 0;         // 1 for the first datagram the server received
    bool parsed = false;    // the datagram is a DNS message
    uint16_t id = 0;
    uint16_t flags = 0;
    std::string name;       // of the first question
    uint32_t type = 0;
    uint32_t sender = 0;    // network order
    int senderPort = 0;
    Datagram bytes;
};

class DnsTestServer {
public:
    using Plan = std::function<std::vector<Datagram>(const ReceivedQuery&)>;

    // Port 0 lets the system choose one.
    DnsTestServer(const char* address, int port, Plan plan);
    ~DnsTestServer();
    DnsTestServer(const DnsTestServer&) = delete;
    DnsTestServer& operator=(const DnsTestServer&) = delete;

    bool listening() const { return socket != INVALID_SOCKET; }
    int port() const { return boundPort; }
    uint32_t address() const { return boundAddress; }
    int queries() const { return count.load(); }
    // The count once it has reached n, or after 5 seconds: for a query that
    // may still be on its way while the exchange has ended elsewhere.
    int queriesOnceAt(int n) const;
    std::vector<ReceivedQuery> received() const;
    // A datagram from the server's own address and port.
    void sendTo(const Datagram& datagram, uint32_t address, int port);

private:
    void serve();

    Plan plan;
    SOCKET socket = INVALID_SOCKET;
    int boundPort = 0;
    uint32_t boundAddress = 0;
    std::atomic<int> count{0};
    std::atomic<bool> stopping{false};
    mutable std::mutex lock;
    std::vector<ReceivedQuery> log;
    std::thread thread;
};

// A datagram socket of the test; sendTo counts only whole datagrams.
SOCKET udpSocketOn(const char* address, int port);
bool sendDatagram(SOCKET s, const Datagram& datagram, uint32_t address, int port);

// Records of a reply, by section.
enum class Section { answer, authority, additional };
struct TestRecord {
    Section section;
    uint32_t type;
    std::string name;
    std::string data;  // A: the dotted address; NS, CNAME, PTR, MX: the target; TXT: the text
    uint32_t preference = 0;  // MX
};

// A reply to the query with its id and question, the response bit and the RCODE.
Datagram dnsReply(const ReceivedQuery& query, int rcode, const std::vector<TestRecord>& records = {});
// The same reply with another id.
Datagram withOtherId(Datagram reply);

// Plans: no reply; one reply to every query.
std::vector<Datagram> silent(const ReceivedQuery&);
DnsTestServer::Plan always(std::function<Datagram(const ReceivedQuery&)> reply);

uint32_t ipv4(const char* text);
