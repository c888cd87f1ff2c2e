/*
 * Keeps IP Helper's entry points in one shared record guarded by a mutex, and picks the local IPv4
 * address used to reach a destination. getLocalIPv4 reads the output of "route print" on the
 * versions readsRoutePrint names. Otherwise it loads IP Helper on first need, asks for the best
 * route, reads the address table and picks an address of the route's interface. Readers get a copy
 * of the record taken under the lock, so a later load does not change a copy already handed out.
 */
#include "netinfo/NetworkInfo.h"

#include "win/EntryPoint.h"
#include "netinfo/IpHelper.h"
#include "dns/SystemTable.h"
#include "os/OsHelpers.h"

#include <mutex>

namespace {

// Held both by ipHelperEntryPoints and by loadIpHelper, so a reader never sees a record that is
// only partly written.
std::mutex ipHelperLock;
IpHelperEntryPoints loaded = {};

// The versions without IP Helper's routing functions (95 and NT 4).
bool readsRoutePrint(int version)
{
    return version == 2 || version == 6;
}

}  // namespace

IpHelperEntryPoints ipHelperEntryPoints()
{
    std::lock_guard<std::mutex> hold(ipHelperLock);
    return loaded;
}

bool loadIpHelper()
{
    // Loaded before the lock is taken, so the lock covers only the writing of the fields; each
    // call writes every field again.
    HMODULE module = LoadLibraryA("IPHLPAPI.DLL");
    std::lock_guard<std::mutex> hold(ipHelperLock);
    IpHelperEntryPoints& e = loaded;
    // Every entry point is taken; all but GetPerAdapterInfo must be there.
    bool complete = takeEntryPoint(e.getNetworkParams, module, "GetNetworkParams");
    complete &= takeEntryPoint(e.getIpAddrTable, module, "GetIpAddrTable");
    complete &= takeEntryPoint(e.getBestInterface, module, "GetBestInterface");
    complete &= takeEntryPoint(e.getBestRoute, module, "GetBestRoute");
    complete &= takeEntryPoint(e.setIfEntry, module, "SetIfEntry");
    complete &= takeEntryPoint(e.getIfEntry, module, "GetIfEntry");
    complete &= takeEntryPoint(e.getNumberOfInterfaces, module, "GetNumberOfInterfaces");
    complete &= takeEntryPoint(e.getIfTable, module, "GetIfTable");
    complete &= takeEntryPoint(e.addIpAddress, module, "AddIPAddress");
    complete &= takeEntryPoint(e.getAdaptersInfo, module, "GetAdaptersInfo");
    // Its result is left out of complete, so a missing GetPerAdapterInfo still lets the load
    // report true.
    takeEntryPoint(e.getPerAdapterInfo, module, "GetPerAdapterInfo");
    return complete;
}

bool getLocalIPv4(uint32_t destination, uint32_t* address)
{
    if (readsRoutePrint(getWindowsVersion()))
        return parseRoutePrint(destination, address);
    IpHelperEntryPoints api = ipHelperEntryPoints();
    // The load runs only when one of the two entry points used here is null; a failed load gives
    // false before any route is asked for.
    if (!api.getBestRoute || !api.getIpAddrTable) {
        if (!loadIpHelper())
            return false;
        api = ipHelperEntryPoints();
    }
    MIB_IPFORWARDROW route;
    if (api.getBestRoute(destination, 0, &route) != NO_ERROR)
        return false;
    std::vector<uint64_t> buffer;
    // A vector of uint64_t gives the table 8-byte alignment for the cast below; TRUE asks for the
    // rows sorted.
    DWORD result = readSystemTable(buffer, ERROR_INSUFFICIENT_BUFFER, [&api](void* table, ULONG* size) {
        return api.getIpAddrTable(static_cast<MIB_IPADDRTABLE*>(table), size, TRUE);
    });
    if (result != NO_ERROR)
        return false;
    // The first address of the route's interface that lies in the gateway's
    // subnet, else its last address.
    const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data());
    bool found = false;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPADDRROW& row = table->table[i];
        if (row.dwIndex != route.dwForwardIfIndex)
            continue;
        *address = row.dwAddr;
        found = true;
        if ((route.dwForwardNextHop & row.dwMask) == (row.dwAddr & row.dwMask))
            break;
    }
    return found;
}
