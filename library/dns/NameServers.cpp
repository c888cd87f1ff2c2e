/*
 * Finds the machine's name servers for both resolvers. For the versions that registryPath maps to
 * a key, it reads address texts from the registry. Otherwise it asks IP Helper through the
 * caller's entry points, first for the global list and then for each adapter's list. Results are
 * IPv4 values in network order. The count-returning functions write no terminator; the list
 * wrappers keep one slot of the room for the 0 entry that terminated writes.
 */
#include "dns/DnsResolver.h"
#include "dns/NameServerDiscovery.h"
#include "dns/SystemTable.h"

#include "os/OsHelpers.h"
#include "registry/RegKey.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The registry keys of the name servers on Windows 95 and NT 4.
const char* registryPath(int windowsVersion)
{
    // Any other version code gives null, which sends discovery to the IP Helper road.
    switch (windowsVersion) {
    case 2:
        return "System\\CurrentControlSet\\Services\\VxD\\MSTCP";
    case 6:
        return "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
    default:
        return nullptr;
    }
}

bool listed(const uint32_t* list, int count, uint32_t address)
{
    for (int i = 0; i < count; ++i) {
        if (list[i] == address)
            return true;
    }
    return false;
}

// Appends the addresses of a chain of IP Helper address texts.
void appendServers(const IP_ADDR_STRING* servers, bool unique, uint32_t* list, int maxAddresses, int& count)
{
    // The loop also ends once count reaches maxAddresses, so any later entries are dropped.
    for (; servers && count < maxAddresses; servers = servers->Next) {
        // The buffer is one byte longer and zeroed, so the copy stays terminated even when the
        // system's fixed text fills its whole array.
        char text[sizeof servers->IpAddress.String + 1] = {};
        std::memcpy(text, servers->IpAddress.String, sizeof servers->IpAddress.String);
        uint32_t address = inet_addr(text);
        // Unparsable texts and 0 are skipped. With unique set, addresses already in the list are
        // skipped too.
        if (address == INADDR_NONE || address == 0 || (unique && listed(list, count, address)))
            continue;
        list[count++] = address;
    }
}

// The global list of the network parameters.
bool appendNetworkParamsServers(const NameServerEntryPoints& entryPoints, uint32_t* list, int maxAddresses,
                                int& count)
{
    ULONG size = 0;
    // A null buffer asks only for the size, so both no error and a buffer overflow are accepted
    // here.
    DWORD result = entryPoints.getNetworkParams(nullptr, &size);
    if (result != NO_ERROR && result != ERROR_BUFFER_OVERFLOW) {
        std::printf("GetNetworkParams sizing failed with error %d\n", static_cast<int>(result));
        return false;
    }
    // A uint64_t vector keeps the structure 8-byte aligned. The size is at least one FIXED_INFO
    // plus one spare element; for example, 580 bytes needed gives 73 elements, or 584 bytes.
    std::vector<uint64_t> buffer(std::max<size_t>(size, sizeof(FIXED_INFO)) / sizeof(uint64_t) + 1);
    size = static_cast<ULONG>(buffer.size() * sizeof(uint64_t));
    auto* info = reinterpret_cast<FIXED_INFO*>(buffer.data());
    if (entryPoints.getNetworkParams(info, &size) != NO_ERROR)
        return false;
    // The global list keeps duplicates; only the adapter pass checks for addresses already listed.
    appendServers(&info->DnsServerList, false, list, maxAddresses, count);
    return true;
}

// The servers of each adapter that are not listed yet; the walk ends at an
// adapter whose information cannot be read.
void appendAdapterServers(const NameServerEntryPoints& entryPoints, uint32_t* list, int maxAddresses, int& count)
{
    std::vector<uint64_t> adapters;
    // The adapters come back as a chain linked inside this one buffer, so the buffer must outlive
    // the walk.
    DWORD result = readSystemTable(adapters, ERROR_BUFFER_OVERFLOW, [&](void* buffer, ULONG* size) {
        return entryPoints.getAdaptersInfo(static_cast<IP_ADAPTER_INFO*>(buffer), size);
    });
    if (result != NO_ERROR || adapters.empty())
        return;
    // Reused for every adapter; info points into it only until the next iteration's call.
    std::vector<uint64_t> perAdapter;
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_INFO*>(adapters.data()); adapter;
         adapter = adapter->Next) {
        result = readSystemTable(perAdapter, ERROR_BUFFER_OVERFLOW, [&](void* buffer, ULONG* size) {
            return entryPoints.getPerAdapterInfo(adapter->Index, static_cast<IP_PER_ADAPTER_INFO*>(buffer), size);
        });
        // A failure on one adapter ends the whole walk, keeping the servers found so far.
        if (result != NO_ERROR || perAdapter.empty())
            return;
        const auto* info = reinterpret_cast<const IP_PER_ADAPTER_INFO*>(perAdapter.data());
        appendServers(&info->DnsServerList, true, list, maxAddresses, count);
    }
}

