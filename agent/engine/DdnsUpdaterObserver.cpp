/*
 * Defaults for the observer's optional calls: IPv6 notices are ignored, no connection is lent, and
 * the local IPv4 comes from the system.
 */
#include "engine/DdnsUpdaterObserver.h"

#include "netinfo/NetworkInfo.h"

void DdnsUpdaterObserver::onIPv6Updated(const uint8_t*)
{
}

bool DdnsUpdaterObserver::acquireConnection(int, int, uint32_t, AbSocket**, void**)
{
    return false;
}

void DdnsUpdaterObserver::releaseConnection(AbSocket*, void*)
{
}

bool DdnsUpdaterObserver::getLocalIPv4(uint32_t* address)
{
    return ::getLocalIPv4(0, address);
}
