// wineprobe [host [zone [name [server]]]]
// Prints what the system's network functions report, one fact per line as
// "Function key=value ...", so that tests can check the world that netns-run
// builds: name servers, best route, address tables, IPv6 addresses, the hosts
// file (gethostbyname of host) and DnsQuery_A (NS of zone, A of name, with the
// default servers and with the given server).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windns.h>

#include <cstdio>
#include <vector>

namespace {

std::vector<unsigned char> buffer;

const char* ipv4Text(DWORD address)
{
    static char text[16];
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

// Adapter and DNS-server lists are chained IP_ADDR_STRINGs.
void printAddressList(const char* key, const IP_ADDR_STRING* list)
{
    for (; list; list = list->Next)
        std::printf(" %s=%s", key, list->IpAddress.String);
}

// The IP Helper entry points that the library loads by name.
void probeIpHelperExports()
{
    HMODULE iphlpapi = LoadLibraryA("IPHLPAPI.DLL");
    std::printf("IPHLPAPI loaded=%d", iphlpapi != nullptr);
    for (const char* name : {"GetNetworkParams", "GetIpAddrTable", "GetBestInterface", "GetBestRoute",
                             "SetIfEntry", "GetIfEntry", "GetNumberOfInterfaces", "GetIfTable",
                             "AddIPAddress", "GetAdaptersInfo", "GetPerAdapterInfo"}) {
        if (!iphlpapi || !GetProcAddress(iphlpapi, name))
            std::printf(" missing=%s", name);
    }
    std::printf("\n");
}

void probeNetworkParams()
{
    ULONG size = 0;
    DWORD status = GetNetworkParams(nullptr, &size);
    buffer.assign(size ? size : 1, 0);
    if (status == ERROR_BUFFER_OVERFLOW || status == NO_ERROR)
        status = GetNetworkParams(reinterpret_cast<FIXED_INFO*>(buffer.data()), &size);
    std::printf("GetNetworkParams status=%lu", status);
    if (status == NO_ERROR) {
        const FIXED_INFO* info = reinterpret_cast<const FIXED_INFO*>(buffer.data());
        std::printf(" host=%s domain=%s", info->HostName, info->DomainName);
        printAddressList("dns", &info->DnsServerList);
    }
    std::printf("\n");
}

void probePerAdapterInfo(DWORD index)
{
    ULONG size = 0;
    DWORD status = GetPerAdapterInfo(index, nullptr, &size);
    std::vector<unsigned char> perAdapter(size ? size : 1);
    if (status == ERROR_BUFFER_OVERFLOW)
        status = GetPerAdapterInfo(index, reinterpret_cast<IP_PER_ADAPTER_INFO*>(perAdapter.data()),
                                   &size);
    std::printf("GetPerAdapterInfo index=%lu status=%lu", index, status);
    if (status == NO_ERROR)
        printAddressList("dns",
                         &reinterpret_cast<const IP_PER_ADAPTER_INFO*>(perAdapter.data())->DnsServerList);
    std::printf("\n");
}

void probeAdaptersInfo()
{
    ULONG size = 0;
    DWORD status = GetAdaptersInfo(nullptr, &size);
    buffer.assign(size ? size : 1, 0);
    if (status == ERROR_BUFFER_OVERFLOW)
        status = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    std::printf("GetAdaptersInfo status=%lu\n", status);
    if (status != NO_ERROR)
        return;
    std::vector<DWORD> indexes;
    for (auto* a = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data()); a; a = a->Next) {
        std::printf("GetAdaptersInfo.adapter index=%lu type=%u name=%s desc=%s", a->Index, a->Type,
                    a->AdapterName, a->Description);
        for (const IP_ADDR_STRING* ip = &a->IpAddressList; ip; ip = ip->Next)
            std::printf(" ip=%s/%s", ip->IpAddress.String, ip->IpMask.String);
        printAddressList("gateway", &a->GatewayList);
        std::printf(" dhcp=%u\n", a->DhcpEnabled);
        indexes.push_back(a->Index);
    }
    for (DWORD index : indexes)
        probePerAdapterInfo(index);
}

void probeBestRoute()
{
    MIB_IPFORWARDROW route{};
    DWORD status = GetBestRoute(0, 0, &route);
    std::printf("GetBestRoute dest=0.0.0.0 status=%lu", status);
    if (status == NO_ERROR) {
        std::printf(" route=%s", ipv4Text(route.dwForwardDest));
        std::printf(" mask=%s", ipv4Text(route.dwForwardMask));
        std::printf(" nexthop=%s if=%lu type=%lu proto=%lu metric=%lu", ipv4Text(route.dwForwardNextHop),
                    route.dwForwardIfIndex, route.dwForwardType, route.dwForwardProto,
                    route.dwForwardMetric1);
    }
    std::printf("\n");
}

void probeIpAddrTable()
{
    ULONG size = 0;
    DWORD status = GetIpAddrTable(nullptr, &size, TRUE);
    buffer.assign(size ? size : 1, 0);
    if (status == ERROR_INSUFFICIENT_BUFFER)
        status = GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data()), &size, TRUE);
    std::printf("GetIpAddrTable status=%lu\n", status);
    if (status != NO_ERROR)
        return;
    const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPADDRROW& row = table->table[i];
        std::printf("GetIpAddrTable.row index=%lu addr=%s", row.dwIndex, ipv4Text(row.dwAddr));
        std::printf(" mask=%s\n", ipv4Text(row.dwMask));
    }
}

