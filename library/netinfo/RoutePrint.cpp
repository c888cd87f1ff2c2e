#include "netinfo/NetworkInfo.h"
#include "netinfo/RouteTable.h"

#include "process/ProcessRunner.h"

#include <winsock2.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

struct RouteLine {
    uint32_t destination;
    uint32_t netmask;
    uint32_t interfaceAddress;
};

// Destination, netmask, gateway and interface; lines that are no route
// (titles, headers) do not start with a number or have no interface address.
bool readRouteLine(const char* line, RouteLine& route)
{
    char destination[21], netmask[21], gateway[21], interfaceText[21];
    if (std::sscanf(line, " %20s %20s %20s %20s ", destination, netmask, gateway, interfaceText) < 4 ||
        !std::isdigit(static_cast<unsigned char>(destination[0])))
        return false;
    route.interfaceAddress = inet_addr(interfaceText);
    if (route.interfaceAddress == 0 || route.interfaceAddress == INADDR_NONE)
        return false;
    route.destination = inet_addr(destination);
    route.netmask = inet_addr(netmask);
    return true;
}

// Fills the text from the pipe until it is full or the writer is gone.
DWORD readOutput(HANDLE pipe, char* text, DWORD size)
{
    DWORD length = 0;
    DWORD got;
    while (length < size && ReadFile(pipe, text + length, size - length, &got, nullptr))
        length += got;
    return length;
}

// The rest of a long output is read and dropped, so that the child never
// waits on a full pipe and can end.
void drainOutput(HANDLE pipe)
{
    char rest[512];
    DWORD got;
    while (ReadFile(pipe, rest, sizeof rest, &got, nullptr)) {
    }
}

}  // namespace

bool findRouteInterface(char* text, uint32_t destination, uint32_t* address)
{
    bool haveDefault = false;
    uint32_t defaultInterface = 0;
    for (char* end; (end = std::strchr(text, '\r'));) {
        *end = '\0';
        const char* line = text;
        text = end[1] ? end + 2 : end + 1;
        RouteLine route;
        if (!readRouteLine(line, route))
            continue;
        if (route.destination == 0) {
            defaultInterface = route.interfaceAddress;
            haveDefault = true;
        } else if ((route.netmask & destination) == route.destination) {
            *address = route.interfaceAddress;
            return true;
        }
    }
    if (haveDefault)
        *address = defaultInterface;
    return haveDefault;
}

bool parseRoutePrint(uint32_t destination, uint32_t* address)
{
    char text[4096];
    ProcessRunner runner;
    runner.openStdoutPipe();
    if (!runner.start("route print"))
        return false;
    DWORD length = readOutput(runner.parentStdout.get(), text, sizeof text - 1);
    text[length] = '\0';
    drainOutput(runner.parentStdout.get());
    runner.wait(nullptr);
    return findRouteInterface(text, destination, address);
}
