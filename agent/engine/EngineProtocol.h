#pragma once
// What the engine's exchanges with the provider share.

#include "strings/RefString.h"

#include <cstdint>

class InterfaceAddressTable;

// The zone of a host name: the text after its first dot. False when the
// host name has no dot after its first character.
bool zoneOf(const RefString& hostName, RefString& zone);

// The IPv6 address to register among an interface's addresses: the first
// preferred one with a router-advertised prefix and a suffix from the
// link-layer address or DHCP, else the first preferred one with a
// router-advertised prefix. False (and all zero) when there is none.
bool chooseIPv6Address(const InterfaceAddressTable& table, uint8_t* address);
