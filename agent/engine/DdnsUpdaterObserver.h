#pragma once
// How an update engine reports to its owner, always on the engine's thread.

#include "strings/RefString.h"

#include <cstdint>

class AbSocket;

class DdnsUpdaterObserver {
public:
    // The IPv4 address just registered with the provider, in network order.
    virtual void onIPv4Updated(uint32_t address) = 0;
    // The 16 bytes of the IPv6 address just registered.
    virtual void onIPv6Updated(const uint8_t* address);
    virtual void onError(const RefString& text) = 0;
    virtual void onLog(const RefString& text) = 0;
    // A chance to hand the engine an open connection (protocol 6 TCP or 17
    // UDP) to the server at the given IPv4 address and port. False: the
    // engine connects by itself.
    virtual bool acquireConnection(int protocol, int port, uint32_t address, AbSocket** socket, void** cookie);
    virtual void releaseConnection(AbSocket* socket, void* cookie);
    // The machine's local IPv4 address: the best route's towards 0.0.0.0.
    virtual bool getLocalIPv4(uint32_t* address);

protected:
    ~DdnsUpdaterObserver() = default;
};
