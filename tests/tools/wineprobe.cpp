// wineprobe [host [zone [name [server]]]]
// Prints what the system's network functions report, one fact per line as
// "Function key=value ...", so that tests can check the world that netns-run
// builds: name servers, best route, address tables, IPv6 addresses, the hosts
// file (gethostbyname of host), the program's own sockets towards the provider
// at server (127.0.0.1 by default) and DnsQuery_A (NS of zone, A of name, with
// the default servers and with the given server).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windns.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Sized and filled anew by each probe that asks for a size first, so what it holds is valid only
// until the next such probe.
std::vector<unsigned char> buffer;

const char* ipv4Text(DWORD address)
{
    // One static text, overwritten by each call, so each printf takes at most one result; this is
    // why the route and table rows are printed in several calls.
    static char text[16];
    // The bytes are printed in memory order, which is network order for the addresses these
    // functions return.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

// Adapter and DNS-server lists are chained IP_ADDR_STRINGs.
void printAddressList(const char* key, const IP_ADDR_STRING* list)
{
    // Each link of the chain prints with the same key, e.g. " dns=first dns=second".
    for (; list; list = list->Next)
        std::printf(" %s=%s", key, list->IpAddress.String);
}

// The IP Helper entry points that the library loads by name.
void probeIpHelperExports()
{
    // Loads the DLL by name and prints missing= for each export it lacks, so a DLL that fails to
    // load lists them all. The DLL is never freed.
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
    // The first call, with no buffer, only reports the size needed.
    DWORD status = GetNetworkParams(nullptr, &size);
    // At least one byte, so data() points at storage even when the reported size is 0.
    buffer.assign(size ? size : 1, 0);
    // A first call that already succeeded is repeated too, this time with the buffer.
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
    // Its own vector, not the shared buffer, sized the same two-call way.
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
    // Indexes are gathered first, so every adapter line comes before the per-adapter lines.
    std::vector<DWORD> indexes;
    for (auto* a = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data()); a; a = a->Next) {
        std::printf("GetAdaptersInfo.adapter index=%lu type=%u name=%s desc=%s", a->Index, a->Type,
                    a->AdapterName, a->Description);
        // IpAddressList is the first link itself, not a pointer, so each adapter prints at least
        // one ip= pair.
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
    // Destination 0 with any source: the route the system picks for the default destination.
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
    // This function reports a short buffer as ERROR_INSUFFICIENT_BUFFER, unlike the others here.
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
    // Only IPv6 addresses. main calls this twice, with and without skipping DNS servers, so the
    // two answers can be compared.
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
            // Only an IPv6 address is converted; any other family prints "?".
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
    const hostent* entry = gethostbyname(host);
    // Status 0 on success, else the Winsock error.
    std::printf("gethostbyname name=%s status=%d", host, entry ? 0 : WSAGetLastError());
    for (int i = 0; entry && entry->h_addr_list[i]; ++i)
        std::printf(" addr=%s", ipv4Text(*reinterpret_cast<const DWORD*>(entry->h_addr_list[i])));
    std::printf("\n");
}

sockaddr_in endpoint(const char* address, u_short port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // inet_addr gives network order and htons puts the port in network order, as sockaddr_in
    // needs.
    to.sin_addr.s_addr = inet_addr(address);
    return to;
}

// The wineserver makes the sockets, so these show whether it is the namespace's:
// the source address towards the default route, a datagram exchange with the
// provider's DNS server and a connection to its HTTP server.
void probeSourceAddress(const char* destination)
{
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = endpoint(destination, 53);
    sockaddr_in local{};
    int size = sizeof local;
    // Connecting a datagram socket only chooses the route; nothing is sent.
    bool known = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                 getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) == 0;
    // On failure local stays zeroed and prints as zeros.
    std::printf("Winsock.source dest=%s status=%d", destination, known ? 0 : WSAGetLastError());
    std::printf(" local=%s\n", ipv4Text(local.sin_addr.s_addr));
    closesocket(s);
}

