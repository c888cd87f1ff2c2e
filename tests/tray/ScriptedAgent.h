#pragma once
// A peer on 127.0.0.1 in the agent's place, for what the real agent never
// does: a wrong greeting, silence, late replies, lines longer than the
// tray's buffer, a stop in the middle of a line or a listing. It publishes
// its port as the agent does. Each connection gets the greeting; then each
// request line read gets the script's next reply (bytes as they go on the
// wire), after that reply's delay. A connection that the tray drops ends
// there, and the script goes on with the next connection. After the script
// the peer keeps its connection open and silent, or closes it, and leaves
// any later connection unanswered until it is destroyed.

#include "win/Handles.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ScriptedReply {
    ScriptedReply(const char* bytes) : bytes(bytes) {}
    ScriptedReply(std::string bytes, DWORD delayMs = 0) : bytes(std::move(bytes)), delayMs(delayMs) {}
    std::string bytes;
    DWORD delayMs = 0;
};

enum class AfterScript { silence, close };

class ScriptedAgent {
public:
    ScriptedAgent(std::string greeting, std::vector<ScriptedReply> replies,
                  AfterScript after = AfterScript::silence);
    // Closing the listener ends a wait for a connection that never came.
    ~ScriptedAgent();
    ScriptedAgent(const ScriptedAgent&) = delete;
    ScriptedAgent& operator=(const ScriptedAgent&) = delete;

    // The request lines read so far, on every connection, as they came.
    std::string requests() const;
    int connections() const;

private:
    void serve();
    bool serveConnection(SOCKET connection, size_t& next);
    bool readRequest(SOCKET connection);

    std::string greeting;
    std::vector<ScriptedReply> replies;
    AfterScript after;
    SocketHandle listener;
    Handle finish{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    mutable std::mutex lock;
    std::string received;
    int accepted = 0;
    std::thread peer;
};

// Writes the agent's "AdminPort", creating its key when needed.
void publishPort(DWORD port);
