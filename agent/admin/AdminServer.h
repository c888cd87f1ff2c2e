#pragma once
// The administration server, the agent's main loop: it loads the configured
// subdomains, listens on 127.0.0.1 with a port that the system chooses,
// publishes that port in "AdminPort" and serves every client from one select
// loop until a stop is requested.

#include "admin/AdminRequestBuffer.h"
#include "engine/MyDdnsUpdater.h"
#include "strings/IntrusiveList.h"
#include "strings/RefString.h"

#include <atomic>

class AbSocket;

// One accepted connection. Requests are answered from whole lines of its
// input; replies wait in its output while the connection takes no more.
struct AdminClient {
    explicit AdminClient(AbSocket* connection) : socket(connection) {}
    ~AdminClient();
    AdminClient(const AdminClient&) = delete;
    AdminClient& operator=(const AdminClient&) = delete;

    // Receives what has arrived; false when the connection has failed.
    bool receive();
    // Queues a reply and sends as much of the output as the connection
    // takes; false when the connection has failed.
    bool send(const RefString& reply);
    bool flush();
    int pendingOutput() const { return output.length() - outputSent; }

    AdminClient* previous = nullptr;
    AdminClient* next = nullptr;
    AbSocket* socket;  // owned
    AdminRequestBuffer input;
    RefString output;
    int outputSent = 0;
};

using ClientList = IntrusiveList<AdminClient>;

// The server thread alone touches the two lists.
extern DomainList domainList;
extern ClientList clientList;
// The listener's port in host order; 0 until it listens.
extern std::atomic<int> adminPort;
// Raised once a stop is requested; never lowered.
extern std::atomic<long> serverStopFlag;

// 0 after an orderly stop, -1 when the listener cannot be set up (the
// thread's last error then tells why). Either way every engine is stopped and
// everything started is released before it returns; while it waits for the
// engines to end, stillStopping (when given) is called about once a second.
int runAdminServer(void (*stillStopping)() = nullptr);
// Called from another thread: raises the stop flag and wakes the loop.
void requestAdminServerStop();

// Answers the next request line of a client; false when the client is to be
// dropped (the peer closed, or its line is too long).
bool handleAdminCommand(AdminClient* client);
// The whole reply to one request line, its line end removed; the words of
// the line are cut in place.
RefString answerAdminRequest(char* request);
