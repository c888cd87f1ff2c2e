#pragma once
// The IP Helper entry points of the network information, loaded by name by
// loadIpHelper; separate from those of the resolver.

#include <winsock2.h>
#include <iphlpapi.h>

struct IpHelperEntryPoints {
    decltype(&::GetNetworkParams) getNetworkParams;
    decltype(&::GetIpAddrTable) getIpAddrTable;
    decltype(&::GetBestInterface) getBestInterface;
    decltype(&::GetBestRoute) getBestRoute;
    decltype(&::SetIfEntry) setIfEntry;
    decltype(&::GetIfEntry) getIfEntry;
    decltype(&::GetNumberOfInterfaces) getNumberOfInterfaces;
    decltype(&::GetIfTable) getIfTable;
    decltype(&::AddIPAddress) addIpAddress;
    decltype(&::GetAdaptersInfo) getAdaptersInfo;
    decltype(&::GetPerAdapterInfo) getPerAdapterInfo;  // may be missing
};

// The entry points as loaded so far (all null before the first load).
IpHelperEntryPoints ipHelperEntryPoints();
