// Making connections: connect, the parallel connectAny, listen and accept.

#include "sockets/AbSocket.h"
#include "sockets/SocketUtil.h"

#include <cstring>
#include <utility>

namespace {

// Upper bound on sockets connecting at once in connectAny; once this many are pending, later
// addresses are not tried.
const int maxPending = 10;
// Total time, 20 seconds, that waitFirst gives all pending connects together, not per select
// round.
const DWORD connectAnyMilliseconds = 20000;
const int listenBacklog = 300;
const long acceptRoundSeconds = 2;

// FIONBIO takes a nonzero value to make the socket non-blocking, hence the inverted value.
bool setBlocking(SOCKET s, bool blocking)
{
    u_long value = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &value) == 0;
}

// Sockets of connectAny whose connects are still under way, in list order.
// Those still in the set when it goes are closed, keeping the error.
struct PendingSet {
    SocketHandle sockets[maxPending];
    uint32_t addresses[maxPending];
    int count = 0;

    PendingSet() = default;
    PendingSet(const PendingSet&) = delete;
    PendingSet& operator=(const PendingSet&) = delete;
    ~PendingSet() { closeAll(); }

    // Writes at index count unchecked; connectAny keeps count below maxPending through its loop
    // condition and by emptying the set before its one add after an immediate success.
    void add(SocketHandle s, uint32_t address)
    {
        sockets[count] = std::move(s);
        addresses[count++] = address;
    }
    // Takes entry i out of the set without closing it.
    SocketHandle take(int i)
    {
        // Later entries shift down one place to keep list order, so the lowest writable index
        // stays the earliest address tried.
        SocketHandle s = std::move(sockets[i]);
        for (--count; i < count; ++i) {
            sockets[i] = std::move(sockets[i + 1]);
            addresses[i] = addresses[i + 1];
        }
        return s;
    }
    // Closes entry i and takes it out of the set.
    void remove(int i)
    {
        take(i);
    }
    void closeAll()
    {
        // Closing sockets can overwrite the thread's last error; kept restores it so the connect
        // error survives.
        KeptSocketError kept;
        while (count)
            remove(count - 1);
    }
    // Waits for the first connect to finish well; its index, or -1 when every
    // one failed or the time ran out (the last error then tells why).
    int waitFirst();
};

int PendingSet::waitFirst()
{
    // One deadline for the whole wait; each round selects only for the time left, e.g. after 15000
    // ms the next select gets 5000 ms.
    ULONGLONG deadline = GetTickCount64() + connectAnyMilliseconds;
    while (count) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            break;
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        for (int i = 0; i < count; ++i) {
            FD_SET(sockets[i].get(), &writable);
            FD_SET(sockets[i].get(), &failed);
        }
        timeval limit = timeLimit(static_cast<long>(deadline - now));
        int ready = select(0, nullptr, &writable, &failed, &limit);
        if (ready < 0)
            return -1;
        if (ready == 0)
            break;
        // A socket turns writable when its connect succeeds; scanning from 0 prefers the earliest
        // address when several finish together.
        for (int i = 0; i < count; ++i)
            if (FD_ISSET(sockets[i].get(), &writable))
                return i;
        // Walks backwards because remove shifts entries above i down; the unvisited ones, all
        // below i, keep their indices.
        for (int i = count - 1; i >= 0; --i) {
            if (!FD_ISSET(sockets[i].get(), &failed))
                continue;
            int error = 0;
            int length = sizeof error;
            getsockopt(sockets[i].get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
            remove(i);
            // An SO_ERROR of zero is reported as WSAECONNREFUSED. The lowest failed index is
            // handled last, so its error is the one left.
            WSASetLastError(error ? error : WSAECONNREFUSED);
        }
    }
    // Sockets still pending mean the deadline passed; with none left the error of the last failure
    // stays.
    if (count)
        WSASetLastError(WSAETIMEDOUT);
    return -1;
}

} // namespace

// A new socket of the object's type, not inherited by child processes.
SocketHandle AbSocket::openSocket()
{
    SocketHandle s(socket(AF_INET, socketType, 0));
    if (s)
        makeNonInheritable(s.get());
    return s;
}

bool AbSocket::connect(uint32_t address, int port)
{
    // Ports 0 to 65535 pass; anything else fails before the current handle is touched.
    if (!validPort(port)) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    // A handle left from before would otherwise leak.
    close(false);
    SocketHandle s = openSocket();
    if (!s)
        return false;
    sockaddr_in to = ipv4Address(address, port);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        closeKeepingError(s);
        return false;
    }
    socketHandle = s.release();
    return true;
}

