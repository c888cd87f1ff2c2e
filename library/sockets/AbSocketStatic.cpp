// The class's process-wide members: the counted start of Windows Sockets,
// name resolution, address texts and the address and number filters.

#include "sockets/AbSocket.h"
#include "sockets/SocketUtil.h"

#include <cstdlib>
#include <cstring>

// Process-wide options that the socket code reads, such as listen's optionReuseAddress test; zero
// until set.
uint32_t AbSocket::socketOptions = 0;

namespace {

// Engine threads start and release the layer concurrently: the count and the
// WSAStartup/WSACleanup decision change together under this lock.
SRWLOCK startupLock = SRWLOCK_INIT;
// Counts every startup call, including ones whose WSAStartup failed, so each needs a matching
// cleanup.
int socketStartupCount = 0;
// True only after a successful WSAStartup; a failed start is retried by the next startup.
bool winsockStarted = false;

const unsigned optionProbe = 1;
const long probeCommand = 0x3D550001;

// The leading run of digits and dots of a text, as an address (network order).
bool leadingAddress(const char* text, uint32_t* address, const char** end)
{
    // Only digits and dots count, so end points at the first other character, such as the '-' or
    // '/' of a range, even when parsing then fails.
    size_t n = strspn(text, "0123456789.");
    *end = text + n;
    char copy[16];
    if (n == 0 || n >= sizeof copy)
        return false;
    memcpy(copy, text, n);
    copy[n] = 0;
    *address = inet_addr(copy);
    // inet_addr returns INADDR_NONE for the broadcast address too, so that exact text is accepted
    // separately.
    return *address != INADDR_NONE || strcmp(copy, "255.255.255.255") == 0;
}

// A decimal number from [from, to), with strtol's leading blanks and sign.
long decimal(const char* from, const char* to)
{
    char copy[32];
    size_t n = static_cast<size_t>(to - from);
    // Longer ranges are cut to 31 characters; strtol stops at the first non-digit and gives 0 for
    // an empty range.
    if (n >= sizeof copy)
        n = sizeof copy - 1;
    memcpy(copy, from, n);
    copy[n] = 0;
    return strtol(copy, nullptr, 10);
}

} // namespace

int AbSocket::startup(unsigned options)
{
    AcquireSRWLockExclusive(&startupLock);
    int result = 0;
    ++socketStartupCount;
    if (!winsockStarted) {
        WSADATA data;
        result = WSAStartup(MAKEWORD(1, 1), &data);
        winsockStarted = result == 0;
        if (winsockStarted && (options & optionProbe)) {
            SocketHandle probe(socket(AF_INET, SOCK_STREAM, 0));
            ioctlsocket(probe.get(), probeCommand, nullptr);
        }
    }
    ReleaseSRWLockExclusive(&startupLock);
    return result;
}

void AbSocket::cleanup()
{
    AcquireSRWLockExclusive(&startupLock);
    // Only the call that brings the count to zero releases Winsock; extra cleanups at zero change
    // nothing.
    if (socketStartupCount > 0 && --socketStartupCount == 0 && winsockStarted) {
        WSACleanup();
        winsockStarted = false;
    }
    ReleaseSRWLockExclusive(&startupLock);
}

int AbSocket::startupCount()
{
    AcquireSRWLockShared(&startupLock);
    int count = socketStartupCount;
    ReleaseSRWLockShared(&startupLock);
    return count;
}

uint32_t AbSocket::resolve(const char* name)
{
    return resolveHost(name, nullptr);
}

uint32_t AbSocket::resolveHost(const char* name, hostent** entry)
{
    if (entry)
        *entry = nullptr;
    if (!name) {
        WSASetLastError(WSAEFAULT);
        return noAddress;
    }
    // A dotted address returns at once and leaves *entry null; only names go through
    // gethostbyname.
    uint32_t address = inet_addr(name);
    if (address != INADDR_NONE)
        return address;
    hostent* host = gethostbyname(name);
    if (!host)
        return noAddress;
    // Only IPv4 entries with 4-byte addresses are accepted; the first address is returned and
    // *entry points at the whole list.
    if (host->h_addrtype != AF_INET || host->h_length != 4 || !host->h_addr_list[0]) {
        WSASetLastError(WSANO_DATA);
        return noAddress;
    }
    memcpy(&address, host->h_addr_list[0], sizeof address);
    if (entry)
        *entry = host;
    return address;
}

RefString AbSocket::ipToString(uint32_t address)
{
    in_addr a;
    a.s_addr = address;
    const char* text = inet_ntoa(a);
    return RefString(text ? text : "0.0.0.0");
}

int AbSocket::lastError()
{
    return WSAGetLastError();
}

int AbSocket::waitReadable(int seconds, AbSocket* a, AbSocket* b)
{
    if (!a)
        return -1;
    // Bytes already held in a socket's buffer would not wake select, so they answer first; a is
    // preferred over b.
    if (a->hasPending())
        return 1;
    if (b && b->hasPending())
        return 2;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(a->handle(), &readable);
    if (b)
        FD_SET(b->handle(), &readable);
    timeval limit = {seconds, 0};
    int ready = select(0, &readable, nullptr, nullptr, &limit);
    if (ready < 1)
        return ready;
    return FD_ISSET(a->handle(), &readable) ? 1 : 2;
}

bool AbSocket::matchRange(uint32_t address, const char* pattern)
{
    if (!pattern || !*pattern)
        return false;
    uint32_t first;
    const char* rest;
    if (!leadingAddress(pattern, &first, &rest))
        return false;
    uint32_t second;
    const char* end;
    switch (*rest) {
    case '-':
        if (!leadingAddress(rest + 1, &second, &end))
            return false;
        return ntohl(first) <= ntohl(address) && ntohl(address) <= ntohl(second);
    case '/':
        if (!leadingAddress(rest + 1, &second, &end))
            return false;
        return (address & second) == (first & second);
    default:
        // Any other character after the address is ignored and the address must match exactly.
        return address == first;
    }
}

bool AbSocket::matchNumber(long value, const char* pattern)
{
    if (!pattern || !*pattern)
        return false;
    const char* dash = strchr(pattern, '-');
    // Without a dash the whole pattern is one number; a leading dash leaves an empty low part, so
    // "-5" means 0 to 5.
    if (!dash)
        return value == decimal(pattern, pattern + strlen(pattern));
    long low = decimal(pattern, dash);
    long high = decimal(dash + 1, dash + 1 + strlen(dash + 1));
    return low <= value && value <= high;
}
