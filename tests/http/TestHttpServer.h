#pragma once
// A one-connection HTTP server on 127.0.0.1 for the client's tests. It keeps
// every byte it receives: an optional CONNECT head (when it plays a proxy), the
// request head and the body that its Content-Length announces, and whatever
// the client sends after that until it closes. It can put the XOR stand-in
// for TLS under the request.

#include "tls/AbSocketSsl.h"

#include <memory>
#include <string>
#include <thread>

struct ServerScript {
    std::string reply = "HTTP/1.0 200 OK\r\n\r\n";
    bool tls = false;        // XOR session before the request
    bool ownBuffers = true;  // the handler kind of that session
    bool refuseTls = false;  // answer the handshake with a refusal
    bool tunnel = false;     // read a CONNECT head first and answer tunnelReply
    std::string tunnelReply = "HTTP/1.0 200 Connection established\r\nProxy-agent: test\r\n\r\n";
};

struct ServerSeen {
    bool accepted = false;
    std::string tunnelHead; // the CONNECT head, as it came in plain
    std::string head;       // the request head, blank line included
    std::string body;       // the bytes its Content-Length announced
    std::string trailing;   // anything the client sent after them
    std::string tlsHost;    // the name the client's handshake gave
};

class TestHttpServer {
public:
    explicit TestHttpServer(ServerScript script);
    ~TestHttpServer();

    int port() const { return listenPort; }
    // "http://127.0.0.1:port" followed by rest (the scheme may be replaced).
    std::string url(const std::string& rest, const char* scheme = "http") const;
    // Waits for the connection to end; what the server received.
    const ServerSeen& finish();

private:
    void serve();
    void converse(AbSocketSsl& connection);
    bool runTunnel(AbSocketSsl& connection);
    bool runTls(AbSocketSsl& connection);

    ServerScript script;
    ServerSeen seen;
    AbSocketSsl listener;
    int listenPort = 0;
    std::thread worker;
};

// Reads lines up to and including the empty one that ends a head.
std::string readHead(AbSocket& connection);
// Sends every byte; false when the connection failed.
bool sendAll(AbSocket& connection, const std::string& data);
// The value of the Content-Length line of a head, 0 without one.
size_t contentLength(const std::string& head);
