#pragma once
// Small servers of the engine tests, on loopback addresses of the test's own
// namespace: one that accepts TCP connections and never answers, one that
// answers DNS questions with replies that the test makes.

#include <winsock2.h>

#include <atomic>
#include <functional>
#include <string>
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

// Answers every datagram on address:53 with the bytes that `reply` makes
// from the question (whose first two bytes are its id).
class CraftedDnsServer {
public:
    using Reply = std::function<std::string(const std::string& question)>;
    CraftedDnsServer(const char* address, Reply reply);
    ~CraftedDnsServer();
    CraftedDnsServer(const CraftedDnsServer&) = delete;
    CraftedDnsServer& operator=(const CraftedDnsServer&) = delete;

    bool listening() const { return socket != INVALID_SOCKET; }
    int questions() const { return received.load(); }

private:
    SOCKET socket = INVALID_SOCKET;
    Reply reply;
    std::atomic<int> received{0};
    std::atomic<bool> stopping{false};
    std::thread worker;
};
