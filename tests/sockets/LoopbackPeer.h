#pragma once
// Plain Winsock peers on 127.0.0.1 for the socket tests and benchmark: the
// other end of a connection is driven with the system's calls, not the class.

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

const uint32_t loopbackAddress = 0x0100007F; // 127.0.0.1 in network order

inline sockaddr_in loopbackAt(int port)
{
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = loopbackAddress;
    at.sin_port = htons(static_cast<u_short>(port));
    return at;
}

inline int boundPort(SOCKET s)
{
    sockaddr_in at = {};
    int length = sizeof at;
    getsockname(s, reinterpret_cast<sockaddr*>(&at), &length);
    return ntohs(at.sin_port);
}

// A listening socket on 127.0.0.1 with a port that the system chose.
class LoopbackListener {
public:
    LoopbackListener()
    {
        handle = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at = loopbackAt(0);
        bind(handle, reinterpret_cast<sockaddr*>(&at), sizeof at);
        listen(handle, 8);
    }
    ~LoopbackListener() { closesocket(handle); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return boundPort(handle); }
    SOCKET acceptOne() { return accept(handle, nullptr, nullptr); }

    SOCKET handle;
};

inline SOCKET rawConnect(int port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = loopbackAt(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

inline bool rawSend(SOCKET s, const void* data, int length)
{
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
        int n = send(s, at, length, 0);
        if (n <= 0)
            return false;
        at += n;
        length -= n;
    }
    return true;
}

// Waits (up to about five seconds) until count bytes can be read from s.
inline bool waitAvailable(SOCKET s, unsigned long count)
{
    for (int i = 0; i < 500; ++i) {
        u_long available = 0;
        if (ioctlsocket(s, FIONREAD, &available) != 0)
            return false;
        if (available >= count)
            return true;
        Sleep(10);
    }
    return false;
}

// Reads until the peer closes or count bytes came; the bytes read.
inline int rawReceive(SOCKET s, char* out, int count)
{
    int got = 0;
    while (got < count) {
        int n = recv(s, out + got, count - got, 0);
        if (n <= 0)
            break;
        got += n;
    }
    return got;
}

// A port of 127.0.0.1 on which nothing listens.
inline int deadPort()
{
    LoopbackListener probe;
    return probe.port();
}