bool AbSocket::connectHost(const char* name, int port)
{
    uint32_t address = resolve(name);
    return address != noAddress && connect(address, port);
}

bool AbSocket::connectAny(const char* name, int port, sockaddr_in* address)
{
    hostent* entry = nullptr;
    uint32_t first = resolveHost(name, &entry);
    if (first == noAddress)
        return false;
    // resolveHost leaves entry null when the name was a dotted address, so that single address is
    // tried.
    if (!entry)
        return connectAny(&first, 1, port, address);
    uint32_t list[64];
    int count = 0;
    // Addresses are copied out before any connect, since the hostent lives in Winsock's per-thread
    // storage; at most 64 are taken.
    for (char** at = entry->h_addr_list; *at && count < 64; ++at)
        memcpy(&list[count++], *at, sizeof list[0]);
    return connectAny(list, count, port, address);
}

bool AbSocket::connectAny(const uint32_t* addresses, int count, int port, sockaddr_in* address)
{
    if (!validPort(port) || !addresses || count < 0) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    close(false);
    PendingSet pending;
    for (int i = 0; i < count && pending.count < maxPending; ++i) {
        SocketHandle s = openSocket();
        if (!s)
            continue;
        sockaddr_in to = ipv4Address(addresses[i], port);
        if (!setBlocking(s.get(), false)) {
            closeKeepingError(s);
            continue;
        }
        // An immediate success ends the search: earlier pending sockets are closed, and waitFirst
        // picks this one since a connected socket is writable.
        if (::connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            pending.closeAll();
            pending.add(std::move(s), addresses[i]);
            break;
        }
        // WSAEWOULDBLOCK means the non-blocking connect is under way.
        if (WSAGetLastError() == WSAEWOULDBLOCK)
            pending.add(std::move(s), addresses[i]);
        else
            closeKeepingError(s);
    }
    int winner = pending.waitFirst();
    if (winner < 0)
        return false;
    // Read before take shifts the arrays down.
    uint32_t to = pending.addresses[winner];
    SocketHandle s = pending.take(winner);
    pending.closeAll();
    setBlocking(s.get(), true);
    socketHandle = s.release();
    if (address)
        *address = ipv4Address(to, port);
    return true;
}

bool AbSocket::listen(int port, sockaddr_in* address)
{
    // A given address is input and output: its family must be AF_INET and its s_addr picks the
    // local interface; without it the socket binds INADDR_ANY.
    if ((address && address->sin_family != AF_INET) || !validPort(port))
        return false;
    SocketHandle s = openSocket();
    if (!s)
        return false;
    if (socketOptions & optionReuseAddress) {
        BOOL on = TRUE;
        setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&on), sizeof on);
    }
    sockaddr_in at = ipv4Address(address ? address->sin_addr.s_addr : INADDR_ANY, port);
    if (bind(s.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        closeKeepingError(s);
        return false;
    }
    ::listen(s.get(), listenBacklog);
    if (address) {
        int length = sizeof *address;
        // Writes back the address actually bound, e.g. the port the system chose when port is 0.
        getsockname(s.get(), reinterpret_cast<sockaddr*>(address), &length);
    }
    // The previous handle is closed only once the new socket is bound, so a failed listen leaves
    // the object as it was.
    close(false);
    socketHandle = s.release();
    return true;
}

AbSocket* AbSocket::accept(sockaddr_in* address, uint32_t flags)
{
    // rounds counts 2-second waits; the timeoutMask bits give a limit in minutes, 0 meaning none.
    // With limit 1, round 31 (62 s) is the first past 60 and fails with WSAETIMEDOUT.
    for (long rounds = 1;; ++rounds) {
        int ready = selectOne(socketHandle, true, acceptRoundSeconds * 1000);
        if (ready < 0 || !socketHandle)
            return nullptr;
        if (ready > 0)
            break;
        long limit = flagsWord & timeoutMask;
        if (limit && rounds * acceptRoundSeconds > limit * 60) {
            WSASetLastError(WSAETIMEDOUT);
            return nullptr;
        }
    }
    int length = sizeof *address;
    SocketHandle s(::accept(socketHandle, reinterpret_cast<sockaddr*>(address), address ? &length : nullptr));
    if (!s)
        return nullptr;
    // Only when create returns an object does s give up the accepted handle; otherwise s still
    // owns it when the scope ends.
    AbSocket* connection = create(socketType, s.get(), flags, 0);
    if (connection)
        s.release();
    return connection;
}
