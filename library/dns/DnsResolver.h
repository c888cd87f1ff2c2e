#pragma once
// The library's DNS resolver. Queries go through the system's DnsQuery_A when
// the system has it, else through the library's own exchange of DnsMessage
// datagrams with the name servers over UDP; the choice is made once, before
// main. The same exchange, with an explicit server list and a time budget,
// carries the agent's own DNS messages. Addresses are IPv4 in network order;
// server lists end with a 0 entry.

#include <winsock2.h>
#include <windows.h>
#include <windns.h>

#include <atomic>
#include <cstdint>

#include "dns/DnsMessage.h"
#include "win/Handles.h"

// Results of the exchanges.
enum DnsExchangeResult : int {
    dnsAnswered = 0,       // a reply with the query's id completed the exchange
    dnsNoServer = 1,       // none given or cached, and the discovery found none
    dnsNoAnswer = 2,       // no answer within the attempts
    dnsSendFailed = 5,     // a send did not take the whole datagram
    dnsReceiveFailed = 6,  // a receive failed
    dnsNoSocket = 7,       // no UDP socket can be opened
};

// True when the system's DnsQuery_A and DnsRecordListFree are in use; set
// from dnsInit(false) by a static initialiser.
extern bool dnsSystemResolver;

// The name server that last completed an exchange for which no server was
// given; 0 until then. Shared by every thread: one 32-bit value, no lock.
extern std::atomic<uint32_t> lastDnsServer;

// Chooses the road: true for the system's query function, which is not
// looked for when the own resolver is forced.
bool dnsInit(bool forceOwnResolver);

// DnsQuery_A's arguments and meaning. On the own road the options are not
// used, only the first of the servers is asked (none: the cached or the
// discovered ones), and any failure of the exchange gives 2 with the output
// untouched; otherwise the reply's RCODE with its records of types A, NS,
// CNAME, PTR and MX in the system's record layout.
DNS_STATUS dnsQuery(const char* name, WORD type, DWORD options, IP4_ARRAY* servers, DNS_RECORDA** records,
                    void** reserved);

// Frees a list from dnsQuery.
void dnsFreeRecords(DNS_RECORDA* records, DNS_FREE_TYPE freeType);

namespace handle_detail {
inline void freeRecordList(DNS_RECORDA* records) { dnsFreeRecords(records, DnsFreeRecordList); }
}  // namespace handle_detail

// Owns the list that dnsQuery gives through out(), whatever the status that
// came with it: a reply with an error code may still carry records.
using DnsQueryRecords =
    UniqueHandle<HandleTraits<DNS_RECORDA*, nullHandle<DNS_RECORDA*>, handle_detail::freeRecordList>>;

// Appends system-style copies of the records of types A, NS, CNAME, PTR and
// MX at the tail (the last record's next field); returns the new tail.
DNS_RECORDA** convertRecords(const DnsRecord* records, DNS_RECORDA** tail);

// The exchange of the message with name servers on port 53 over a socket of
// its own; server 0: the cached server, else the discovered ones.
int dnsSend(DnsMessage* message, uint32_t server);
int dnsSendToServers(SOCKET socket, DnsMessage* message, uint32_t server);

// The exchange with a zero-ended server list (null: the discovered ones) on
// the given port, for as many 2-second attempts as the budget in seconds
// holds (at most 10), over the caller's socket or, for INVALID_SOCKET, one
// of its own. The server that answered goes to answeredBy when given.
int dnsExchange(DnsMessage* message, const uint32_t* servers, uint32_t* answeredBy, int budgetSeconds, int port,
                SOCKET socket);

// A datagram socket bound to any address, not inherited by child processes,
// with the counted socket start-up when asked; INVALID_SOCKET on failure.
SOCKET openUdpSocket(bool startup);
void closeUdpSocket(SOCKET socket, bool cleanup);

namespace handle_detail {
inline void closeCountedUdpSocket(SOCKET socket) { closeUdpSocket(socket, true); }
}  // namespace handle_detail

// A socket from openUdpSocket(true), closed with the socket clean-up.
using UdpSocketHandle =
    UniqueHandle<HandleTraits<SOCKET, handle_detail::invalidSocket, handle_detail::closeCountedUdpSocket>>;

// The machine's name servers, at most room - 1 of them and a 0 entry: from
// the registry on Windows 95 and NT 4, else from IP Helper (only while the
// own resolver is in use). True when at least one was found.
bool getNameServers(uint32_t* list, int room);

// The registry road: "NameServer" of the key's "\Transient" subkey, then
// "NameServer" and "DhcpNameServer" of the key (under HKEY_LOCAL_MACHINE).
bool readRegistryNameServers(const char* path, uint32_t* list, int room);

// Appends the blank-separated addresses of the text at list[*count] while
// *count < room; no 0 entry is written.
void splitServerList(const char* text, uint32_t* list, int room, int* count);
