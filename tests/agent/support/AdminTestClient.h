#pragma once
// A client of the administration protocol for tests, over plain Windows
// Sockets with receive time-outs, so that a test fails instead of hanging.

#include "AgentWaits.h"

#include <winsock2.h>

#include <string>
#include <vector>

class AdminTestClient {
public:
    AdminTestClient();
    ~AdminTestClient();
    AdminTestClient(const AdminTestClient&) = delete;
    AdminTestClient& operator=(const AdminTestClient&) = delete;

    // Connects to 127.0.0.1 from the given local address (any port).
    bool connect(int port, const char* from = "127.0.0.1");
    // Connects and reads the greeting; false unless it is the agent's.
    bool open(int port);
    void close();
    // Resets the connection instead of closing it in order.
    void abort();

    bool send(const std::string& bytes);
    // One line without its CR LF; false on time-out, close, or a line that
    // does not end in CR LF. The agent's slowest reply stops an engine.
    bool readLine(std::string& line, int timeoutMs = engineStopStepMs);
    // Sends a request line (CR LF added) and returns the one-line reply.
    std::string request(const std::string& line);
    // Sends a request line and returns the lines of its multi-line reply,
    // the first line included and the closing "." left out.
    std::vector<std::string> requestList(const std::string& line);
    // Reads the rest of a multi-line reply whose first line was read.
    std::vector<std::string> readListBody();
    // True when the peer ends the connection within the time-out, with
    // nothing more received before; a stopping agent closes it once its
    // engines have stopped.
    bool closedByPeer(int timeoutMs = engineStopStepMs);
    // True when nothing arrives within the time.
    bool silentFor(int milliseconds);

    SOCKET handle() const { return socket; }

private:
    static const int timedOut = -2;
    int receiveSome(int timeoutMs);

    SOCKET socket = INVALID_SOCKET;
    std::string pending;
    bool started = false;
};
