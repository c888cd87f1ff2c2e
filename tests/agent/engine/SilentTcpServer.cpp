/*
 * Binds a TCP listener to the given address and port, then a worker thread accepts connections in
 * a loop, keeps each accepted socket open without reading or writing, counts it and sets a
 * manual-reset event that awaitConnection waits on. The destructor closes the listener so the
 * blocked accept fails and the worker returns, joins the worker, and only then closes the held
 * connections.
 */
#include "SilentTcpServer.h"

#include <ws2tcpip.h>

namespace {

// Returns INVALID_SOCKET when either the socket or the bind fails, closing the socket in the
// second case, so the constructor needs one check.
SOCKET boundStream(const char* address, int port)
{
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return s;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<u_short>(port));
    local.sin_addr.s_addr = inet_addr(address);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

}  // namespace

SilentTcpServer::SilentTcpServer(const char* address, int port)
    : listener(boundStream(address, port)), acceptedEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    if (listener == INVALID_SOCKET)
        return;
    if (listen(listener, 16) != 0) {
        closesocket(listener);
        listener = INVALID_SOCKET;
        return;
    }
    worker = std::thread([this] {
        for (;;) {
            SOCKET connection = accept(listener, nullptr, nullptr);
            if (connection == INVALID_SOCKET)
                return;
            held.push_back(connection);
            ++accepted;
            // The event is manual-reset and never reset, so after the first connection every later
            // awaitConnection returns at once.
            SetEvent(acceptedEvent);
        }
    });
}

SilentTcpServer::~SilentTcpServer()
{
    if (listener != INVALID_SOCKET) {
        closesocket(listener);
        worker.join();
    }
    for (SOCKET s : held)
        closesocket(s);
    CloseHandle(acceptedEvent);
}

bool SilentTcpServer::awaitConnection(int milliseconds)
{
    return WaitForSingleObject(acceptedEvent, milliseconds) == WAIT_OBJECT_0;
}
