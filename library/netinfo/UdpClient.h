#pragma once
// The older UDP client of the name servers: the resolver's exchange with
// its own cached server, its own discovery and a select wait, reporting a
// bool with the detail in udpQueryStatus. Addresses are IPv4 in network order.

#include <winsock2.h>

#include <atomic>
#include <cstdint>

#include "dns/DnsMessage.h"

enum UdpQueryStatus : int {
    udpAnswered = 0,       // the answer holds answer records
    udpNoServer = 1,       // no name server (result false)
    udpNoAnswer = 2,       // no answer (result false)
    udpEmptyAnswer = 3,    // an answer with the query's id but without answer records
    udpSendFailed = 5,     // a send failed; stays when an answer follows
    udpReceiveFailed = 6,  // a receive failed; stays when an answer follows
};

// The server that last completed udpQuery without a given server (0 at start).
extern std::atomic<uint32_t> udpLastServer;
// The status of the last udpQuery.
extern std::atomic<int> udpQueryStatus;

SOCKET udpSocketOpen(bool startup, uint32_t localAddress, int localPort);
void udpSocketClose(SOCKET socket, bool cleanup);

// True when an answer with the query's id arrived; the message then holds it.
bool udpQuery(SOCKET socket, DnsMessage* message, uint32_t server);

// The discovery, loading IP Helper when needed: at most room - 1 servers
// and a 0 entry. udpGetNameServer fills one address and no 0 entry.
bool udpGetNameServers(uint32_t* list, int room);
bool udpGetNameServer(uint32_t* list);
bool udpReadRegistryNameServers(const char* path, uint32_t* list, int room);
void udpSplitServerList(const char* text, uint32_t* list, int room, int* count);
