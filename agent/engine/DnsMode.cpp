// The private DNS update: messages of operation code 10 to the zone's name
// server, carrying the addresses with digests of the password.

#include "engine/DdnsUpdater.h"
#include "engine/EngineShared.h"
#include "digest/Md5.h"
#include "dns/DnsMessage.h"
#include "dns/DnsResolver.h"
#include "sockets/AbSocket.h"

#include <winsock2.h>
#include <windns.h>

#include <cstring>

namespace {

const unsigned opcodePrivate = 10;
const int dnsPort = 53;
const int rememberedServerBudget = 6;
const int serverListBudget = 20;
const int maxNameServers = 9;
const int attemptSeconds = 2;

// The DNS mode's texts for the log and the error text.
const char updatingViaDns[] = "Atualizando IP atual via DNS";
const char checkingViaDns[] = "Verificando IP atual via DNS";
const char askingNameServers[] = "Perguntando NS de %s";
const char noNameServer[] = "Name server de %s não encontrado";
const char exchangeStatus[] = "DDNS server retornou status %d";

DnsRecord* addressRecord(const RefString& hostName, uint32_t type, const void* address, int size,
                         const char* digest)
{
    DnsRecord* record = new DnsRecord;
    record->type = type;
    record->ttl = 0;
    memset(&record->data, 0, sizeof record->data);
    memcpy(&record->data, address, size);
    record->setName(hostName.c_str());
    record->setText(digest);
    return record;
}

bool sameName(const char* a, const char* b)
{
    return a && b && _stricmp(a, b) == 0;
}

// The address of a name server: from the first A record of the answer that
// names it, else from the system's host name lookup.
uint32_t nameServerAddress(const DNS_RECORDA* records, const char* target)
{
    for (const DNS_RECORDA* r = records; r; r = r->pNext) {
        if (r->wType == DNS_TYPE_A && sameName(r->pName, target))
            return r->Data.A.IpAddress;
    }
    hostent* host = gethostbyname(target);
    if (!host || host->h_addrtype != AF_INET || host->h_length != 4 || !host->h_addr_list[0])
        return 0;
    uint32_t address;
    memcpy(&address, host->h_addr_list[0], 4);
    return address;
}

// The zone's name servers, at most nine, into a list ended by 0; returns
// their number.
int findNameServers(const RefString& zone, uint32_t* servers)
{
    int count = 0;
    DnsQueryRecords records;
    if (dnsQuery(zone.c_str(), DNS_TYPE_NS, 0, nullptr, records.out(), nullptr) == 0) {
        for (const DNS_RECORDA* r = records.get(); r && count < maxNameServers; r = r->pNext) {
            if (r->wType != DNS_TYPE_NS || !sameName(r->pName, zone.c_str()) || !r->Data.NS.pNameHost)
                continue;
            uint32_t address = nameServerAddress(records.get(), r->Data.NS.pNameHost);
            if (address)
                servers[count++] = address;
        }
    }
    servers[count] = 0;
    return count;
}

// The exchange in its 2-second attempts, each made only while the engine is
// not being stopped: an engine that was stopped or deleted sends no more
// messages with its password. No answer gives the first failure noted.
int exchangeWhileRunning(EngineShared& shared, DnsMessage& message, const uint32_t* servers, uint32_t* answeredBy,
                         int budget, SOCKET socket)
{
    int status = dnsNoAnswer;
    for (int spent = 0; spent < budget && !shared.stopRequested(); spent += attemptSeconds) {
        int result = dnsExchange(&message, servers, answeredBy, attemptSeconds, dnsPort, socket);
        if (result == dnsAnswered)
            return result;
        if (status == dnsNoAnswer)
            status = result;
    }
    return status;
}

// One exchange over a socket that the observer lends, or one of the
// exchange's own, kept for all its attempts so that a late answer to one
// still counts.
int exchangeVia(EngineShared& shared, DnsMessage& message, const uint32_t* servers, uint32_t* answeredBy,
                int budget, uint32_t offered)
{
    AbSocket* lent = nullptr;
    void* cookie = nullptr;
    if (shared.acquireConnection(IPPROTO_UDP, dnsPort, offered, &lent, &cookie)) {
        int status = exchangeWhileRunning(shared, message, servers, answeredBy, budget, lent->handle());
        shared.releaseConnection(lent, cookie);
        return status;
    }
    UdpSocketHandle own(openUdpSocket(true));
    if (!own)
        return dnsNoSocket;
    return exchangeWhileRunning(shared, message, servers, answeredBy, budget, own.get());
}

const int noNameServerFound = -1;

// The exchange with the zone's name servers, found anew: its status, or
// noNameServerFound, which is reported already.
int exchangeWithZone(EngineShared& shared, const RefString& hostName, DnsMessage& message, UpdateModeState& state)
{
    int dot = hostName.find(".");
    RefString zone = dot ? hostName.mid(dot + 1) : hostName;
    RefString text;
    text.format(askingNameServers, zone.c_str());
    shared.log(text);
    uint32_t servers[maxNameServers + 1];
    if (findNameServers(zone, servers) == 0) {
        text.format(noNameServer, zone.c_str());
        shared.error(text);
        return noNameServerFound;
    }
    return exchangeVia(shared, message, servers, &state.nameServer, serverListBudget, state.nameServer);
}

}  // namespace

