/*
 * Runs a UDP name server for tests on its own thread and builds the datagrams it answers with. The
 * constructor binds a socket, with port 0 leaving the choice to the system, reads back the bound
 * address and port, and only then starts serve. serve waits on the socket in 50 ms steps, logs
 * each datagram as a ReceivedQuery under the lock, and counts it. It then sends every datagram the
 * plan returns to the sender's address and port. The destructor sets stopping and joins the thread
 * before closing the socket, and its WSACleanup matches the constructor's WSAStartup.
 */
#include "DnsTestServer.h"

#include <ws2tcpip.h>

namespace {

// Keeps the raw bytes and the result of a tolerant parse. name and type stay empty and 0 when no
// question was read, and a null question name becomes "".
ReceivedQuery readQuery(const uint8_t* bytes, int length, int number, const sockaddr_in& sender)
{
    ReceivedQuery query;
    query.number = number;
    query.sender = sender.sin_addr.s_addr;
    query.senderPort = ntohs(sender.sin_port);
    query.bytes.assign(bytes, bytes + length);
    DnsMessage message;
    query.parsed = message.parse(bytes, length, true);
    query.id = message.id;
    query.flags = message.flags;
    if (const DnsRecord* question = message.questions.first) {
        query.name = question->name ? question->name : "";
        query.type = question->type;
    }
    return query;
}

// Every record gets TTL 300 and a zeroed data union. Type 1 takes the dotted address from data,
// any other type takes data as its text, and type 15 also gets the preference.
DnsRecord* makeRecord(const TestRecord& wanted)
{
    auto* record = new DnsRecord;
    record->type = wanted.type;
    record->ttl = 300;
    record->data = {};
    record->setName(wanted.name.c_str());
    if (wanted.type == 1)
        record->data.ipv4 = ipv4(wanted.data.c_str());
    else
        record->setText(wanted.data.c_str());
    if (wanted.type == 15)
        record->data.preference = wanted.preference;
    return record;
}

}  // namespace

// inet_addr returns network byte order, the form that sin_addr.s_addr and the tests' comparisons
// use.
uint32_t ipv4(const char* text)
{
    return inet_addr(text);
}

SOCKET udpSocketOn(const char* address, int port)
{
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<u_short>(port));
    local.sin_addr.s_addr = ipv4(address);
    // A failed bind closes the socket, so the caller sees only INVALID_SOCKET.
    if (s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        closesocket(s);
        s = INVALID_SOCKET;
    }
    return s;
}

bool sendDatagram(SOCKET s, const Datagram& datagram, uint32_t address, int port)
{
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(port));
    to.sin_addr.s_addr = address;
    const int size = static_cast<int>(datagram.size());
    // True only when sendto reports the whole datagram as sent.
    return sendto(s, reinterpret_cast<const char*>(datagram.data()), size, 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof to) == size;
}

DnsTestServer::DnsTestServer(const char* address, int port, Plan plan) : plan(std::move(plan))
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket = udpSocketOn(address, port);
    sockaddr_in local = {};
    int length = sizeof local;
    if (socket != INVALID_SOCKET && getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        closesocket(socket);
        socket = INVALID_SOCKET;
    }
    if (socket == INVALID_SOCKET)
        return;
    boundPort = ntohs(local.sin_port);
    boundAddress = local.sin_addr.s_addr;
    thread = std::thread([this] { serve(); });
}

void DnsTestServer::sendTo(const Datagram& datagram, uint32_t address, int port)
{
    sendDatagram(socket, datagram, address, port);
}

DnsTestServer::~DnsTestServer()
{
    stopping = true;
    if (thread.joinable())
        thread.join();
    if (socket != INVALID_SOCKET)
        closesocket(socket);
    WSACleanup();
}

// Waits up to 500 times 10 ms, five seconds, for n queries and returns the count reached either
// way.
int DnsTestServer::queriesOnceAt(int n) const
{
    for (int i = 0; i < 500 && count < n; ++i)
        Sleep(10);
    return count;
}

std::vector<ReceivedQuery> DnsTestServer::received() const
{
    std::lock_guard<std::mutex> hold(lock);
    return log;
}

void DnsTestServer::serve()
{
    while (!stopping) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(socket, &set);
        timeval pause = {0, 50000};
        // The 50 ms timeout lets the loop notice stopping. Winsock ignores the first argument of
        // select.
        if (select(0, &set, nullptr, nullptr, &pause) <= 0)
            continue;
        uint8_t bytes[2048];
        sockaddr_in from = {};
        int fromLength = sizeof from;
        int length = recvfrom(socket, reinterpret_cast<char*>(bytes), sizeof bytes, 0,
                              reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (length < 0)
            continue;
        // Queries are numbered from 1.
        ReceivedQuery query = readQuery(bytes, length, count + 1, from);
        {
            std::lock_guard<std::mutex> hold(lock);
            log.push_back(query);
        }
        ++count;
        for (const Datagram& reply : plan(query))
            sendDatagram(socket, reply, query.sender, query.senderPort);
    }
}

Datagram dnsReply(const ReceivedQuery& query, int rcode, const std::vector<TestRecord>& records)
{
    DnsMessage message;
    message.id = query.id;
    // Sets the response and recursion-available bits, copies the opcode and recursion-desired bits
    // from the query, and puts rcode in the low four bits. For example, query flags 0x0100 with
    // rcode 0 give 0x8180.
    message.flags = static_cast<uint16_t>(0x8000 | (query.flags & 0x7900) | 0x0080 | (rcode & 15));
    // The question is echoed only when the query had a name or a type.
    if (!query.name.empty() || query.type)
        message.addQuestion(query.type, query.name.c_str());
    for (const TestRecord& wanted : records) {
        DnsRecord* record = makeRecord(wanted);
        if (wanted.section == Section::answer)
            message.addAnswer(record);
        else if (wanted.section == Section::authority)
            message.addAuthority(record);
        else
            message.addAdditional(record);
    }
    Datagram bytes(512);
    int length = message.build(bytes.data(), static_cast<int>(bytes.size()));
    // A failed build yields an empty datagram.
    bytes.resize(length > 0 ? length : 0);
    return bytes;
}

Datagram withOtherId(Datagram reply)
{
    // XOR with a nonzero value always changes the first id byte, so the id differs. Datagrams
    // under 2 bytes are returned unchanged.
    if (reply.size() >= 2)
        reply[0] ^= 0x5A;
    return reply;
}

std::vector<Datagram> silent(const ReceivedQuery&)
{
    return {};
}

DnsTestServer::Plan always(std::function<Datagram(const ReceivedQuery&)> reply)
{
    return [reply](const ReceivedQuery& query) { return std::vector<Datagram>{reply(query)}; };
}