// One NS question for the zone, written here, over a datagram socket.
void probeUdpQuery(const char* server, const char* zone)
{
    // The first two bytes are the message id that the reply is checked against (id_ok). The rest
    // of the 12-byte header is fixed.
    unsigned char message[512] = {0x4E, 0x50, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    size_t length = 12;
    // Each dot-separated label goes out as a length byte and then its bytes: "example.test"
    // becomes 7 "example" 4 "test".
    for (const char* label = zone; *label && length < 300;) {
        size_t size = std::strcspn(label, ".");
        message[length++] = static_cast<unsigned char>(size);
        std::memcpy(message + length, label, size);
        length += size;
        // Steps over the dot, so a trailing dot ends the loop on the terminator.
        label += size + (label[size] == '.');
    }
    // Written after the last label to close the question.
    const unsigned char tail[] = {0, 0, 2, 0, 1};
    std::memcpy(message + length, tail, sizeof tail);
    length += sizeof tail;

    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = endpoint(server, 53);
    // A 3-second receive time-out, so a silent server ends the probe instead of blocking it.
    DWORD timeout = 3000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    int sent = sendto(s, reinterpret_cast<const char*>(message), static_cast<int>(length), 0,
                      reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Receives only when the whole message went out. The reply overwrites message.
    int received = sent == static_cast<int>(length)
                       ? recv(s, reinterpret_cast<char*>(message), sizeof message, 0) : -1;
    // A reply shorter than the 12-byte header counts as a failure and prints the socket error.
    std::printf("Winsock.udp server=%s:53 status=%d", server, received >= 12 ? 0 : WSAGetLastError());
    if (received >= 12)
        std::printf(" id_ok=%d rcode=%d answers=%d", message[0] == 0x4E && message[1] == 0x50,
                    message[3] & 15, message[6] << 8 | message[7]);
    std::printf("\n");
    closesocket(s);
}

// GET of the check page over a TCP connection; prints the status and the address.
void probeCheckPage(const char* server, const char* zone)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = endpoint(server, 80);
    DWORD timeout = 3000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    char reply[4096] = {};
    int length = 0;
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        char request[400];
        // %.300s caps the zone so the request fits in its 400 bytes.
        int size = std::snprintf(request, sizeof request,
                                 "GET / HTTP/1.0\r\nHost: checkip.%.300s\r\nConnection: close\r\n\r\n", zone);
        send(s, request, size, 0);
        // Reads until close, error, time-out or a full buffer, always keeping one zero byte so
        // strstr sees a string.
        for (int got; length < static_cast<int>(sizeof reply) - 1 &&
                      (got = recv(s, reply + length, sizeof reply - 1 - length, 0)) > 0;)
            length += got;
    }
    const char* marker = std::strstr(reply, "IP Address: ");
    char address[16] = "none";
    if (marker)
        std::sscanf(marker + 12, "%15[0-9.]", address);
    // A reply like "HTTP/1.0 200 OK" has its status code at offset 9. Replies of 12 bytes or fewer
    // print 000.
    std::printf("Winsock.tcp server=%s:80 status=%d http=%.3s ip=%s\n", server,
                length > 0 ? 0 : WSAGetLastError(), length > 12 ? reply + 9 : "000", address);
    closesocket(s);
}

using DnsQueryFn = DNS_STATUS(WINAPI*)(PCSTR, WORD, DWORD, PVOID, PDNS_RECORD*, PVOID*);
using DnsFreeFn = VOID(WINAPI*)(PDNS_RECORD, DNS_FREE_TYPE);

void printRecord(const DNS_RECORDA* r)
{
    // Section comes from the record's flags.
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
    // A one-address list, passed only when a server was given.
    IP4_ARRAY servers{};
    servers.AddrCount = 1;
    servers.AddrArray[0] = server ? inet_addr(server) : 0;
    PDNS_RECORD records = nullptr;
    // A null server list makes the query use the default servers.
    DNS_STATUS status = query(name, type, DNS_QUERY_STANDARD, server ? &servers : nullptr, &records,
                              nullptr);
    std::printf("DnsQuery_A name=%s type=%u server=%s status=%ld\n", name, type,
                server ? server : "default", status);
    for (const DNS_RECORDA* r = reinterpret_cast<DNS_RECORDA*>(records); r; r = r->pNext)
        printRecord(r);
    // Released only when records came back.
    if (records)
        release(records, DnsFreeRecordList);
}

void probeDns(const char* zone, const char* name, const char* server)
{
    // Loaded at run time; a missing DLL or export prints 0 and skips every query.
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
    // The given server is asked the same two questions, so its answers can be compared with the
    // defaults.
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
    // The socket probes talk to the given server, or to loopback when none was given.
    const char* provider = server ? server : "127.0.0.1";
    probeIpHelperExports();
    probeNetworkParams();
    probeAdaptersInfo();
    probeBestRoute();
    probeIpAddrTable();
    probeAdaptersAddresses(GAA_FLAG_SKIP_MULTICAST);
    probeAdaptersAddresses(GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER);
    WSADATA data;
    // The socket probes run only when Winsock starts; the DNSAPI queries below run either way.
    if (WSAStartup(MAKEWORD(1, 1), &data) == 0) {
        probeHostByName(host);
        probeSourceAddress("198.51.100.1");
        probeUdpQuery(provider, zone);
        probeCheckPage(provider, zone);
        WSACleanup();
    }
    probeDns(zone, name, server);
    // Flushes so every line reaches a piped standard output before the process ends.
    std::fflush(stdout);
    return 0;
}