int ipHelperNameServers(const NameServerEntryPoints& entryPoints, uint32_t* list, int maxAddresses)
{
    int count = 0;
    // Without GetNetworkParams, or when it fails, this road finds nothing, even if the adapter
    // entry points could still answer.
    if (!entryPoints.getNetworkParams || !appendNetworkParamsServers(entryPoints, list, maxAddresses, count))
        return 0;
    if (entryPoints.getPerAdapterInfo && entryPoints.getAdaptersInfo)
        appendAdapterServers(entryPoints, list, maxAddresses, count);
    return count;
}

// The list's 0 entry behind what was found; true when something was.
bool terminated(uint32_t* list, int count)
{
    // The caller must have room for count + 1 entries. The wrappers pass room - 1 as the maximum,
    // so the 0 lands inside the list.
    list[count] = 0;
    return count > 0;
}

}  // namespace

int discoverNameServers(const NameServerEntryPoints& entryPoints, uint32_t* list, int maxAddresses)
{
    // A non-positive maximum returns before the list is touched.
    if (maxAddresses <= 0)
        return 0;
    if (const char* path = registryPath(getWindowsVersion()))
        return registryNameServers(path, list, maxAddresses);
    return ipHelperNameServers(entryPoints, list, maxAddresses);
}

int registryNameServers(const char* path, uint32_t* list, int maxAddresses)
{
    int count = 0;
    RegKey key;
    key.root = HKEY_LOCAL_MACHINE;
    // The Transient subkey is read first, then the key's static and DHCP values, so Transient
    // servers come first. One count is carried across all three reads, so the maximum holds
    // overall, and duplicates are not removed.
    if (key.open(RefString(path) + "\\Transient", false, true)) {
        splitServerList(key.readString("NameServer").c_str(), list, maxAddresses, &count);
        key.close();
    }
    if (key.open(path, false, true)) {
        splitServerList(key.readString("NameServer").c_str(), list, maxAddresses, &count);
        splitServerList(key.readString("DhcpNameServer").c_str(), list, maxAddresses, &count);
    }
    return count;
}

bool discoverNameServerList(const NameServerEntryPoints& entryPoints, uint32_t* list, int room)
{
    // For example, room 6 allows five servers, with the 0 at list[count], at most list[5]. A room
    // of 0 or less writes nothing.
    return room > 0 && terminated(list, discoverNameServers(entryPoints, list, room - 1));
}

bool getNameServers(uint32_t* list, int room)
{
    // The resolver's entry points are all null while the system resolver is in use, so only the
    // registry road can find servers then.
    return discoverNameServerList(resolverIpHelper, list, room);
}

bool readRegistryNameServers(const char* path, uint32_t* list, int room)
{
    return room > 0 && terminated(list, registryNameServers(path, list, room - 1));
}

void splitServerList(const char* text, uint32_t* list, int room, int* count)
{
    if (!text)
        return;
    while (*text && *count < room) {
        const char* blank = std::strchr(text, ' ');
        const size_t length = blank ? static_cast<size_t>(blank - text) : std::strlen(text);
        const std::string entry(text, length);
        // The blank is skipped too, so the next entry starts after it. After the last entry, text
        // reaches its terminator and the loop ends.
        text += blank ? length + 1 : length;
        uint32_t address = inet_addr(entry.c_str());
        // Texts that inet_addr rejects, and 0, are skipped without being counted.
        if (address != INADDR_NONE && address != 0)
            list[(*count)++] = address;
    }
}
