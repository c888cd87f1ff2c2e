#pragma once
// The dotted text of an IPv4 address (network order) that a lookup found,
// "none" when it found nothing, so that a test compares texts.

#include <winsock2.h>

#include <cstdint>
#include <string>

template <typename Lookup>
std::string foundAddress(Lookup lookup)
{
    uint32_t address = 0;
    if (!lookup(&address))
        return "none";
    in_addr a;
    a.s_addr = address;
    return inet_ntoa(a);
}