void probeAdaptersAddresses(ULONG flags)
{
    ULONG size = 0;
    DWORD status = GetAdaptersAddresses(AF_INET6, flags, nullptr, nullptr, &size);
    buffer.assign(size ? size : 1, 0);
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    if (status == ERROR_BUFFER_OVERFLOW)
        status = GetAdaptersAddresses(AF_INET6, flags, nullptr, first, &size);
    std::printf("GetAdaptersAddresses family=AF_INET6 flags=%#lx status=%lu\n", flags, status);
    if (status != NO_ERROR)
        return;
    for (const IP_ADAPTER_ADDRESSES* a = first; a; a = a->Next) {
        std::printf("GetAdaptersAddresses.adapter if=%lu ipv6if=%lu type=%lu oper=%d name=%s\n",
                    a->IfIndex, a->Ipv6IfIndex, a->IfType, a->OperStatus, a->AdapterName);
        for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next) {
            const auto* sa = reinterpret_cast<const sockaddr_in6*>(u->Address.lpSockaddr);
            char text[INET6_ADDRSTRLEN] = "?";
            if (sa->sin6_family == AF_INET6)
                inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof text);
            std::printf("GetAdaptersAddresses.unicast if=%lu addr=%s prefixlen=%u prefix_origin=%d "
                        "suffix_origin=%d dad=%d scope_id=%#lx valid=%lu preferred=%lu\n",
                        a->IfIndex, text, u->OnLinkPrefixLength, u->PrefixOrigin, u->SuffixOrigin,
                        u->DadState, sa->sin6_scope_id, u->ValidLifetime, u->PreferredLifetime);
        }
    }
}

void probeHostByName(const char* host)
{
    WSADATA data;
    int started = WSAStartup(MAKEWORD(1, 1), &data);
    const hostent* entry = started == 0 ? gethostbyname(host) : nullptr;
    std::printf("gethostbyname name=%s status=%d", host, entry ? 0 : WSAGetLastError());
    for (int i = 0; entry && entry->h_addr_list[i]; ++i)
        std::printf(" addr=%s", ipv4Text(*reinterpret_cast<const DWORD*>(entry->h_addr_list[i])));
    std::printf("\n");
    if (started == 0)
        WSACleanup();
}

using DnsQueryFn = DNS_STATUS(WINAPI*)(PCSTR, WORD, DWORD, PVOID, PDNS_RECORD*, PVOID*);
using DnsFreeFn = VOID(WINAPI*)(PDNS_RECORD, DNS_FREE_TYPE);

void printRecord(const DNS_RECORDA* r)
{
    std::printf("DnsQuery_A.record name=%s type=%u section=%lu", r->pName, r->wType,
                static_cast<unsigned long>(r->Flags.S.Section));
    if (r->wType == DNS_TYPE_A)
        std::printf(" addr=%s", ipv4Text(r->Data.A.IpAddress));
    else if (r->wType == DNS_TYPE_NS || r->wType == DNS_TYPE_CNAME || r->wType == DNS_TYPE_PTR)
        std::printf(" target=%s", r->Data.PTR.pNameHost);
    std::printf("\n");
}

// The server argument, when given, goes to DnsQuery_A as an IP4_ARRAY.
void probeDnsQuery(DnsQueryFn query, DnsFreeFn release, const char* name, WORD type,
                   const char* server)
{
    IP4_ARRAY servers{};
    servers.AddrCount = 1;
    servers.AddrArray[0] = server ? inet_addr(server) : 0;
    PDNS_RECORD records = nullptr;
    DNS_STATUS status = query(name, type, DNS_QUERY_STANDARD, server ? &servers : nullptr, &records,
                              nullptr);
    std::printf("DnsQuery_A name=%s type=%u server=%s status=%ld\n", name, type,
                server ? server : "default", status);
    for (const DNS_RECORDA* r = reinterpret_cast<DNS_RECORDA*>(records); r; r = r->pNext)
        printRecord(r);
    if (records)
        release(records, DnsFreeRecordList);
}

void probeDns(const char* zone, const char* name, const char* server)
{
    HMODULE dnsapi = LoadLibraryA("DNSAPI.DLL");
    auto query = reinterpret_cast<DnsQueryFn>(
        reinterpret_cast<void*>(dnsapi ? GetProcAddress(dnsapi, "DnsQuery_A") : nullptr));
    auto release = reinterpret_cast<DnsFreeFn>(
        reinterpret_cast<void*>(dnsapi ? GetProcAddress(dnsapi, "DnsRecordListFree") : nullptr));
    std::printf("DNSAPI loaded=%d DnsQuery_A=%d DnsRecordListFree=%d\n", dnsapi != nullptr,
                query != nullptr, release != nullptr);
    if (!query || !release)
        return;
    probeDnsQuery(query, release, zone, DNS_TYPE_NS, nullptr);
    probeDnsQuery(query, release, name, DNS_TYPE_A, nullptr);
    if (server) {
        probeDnsQuery(query, release, zone, DNS_TYPE_NS, server);
        probeDnsQuery(query, release, name, DNS_TYPE_A, server);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const char* host = argc > 1 ? argv[1] : "localhost";
    const char* zone = argc > 2 ? argv[2] : "example.test";
    const char* name = argc > 3 ? argv[3] : "ns1.example.test";
    const char* server = argc > 4 ? argv[4] : nullptr;
    probeIpHelperExports();
    probeNetworkParams();
    probeAdaptersInfo();
    probeBestRoute();
    probeIpAddrTable();
    probeAdaptersAddresses(GAA_FLAG_SKIP_MULTICAST);
    probeAdaptersAddresses(GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER);
    probeHostByName(host);
    probeDns(zone, name, server);
    std::fflush(stdout);
    return 0;
}
