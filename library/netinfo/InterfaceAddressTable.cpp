/*
 * Lists the host's unicast IPv6 addresses into a growable, malloc-backed array of InterfaceAddress
 * entries, and maps an IPv4 address to its interface index; both read IP Helper tables through
 * readSystemTable. getLocalIpv6Addresses walks each adapter's unicast list, and appendAddress
 * copies one entry per IPv6 address through append, which grows the array with reserve.
 * printAddressTable then prints each entry, turning its origins and DAD state into names.
 */
#include "netinfo/InterfaceAddressTable.h"

#include "dns/SystemTable.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

InterfaceAddressTable::~InterfaceAddressTable()
{
    std::free(entries);
}

// Sets capacity to exactly n, growing or shrinking. A failed realloc leaves entries and capacity
// as they were and returns false. For n == 0 a null result is accepted. Shrinking below count
// drops the entries past n.
bool InterfaceAddressTable::reserve(int n)
{
    if (n < 0)
        return false;
    void* grown = std::realloc(entries, static_cast<size_t>(n) * sizeof(InterfaceAddress));
    if (!grown && n > 0)
        return false;
    entries = static_cast<InterfaceAddress*>(grown);
    capacity = n;
    if (count > n)
        count = n;
    return true;
}

InterfaceAddress* InterfaceAddressTable::append()
{
    // Grows by growth entries only when the array is full, and returns null, with the table
    // unchanged, when it cannot. The new entry is zeroed, so any field the caller leaves unset
    // reads as 0.
    if (count == capacity && !reserve(capacity + growth))
        return nullptr;
    InterfaceAddress* entry = &entries[count++];
    std::memset(entry, 0, sizeof *entry);
    return entry;
}

unsigned getInterfaceIndex(uint32_t address)
{
    std::vector<uint64_t> buffer;
    // TRUE asks GetIpAddrTable for a sorted table, and ERROR_INSUFFICIENT_BUFFER is its answer to
    // a short buffer.
    DWORD result = readSystemTable(buffer, ERROR_INSUFFICIENT_BUFFER, [](void* table, ULONG* size) {
        return GetIpAddrTable(static_cast<MIB_IPADDRTABLE*>(table), size, TRUE);
    });
    if (result != NO_ERROR)
        return 0;
    const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data());
    // The address is compared with dwAddr exactly as the table stores it. The same 0 is returned
    // for a failed call and for no matching row.
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        if (table->table[i].dwAddr == address)
            return table->table[i].dwIndex;
    }
    return 0;
}

namespace {

void appendAddress(InterfaceAddressTable& table, unsigned ifIndex, const IP_ADAPTER_UNICAST_ADDRESS& unicast,
                   bool& appended)
{
    const auto* socketAddress = reinterpret_cast<const sockaddr_in6*>(unicast.Address.lpSockaddr);
    // Only entries whose sockaddr is at least as long as a sockaddr_in6 and whose family is
    // AF_INET6 are read.
    if (!socketAddress || unicast.Address.iSockaddrLength < static_cast<INT>(sizeof *socketAddress) ||
        socketAddress->sin6_family != AF_INET6)
        return;
    InterfaceAddress* entry = table.append();
    // A failed grow drops this address without error. appended is set only when an entry was
    // actually written.
    if (!entry)
        return;
    entry->ifIndex = ifIndex;
    entry->prefixOrigin = static_cast<uint8_t>(unicast.PrefixOrigin);
    entry->suffixOrigin = static_cast<uint8_t>(unicast.SuffixOrigin);
    entry->prefixLength = unicast.OnLinkPrefixLength;
    // DadState keeps only its low four bits, and scopeLevel takes the top four bits of
    // sin6_scope_id.
    entry->dadState = static_cast<signed char>(unicast.DadState & 15);
    entry->scopeLevel = static_cast<unsigned char>(socketAddress->sin6_scope_id >> 28);
    std::memcpy(entry->address, &socketAddress->sin6_addr, 16);
    appended = true;
}

}  // namespace

bool getLocalIpv6Addresses(unsigned ifIndex, InterfaceAddressTable& table)
{
    // The DNS servers are not wanted; Wine fails the whole call when it has
    // no IPv6 name server to report.
    const ULONG flags = GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    std::vector<uint64_t> buffer;
    DWORD result = readSystemTable(buffer, ERROR_BUFFER_OVERFLOW, [flags](void* adapters, ULONG* size) {
        return GetAdaptersAddresses(AF_INET6, flags, nullptr, static_cast<IP_ADAPTER_ADDRESSES*>(adapters), size);
    });
    // The empty-buffer test covers a first call that succeeded without any table being written.
    if (result != NO_ERROR || buffer.empty())
        return false;
    bool appended = false;
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
         adapter = adapter->Next) {
        // ifIndex 0 selects every adapter; otherwise only the adapter with that IfIndex is read.
        // Entries are added after any already in the table.
        if (ifIndex != 0 && ifIndex != adapter->IfIndex)
            continue;
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast;
             unicast = unicast->Next)
            appendAddress(table, adapter->IfIndex, *unicast, appended);
    }
    // True only when this call added at least one entry.
    return appended;
}

namespace {

const char* prefixOriginName(unsigned origin)
{
    // Values 1 to 4 index the names in order, so 3 gives "Dhcp"; 16 gives "Unchanged" and any
    // other value "UNKNOWN".
    static const char* const names[] = {"Manual", "Well_known", "Dhcp", "Rt_Advert"};
    if (origin >= 1 && origin <= 4)
        return names[origin - 1];
    return origin == 16 ? "Unchanged" : "UNKNOWN";
}

const char* suffixOriginName(unsigned origin)
{
    static const char* const names[] = {"Manual", "Well_Known", "Dhcp", "LinkLayer", "Random"};
    if (origin >= 1 && origin <= 5)
        return names[origin - 1];
    return origin == 16 ? "Unchanged" : "UNKNOWN";
}

const char* dadStateName(int state)
{
    // dadState holds 0 to 15 after masking, so 5 to 15 print the fallback text.
    static const char* const names[] = {"Invalid", "Tentative", "Duplicate", "Deprecated", "Preferred"};
    if (state >= 0 && state <= 4)
        return names[state];
    return "UNKOWN";
}

}  // namespace

void printAddressTable(const InterfaceAddressTable& table)
{
    for (int i = 0; i < table.count; ++i) {
        const InterfaceAddress& entry = table.at(i);
        char text[50] = "?";
        inet_ntop(AF_INET6, entry.address, text, sizeof text);
        std::printf("%u %s/%u prefix %s suffix %s %s\n", entry.ifIndex, text, entry.prefixLength,
                    prefixOriginName(entry.prefixOrigin), suffixOriginName(entry.suffixOrigin),
                    dadStateName(entry.dadState));
    }
}
