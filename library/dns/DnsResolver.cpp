/*
 * Chooses once, during static initialisation, between the system's DnsQuery_A and the library's
 * own UDP exchange, and offers both behind one query function and one free function. The system
 * road keeps DNSAPI loaded and forwards each call unchanged. The own road loads the IP Helper
 * entry points used for server discovery, runs dnsSend, and turns the reply's records into
 * DNS_RECORDA chains. dnsFreeRecords later releases those chains, using the same type switch that
 * filled them.
 */
#include "dns/DnsResolver.h"

#include "win/EntryPoint.h"
#include "dns/NameServerDiscovery.h"

namespace {

using SystemQuery = decltype(&::DnsQuery_A);
using SystemRecordListFree = VOID(WINAPI*)(PDNS_RECORD, DNS_FREE_TYPE);

SystemQuery systemQuery = nullptr;
SystemRecordListFree systemRecordListFree = nullptr;

// A library stays loaded for the life of the process once its entry points
// are taken; one that lacks any of them is freed at once.
bool loadSystemResolver()
{
    ModuleHandle module(LoadLibraryA("DNSAPI.DLL"));
    bool complete = takeEntryPoint(systemQuery, module.get(), "DnsQuery_A");
    // The second lookup runs even when the first failed, because &= does not short-circuit.
    // Resetting both pointers afterwards means a half-filled pair is never used.
    complete &= takeEntryPoint(systemRecordListFree, module.get(), "DnsRecordListFree");
    if (!complete) {
        systemQuery = nullptr;
        systemRecordListFree = nullptr;
        return false;
    }
    // Releasing the handle keeps the library loaded. On the failure path above, the handle still
    // owns the library and frees it on return.
    module.release();
    return true;
}

void loadDiscovery()
{
    ModuleHandle module(LoadLibraryA("IPHLPAPI.DLL"));
    NameServerEntryPoints& e = resolverIpHelper;
    bool complete = takeEntryPoint(e.getNetworkParams, module.get(), "GetNetworkParams");
    complete &= takeEntryPoint(e.getAdaptersInfo, module.get(), "GetAdaptersInfo");
    complete &= takeEntryPoint(e.getPerAdapterInfo, module.get(), "GetPerAdapterInfo");
    if (!complete) {
        // The whole set is cleared, so discovery sees a null getNetworkParams and the IP Helper
        // road finds no servers.
        e = {};
        return;
    }
    module.release();
}

bool convertible(uint32_t type)
{
    return type == DNS_TYPE_A || type == DNS_TYPE_NS || type == DNS_TYPE_CNAME || type == DNS_TYPE_PTR ||
           type == DNS_TYPE_MX;
}

// The names in a record's data, by type; NS, CNAME and PTR share one layout.
char** dataName(DNS_RECORDA& record)
{
    switch (record.wType) {
    case DNS_TYPE_NS:
    case DNS_TYPE_CNAME:
    case DNS_TYPE_PTR:
        return &record.Data.NS.pNameHost;
    case DNS_TYPE_MX:
        return &record.Data.MX.pNameExchange;
    default:
        return nullptr;
    }
}

DNS_RECORDA* systemStyleCopy(const DnsRecord& record)
{
    auto* copy = new DNS_RECORDA{};
    copy->pName = dupString(record.name);
    copy->wType = static_cast<WORD>(record.type);
    copy->dwTtl = record.ttl;
    // Only convertible types reach this point, so dataName is non-null for every type except A. MX
    // fills both the exchange name and a preference cut to 16 bits.
    if (record.type == DNS_TYPE_A)
        copy->Data.A.IpAddress = record.data.ipv4;
    else
        *dataName(*copy) = dupString(record.text);
    if (record.type == DNS_TYPE_MX)
        copy->Data.MX.wPreference = static_cast<WORD>(record.data.preference);
    return copy;
}

}  // namespace

// It is zero-initialised before the dynamic initialiser below runs. dnsInit can then fill it, and
// it stays all null when the system resolver is chosen.
NameServerEntryPoints resolverIpHelper = {};

bool dnsInit(bool forceOwnResolver)
{
    if (!forceOwnResolver && loadSystemResolver())
        return true;
    loadDiscovery();
    return false;
}

bool dnsSystemResolver = dnsInit(false);

DNS_RECORDA** convertRecords(const DnsRecord* records, DNS_RECORDA** tail)
{
    // Each convertible record gets a fresh copy whose pNext is null from value-initialisation, so
    // the chain is terminated after every step. For example, answers A, TXT, CNAME give two
    // copies, and the tail ends at the CNAME copy's pNext.
    for (; records; records = records->next) {
        if (!convertible(records->type))
            continue;
        *tail = systemStyleCopy(*records);
        tail = &(*tail)->pNext;
    }
    return tail;
}

DNS_STATUS dnsQuery(const char* name, WORD type, DWORD options, IP4_ARRAY* servers, DNS_RECORDA** records,
                    void** reserved)
{
    if (dnsSystemResolver)
        return systemQuery(name, type, options, servers, records, reserved);
    DnsMessage message;
    message.addQuestion(type, name);
    // Only the first listed server is used. A value of 0 lets dnsSend fall back to the cached or
    // discovered servers.
    uint32_t server = servers && servers->AddrCount > 0 ? servers->AddrArray[0] : 0;
    if (dnsSend(&message, server) != dnsAnswered)
        return 2;
    if (records) {
        *records = nullptr;
        DNS_RECORDA** tail = convertRecords(message.answers.first, records);
        tail = convertRecords(message.authority.first, tail);
        convertRecords(message.additional.first, tail);
    }
    // The RCODE is returned even when records were produced, so the caller frees the list whatever
    // the status.
    return message.rcode();
}

void dnsFreeRecords(DNS_RECORDA* records, DNS_FREE_TYPE freeType)
{
    if (dnsSystemResolver) {
        systemRecordListFree(records, freeType);
        return;
    }
    // freeType is ignored here. Each record's owner name, its data name (chosen by the same
    // dataName switch) and the record itself are freed.
    while (records) {
        DNS_RECORDA* next = records->pNext;
        delete[] records->pName;
        if (char** name = dataName(*records))
            delete[] *name;
        delete records;
        records = next;
    }
}
