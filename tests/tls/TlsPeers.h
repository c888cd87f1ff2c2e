#pragma once
// Raw peers for the TLS tests, on 127.0.0.1: a server that plays a script on
// one connection, a man in the middle between a client and an openssl server
// that passes TLS records on and can tamper with the first record of
// application data, and the world's openssl client for our servers.

#include "LoopbackPeer.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// One connection, accepted and handed to the script; closed when the
// script returns.
class ScriptServer {
public:
    explicit ScriptServer(std::function<void(SOCKET)> script);
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    int port() const { return listener.port(); }

private:
    LoopbackListener listener;
    std::thread worker;
};

// What the middle does with the server's first record of application data.
enum class Tamper {
    none,       // passes it on
    cutBody,    // its header and half its body, then closes
    cutHeader,  // three bytes of its header, then closes
    oversized,  // a header announcing 20000 bytes and that many, then waits
    garbled,    // its header and a body of other bytes
};

class Middle {
public:
    // sendSize: the server's bytes reach the client in sends of at most this
    // many bytes (0: a whole record at a time).
    Middle(int serverPort, Tamper tamper, int sendSize = 0);
    ~Middle();
    Middle(const Middle&) = delete;
    Middle& operator=(const Middle&) = delete;

    int port() const { return listener.port(); }
    int applicationRecords() const { return applicationSeen; }

private:
    void run();
    bool passOn(SOCKET from, SOCKET to);
    bool passRecords();
    bool deliver(const std::string& bytes);
    bool tamperWith(const std::string& record);

    int serverPort;
    Tamper tamper;
    int sendSize;
    LoopbackListener listener;
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    std::string fromServer; // received, not yet passed on
    std::atomic<int> applicationSeen{0};
    std::atomic<bool> stopping{false};
    std::thread worker;
};

// "openssl s_client" that the world runs against a port of ours (port_sclient
// of tests/tls/tls_world.py): it sends the world's sclient_text once the
// handshake is done and prints what the server sends until it closes.
class OpensslClient {
public:
    OpensslClient(int worldPort, int serverPort);
    ~OpensslClient();
    OpensslClient(const OpensslClient&) = delete;
    OpensslClient& operator=(const OpensslClient&) = delete;

    // After the server has closed: s_client's brief report (protocol,
    // verification, errors) and its output; false when the world said nothing.
    bool finish(std::string& report, std::string& output);

private:
    SOCKET control;
};
