// How the engine finds the addresses to register.

#include "engine/DdnsUpdater.h"
#include "engine/EngineProtocol.h"
#include "engine/EngineShared.h"
#include "netinfo/InterfaceAddressTable.h"

#include <cstring>

namespace {

// These are the origin and state codes as the interface address table reports them; dadState is
// compared in its low four bits only.
const int originRouterAdvertisement = 4;  // prefix origin
const int originDhcp = 3;                 // suffix origin
const int originLinkLayer = 4;            // suffix origin
const int statePreferred = 4;

const char noConnection[] = "Conexão internet não detectada";

bool routerPreferred(const InterfaceAddress& entry)
{
    return entry.prefixOrigin == originRouterAdvertisement && (entry.dadState & 15) == statePreferred;
}

bool stableSuffix(const InterfaceAddress& entry)
{
    return entry.suffixOrigin == originLinkLayer || entry.suffixOrigin == originDhcp;
}

}  // namespace

bool zoneOf(const RefString& hostName, RefString& zone)
{
    int dot = hostName.find(".");
    // A first dot at index 0 or 1 is refused; "ab.example.com" has its dot at 2 and gives the zone
    // "example.com".
    if (dot < 2)
        return false;
    zone = hostName.mid(dot + 1);
    return true;
}

bool chooseIPv6Address(const InterfaceAddressTable& table, uint8_t* address)
{
    // The address is zeroed first, so a caller gets sixteen zero bytes when nothing is chosen.
    memset(address, 0, 16);
    const InterfaceAddress* chosen = nullptr;
    for (int i = 0; i < table.count && !chosen; ++i) {
        if (routerPreferred(table.at(i)) && stableSuffix(table.at(i)))
            chosen = &table.at(i);
    }
    // This pass takes any router-advertised preferred address when none has a link-layer or DHCP
    // suffix; in each pass the first match in table order wins.
    for (int i = 0; i < table.count && !chosen; ++i) {
        if (routerPreferred(table.at(i)))
            chosen = &table.at(i);
    }
    if (!chosen)
        return false;
    memcpy(address, chosen->address, 16);
    return true;
}

bool DdnsUpdater::discoverIPv4(const RefString& hostName, bool realIp, uint32_t* currentIp, UpdateModeState& state)
{
    uint32_t candidate = 0;
    // Only a realIp subdomain last seen behind address translation asks for its external address
    // first; otherwise the local address is the candidate.
    bool external = realIp && state.behindNat;
    bool found;
    if (external) {
        found = getExternalIPv4(hostName, &candidate, state);
    } else if (!(found = shared->localIPv4(&candidate))) {
        shared->error(noConnection);
        return false;
    }
    if (found && candidate != *currentIp && realIp) {
        if (external) {
            // Still behind address translation? Only the local address tells.
            uint32_t local = 0;
            found = shared->localIPv4(&local);
            if (found && local == candidate)
                state.behindNat = false;
        } else {
            uint32_t outside = 0;
            // A failed external lookup clears found, so the changed address is not taken and the
            // current one stays.
            found = getExternalIPv4(hostName, &outside, state);
            if (found && outside != candidate) {
                state.behindNat = true;
                candidate = outside;
            }
        }
    }
    if (found)
        *currentIp = candidate;
    return found;
}

bool DdnsUpdater::discoverIPv6(uint8_t* address)
{
    uint32_t local = 0;
    // The IPv6 address is looked up on the interface that holds the local IPv4 address, so no IPv4
    // connection means no IPv6 address.
    if (!shared->localIPv4(&local))
        return false;
    unsigned index = getInterfaceIndex(local);
    if (index == 0)
        return false;
    InterfaceAddressTable table;
    if (!getLocalIpv6Addresses(index, table))
        return false;
    return chooseIPv6Address(table, address);
}
