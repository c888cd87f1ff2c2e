#pragma once
// Small Winsock helpers shared by the files of the socket class and by the
// library's other socket code.

#include "win/Handles.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

class AbSocket;

// Sends the whole range through the socket's virtual sendRaw, calling it at
// least once so that an empty range still reaches a derived send.
bool sendWhole(AbSocket& s, const char* data, int length, int sendFlags);

// The socket's read (bytes it already holds come first), except that it
// never takes more from the connection than count: with less room than the
// socket's own buffer, an empty buffer is not refilled and the bytes come
// straight through the virtual recvRaw, so none stays behind in the socket.
int readAtMost(AbSocket& s, char* buffer, int count);

// A child process must not keep our connections open.
inline void makeNonInheritable(SOCKET s)
{
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

inline sockaddr_in ipv4Address(uint32_t address, int port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = address;
    return a;
}

inline timeval timeLimit(long milliseconds)
{
    return {milliseconds / 1000, milliseconds % 1000 * 1000};
}

// select on one handle for reading (or writing), waiting at most the given
// time; its result.
inline int selectOne(SOCKET s, bool forReading, long milliseconds)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval limit = timeLimit(milliseconds);
    return select(0, forReading ? &set : nullptr, forReading ? nullptr : &set, nullptr, &limit);
}

// Puts the thread's Winsock error back when the scope ends, so that closing
// a socket on the way out does not lose the error that made us close it.
class KeptSocketError {
public:
    KeptSocketError() : error(WSAGetLastError()) {}
    ~KeptSocketError() { WSASetLastError(error); }
    KeptSocketError(const KeptSocketError&) = delete;
    KeptSocketError& operator=(const KeptSocketError&) = delete;

private:
    int error;
};

inline void closeKeepingError(SocketHandle& s)
{
    KeptSocketError kept;
    s.reset();
}

inline bool validPort(int port)
{
    return port >= 0 && port <= 0xFFFF;
}