bool DdnsUpdater::updateDns(const RefString& hostName, const RefString& password, uint32_t ipv4,
                            const uint8_t* ipv6, UpdateModeState& state)
{
    char digest[33];
    char digest6[33];
    makeAuthHash(digest, password.c_str(), ipv4);
    makeAddressHash(digest6, password.c_str(), ipv6);
    DnsMessage message;
    message.setOpcode(opcodePrivate);
    message.addAnswer(addressRecord(hostName, DNS_TYPE_ADDRESS_AUTH, &ipv4, 4, digest));
    message.addAnswer(addressRecord(hostName, DNS_TYPE_ADDRESS6_AUTH, ipv6, 16, digest6));
    shared->log(updatingViaDns);
    if (!exchangeWithNameServer(hostName, message, state))
        return false;
    switch (message.rcode()) {
    case 0:  // NOERROR
    case 6:  // YXDOMAIN
        return true;
    case 3:  // NXDOMAIN
    case 5:  // REFUSED
        shared->rejectCredentials();
        return false;
    default:
        return false;
    }
}

bool DdnsUpdater::checkIpDns(const RefString& hostName, uint32_t* address, UpdateModeState& state)
{
    DnsMessage message;
    message.setOpcode(opcodePrivate);
    message.addQuestion(DNS_TYPE_A, hostName.c_str());
    shared->log(checkingViaDns);
    if (!exchangeWithNameServer(hostName, message, state))
        return false;
    // Only an address record carries the address; anything else in its
    // place is no answer.
    const DnsRecord* answer = message.answers.first;
    if (message.rcode() != 0 || !answer || answer->type != DNS_TYPE_A)
        return false;
    *address = answer->data.ipv4;
    return true;
}

bool DdnsUpdater::exchangeWithNameServer(const RefString& hostName, DnsMessage& message, UpdateModeState& state)
{
    int status = dnsNoAnswer;
    if (state.nameServer) {
        uint32_t remembered[2] = {state.nameServer, 0};
        status = exchangeVia(*shared, message, remembered, nullptr, rememberedServerBudget, state.nameServer);
    }
    // A stopped engine asks no name server, and reports nothing more.
    if (status != dnsAnswered && !shared->stopRequested())
        status = exchangeWithZone(*shared, hostName, message, state);
    if (status == noNameServerFound || (status != dnsAnswered && shared->stopRequested()))
        return false;
    RefString text;
    text.format(exchangeStatus, status);
    if (status == dnsAnswered)
        shared->log(text);
    else
        shared->error(text);
    return status == dnsAnswered;
}
