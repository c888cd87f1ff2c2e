#pragma once
// A server of the engine tests, on a loopback address of the test's own
// namespace, that accepts TCP connections and never answers.

#include <winsock2.h>

#include <atomic>
#include <thread>
#include <vector>

// Accepts connections on address:port and holds them open without a word.
class SilentTcpServer {
public:
    SilentTcpServer(const char* address, int port);
    ~SilentTcpServer();
    SilentTcpServer(const SilentTcpServer&) = delete;
    SilentTcpServer& operator=(const SilentTcpServer&) = delete;

    bool listening() const { return listener != INVALID_SOCKET; }
    // Waits until a connection has been accepted.
    bool awaitConnection(int milliseconds);
    int connections() const { return accepted.load(); }

private:
    SOCKET listener = INVALID_SOCKET;
    HANDLE acceptedEvent;
    std::atomic<int> accepted{0};
    std::vector<SOCKET> held;
    std::thread worker;
};
