/*
 * Plays one scripted exchange on a worker thread. The constructor listens on a loopback port that
 * the system picks and then starts serve. serve takes a single connection, goes through the
 * optional CONNECT step, the optional XOR handshake and the request, and fills seen as it goes.
 * The test reads seen only through finish, after the join, so the two threads never touch it at
 * once.
 */
#include "TestHttpServer.h"

#include "XorTls.h"

#include <cstdlib>
#include <cstring>

// A line longer than the buffer arrives in pieces, which are appended in turn. An end or failure
// of the connection returns the part read so far.
std::string readHead(AbSocket& connection)
{
    std::string head;
    char line[4096];
    for (;;) {
        int n = connection.readLine(line, sizeof line);
        if (n < 1)
            return head;
        head.append(line, n);
        if (std::strcmp(line, "\r\n") == 0 || std::strcmp(line, "\n") == 0)
            return head;
    }
}

// sendRaw may take fewer bytes than offered, so the rest is sent again from where it stopped.
bool sendAll(AbSocket& connection, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        int n = connection.sendRaw(data.data() + sent, static_cast<int>(data.size() - sent), 0);
        if (n < 1)
            return false;
        sent += n;
    }
    return true;
}

// Only this exact spelling after a CRLF is found. 18 is the length of the search text, so strtoul
// starts at the digits and stops at the CR; "Content-Length: 5\r\n" gives 5.
size_t contentLength(const std::string& head)
{
    size_t at = head.find("\r\nContent-Length: ");
    return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 18, nullptr, 10);
}

TestHttpServer::TestHttpServer(ServerScript script) : script(std::move(script))
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose the port. If listen fails, listenPort stays 0.
    if (listener.listen(0, &address))
        listenPort = ntohs(address.sin_port);
    listener.setFlags(1); // a client that never comes is given up after a minute
    worker = std::thread([this] { serve(); });
}

TestHttpServer::~TestHttpServer()
{
    finish();
}

std::string TestHttpServer::url(const std::string& rest, const char* scheme) const
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(listenPort) + rest;
}

const ServerSeen& TestHttpServer::finish()
{
    if (worker.joinable())
        worker.join();
    return seen;
}

void TestHttpServer::serve()
{
    // The listener is closed at once, so no second client gets in. A failed accept or a socket of
    // another kind leaves accepted false.
    std::unique_ptr<AbSocket> accepted(listener.accept(nullptr, 0));
    listener.close(false);
    auto* connection = dynamic_cast<AbSocketSsl*>(accepted.get());
    if (!connection)
        return;
    seen.accepted = true;
    if ((!script.tunnel || runTunnel(*connection)) && (!script.tls || runTls(*connection)))
        converse(*connection);
    // Whatever comes until the client closes is kept as well.
    connection->shutdown(SD_SEND);
    char chunk[4096];
    for (int n; (n = connection->read(chunk, sizeof chunk)) > 0;)
        seen.trailing.append(chunk, n);
}

void TestHttpServer::converse(AbSocketSsl& connection)
{
    seen.head = readHead(connection);
    size_t length = contentLength(seen.head);
    char chunk[4096];
    while (seen.body.size() < length) {
        // Reads stop at the announced length, so anything beyond it goes to trailing. For a length
        // of 5000, the reads ask for 4096 and then 904 bytes.
        size_t want = length - seen.body.size() < sizeof chunk ? length - seen.body.size() : sizeof chunk;
        int n = connection.read(chunk, static_cast<int>(want));
        if (n < 1)
            return;
        seen.body.append(chunk, n);
    }
    sendAll(connection, script.reply);
}

bool TestHttpServer::runTunnel(AbSocketSsl& connection)
{
    seen.tunnelHead = readHead(connection);
    sendAll(connection, script.tunnelReply);
    const std::string& reply = script.tunnelReply;
    // The request is read only after a reply that starts as an HTTP/1.0 200 and ends with the
    // blank line.
    return reply.compare(0, 13, "HTTP/1.0 200 ") == 0 && reply.size() >= 4
        && reply.compare(reply.size() - 4, 4, "\r\n\r\n") == 0;
}

bool TestHttpServer::runTls(AbSocketSsl& connection)
{
    if (script.refuseTls) {
        char hello[300];
        connection.readLine(hello, sizeof hello);
        connection.sendString("XOR-NO\r\n");
        return false;
    }
    auto* context = new XorContext(true, script.ownBuffers);
    auto* handler = static_cast<XorHandler*>(context->createHandler());
    if (!connection.attachHandler(handler))
        return false;
    seen.tlsHost = handler->host;
    return true;
}
