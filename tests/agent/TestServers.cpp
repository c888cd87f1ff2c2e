/*
 * Each server binds a socket with bound and serves it on a worker thread started by its
 * constructor. Each destructor ends that thread before freeing what the thread uses. The TCP
 * worker blocks in accept and ends when the listener is closed. The DNS worker polls with a
 * receive timeout and ends when stopping is set.
 */
#include "TestServers.h"

#include <ws2tcpip.h>

namespace {

SOCKET bound(int type, const char* address, int port)
{
    SOCKET s = ::socket(AF_INET, type, 0);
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
    : listener(bound(SOCK_STREAM, address, port)), acceptedEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr))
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
            // The event is manual-reset, so once it is set, every later awaitConnection returns at
            // once.
            SetEvent(acceptedEvent);
        }
    });
}

SilentTcpServer::~SilentTcpServer()
{
    if (listener != INVALID_SOCKET) {
        // Closing the listener makes the blocked accept fail, which ends the worker and lets join
        // return; held is read only after that.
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

CraftedDnsServer::CraftedDnsServer(const char* address, Reply reply)
    : socket(bound(SOCK_DGRAM, address, 53)), reply(std::move(reply))
{
    if (socket == INVALID_SOCKET)
        return;
    // The 200 ms timeout makes recvfrom return regularly so that the loop sees stopping; timeouts
    // return -1 and are skipped by the n < 2 test.
    DWORD pollMs = 200;
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&pollMs), sizeof pollMs);
    worker = std::thread([this] {
        char buffer[1024];
        while (!stopping) {
            sockaddr_in sender = {};
            int senderLength = sizeof sender;
            int n = recvfrom(socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
            if (n < 2)
                continue;
            ++received;
            std::string answer = this->reply(std::string(buffer, n));
            sendto(socket, answer.data(), static_cast<int>(answer.size()), 0, reinterpret_cast<sockaddr*>(&sender),
                   senderLength);
        }
    });
}

CraftedDnsServer::~CraftedDnsServer()
{
    stopping = true;
    // The worker is never started when binding failed, so it is joined only if it exists.
    if (worker.joinable())
        worker.join();
    if (socket != INVALID_SOCKET)
        closesocket(socket);
}
