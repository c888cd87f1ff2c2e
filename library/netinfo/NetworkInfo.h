#pragma once
// Which local IPv4 address the machine uses to reach a destination: the
// address of the interface that carries the best route, preferring the one
// in the gateway's subnet. Addresses are IPv4 in network order.

#include <cstdint>

// Loads "IPHLPAPI.DLL" by name (never freed) and takes its entry points;
// true when all but GetPerAdapterInfo are present.
bool loadIpHelper();

// The local address for the destination (0.0.0.0: the default route).
bool getLocalIPv4(uint32_t destination, uint32_t* address);

// The same from the output of "route print", for the oldest Windows versions.
bool parseRoutePrint(uint32_t destination, uint32_t* address);
