#pragma once
// The discovery of the machine's name servers, shared by the resolver and
// the older UDP client, each with the IP Helper entry points it has loaded.

#include <winsock2.h>
#include <iphlpapi.h>

#include <cstdint>

struct NameServerEntryPoints {
    decltype(&::GetNetworkParams) getNetworkParams;
    decltype(&::GetAdaptersInfo) getAdaptersInfo;
    decltype(&::GetPerAdapterInfo) getPerAdapterInfo;
};

// The resolver's own, loaded by dnsInit while the own resolver is in use.
extern NameServerEntryPoints resolverIpHelper;

// Up to maxAddresses servers at list[0...]; no 0 entry. Returns their number.
// The registry road on Windows 95 and NT 4, else the IP Helper road (none
// without GetNetworkParams).
int discoverNameServers(const NameServerEntryPoints& entryPoints, uint32_t* list, int maxAddresses);

// The same for a list of the given room: at most room - 1 servers and a 0
// entry; true when any was found.
bool discoverNameServerList(const NameServerEntryPoints& entryPoints, uint32_t* list, int room);

// The registry road for one key path; no 0 entry. Returns the number found.
int registryNameServers(const char* path, uint32_t* list, int maxAddresses);
