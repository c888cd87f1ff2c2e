#pragma once
// The machine's IPv6 unicast addresses with what the system knows of their
// origin and state, so that a stable global address can be chosen.

#include <cstdint>

struct InterfaceAddress {
    uint8_t address[16];   // network order
    uint32_t ifIndex;      // the same index as in the IPv4 address table
    uint8_t prefixLength;  // on-link prefix length
    uint8_t prefixOrigin;  // 0 other, 1 manual, 2 well known, 3 DHCP, 4 router advertisement, 16 unchanged
    uint8_t suffixOrigin;  // 0 other, 1 manual, 2 well known, 3 DHCP, 4 link layer, 5 random, 16 unchanged
    signed char dadState : 4;     // 0 invalid, 1 tentative, 2 duplicate, 3 deprecated, 4 preferred
    unsigned char scopeLevel : 4;  // top 4 bits of the scope identifier
};
static_assert(sizeof(InterfaceAddress) == 24, "one byte holds the DAD state and the scope level");

// Growable array of addresses, in the order appended; grows by 20 entries.
class InterfaceAddressTable {
public:
    static constexpr int growth = 20;

    InterfaceAddressTable() = default;
    ~InterfaceAddressTable();
    InterfaceAddressTable(const InterfaceAddressTable&) = delete;
    InterfaceAddressTable& operator=(const InterfaceAddressTable&) = delete;

    // No range check: index lies in 0 to count - 1.
    InterfaceAddress& at(int index) { return entries[index]; }
    const InterfaceAddress& at(int index) const { return entries[index]; }

    // A zeroed entry at the end for the caller to fill; null when the table
    // is full and cannot grow (then it is left as it was).
    InterfaceAddress* append();

    // Reallocates the entries to n (keeping those that fit); false, and no
    // change, when the memory cannot be had.
    bool reserve(int n);

    int capacity = 0;
    int count = 0;
    InterfaceAddress* entries = nullptr;
};

// The interface index of the adapter holding an IPv4 address (network
// order); 0 when no interface holds it.
unsigned getInterfaceIndex(uint32_t address);

// Appends the IPv6 unicast addresses of the adapter with that interface
// index, or of every adapter for index 0; true when any was appended.
bool getLocalIpv6Addresses(unsigned ifIndex, InterfaceAddressTable& table);

// Debug listing on the standard output, one line per entry.
void printAddressTable(const InterfaceAddressTable& table);
