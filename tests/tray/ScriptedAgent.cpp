/*
 * Runs a fake agent for the tray tests. The constructor opens a loopback listener, publishes its
 * port in the registry and starts one thread running serve, so the listener, greeting and replies
 * must be ready before that thread starts. serve accepts connections one at a time and hands each
 * to serveConnection, which sends the greeting and pairs each line that readRequest collects with
 * the next reply. The script index next carries over from one connection to the next. The
 * manual-reset event finish lets every wait end when the peer is destroyed, and lock guards
 * received and accepted, which the test thread reads.
 */
#include "ScriptedAgent.h"

#include "AgentTestWorld.h"
#include "LoopbackPeer.h"

void publishPort(DWORD port)
{
    RegistryKey key;
    // If the key can't be created, for example without rights to HKEY_LOCAL_MACHINE, nothing is
    // written and no error is reported.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, agentSubkey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.out(),
                        nullptr) == ERROR_SUCCESS)
        RegSetValueExA(key.get(), "AdminPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
}

ScriptedAgent::ScriptedAgent(std::string greeting, std::vector<ScriptedReply> replies, AfterScript after)
    : greeting(std::move(greeting)), replies(std::move(replies)), after(after)
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener.reset(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in at = loopbackAt(0);
    bind(listener.get(), reinterpret_cast<sockaddr*>(&at), sizeof at);
    listen(listener.get(), 4);
    publishPort(boundPort(listener.get()));
    peer = std::thread([this] { serve(); });
}

ScriptedAgent::~ScriptedAgent()
{
    // The order matters: closing the listener makes a blocked accept fail so serve returns, then
    // setting finish ends any wait in readRequest, serveConnection or serve. Only after both can
    // join return.
    listener.reset();
    SetEvent(finish.get());
    peer.join();
    WSACleanup();
}

std::string ScriptedAgent::requests() const
{
    std::lock_guard<std::mutex> hold(lock);
    return received;
}

int ScriptedAgent::connections() const
{
    std::lock_guard<std::mutex> hold(lock);
    return accepted;
}

void ScriptedAgent::serve()
{
    // Shared by all connections: if the tray drops the connection after reply 2 of 5, the next
    // connection gets its greeting and then reply 3.
    size_t next = 0;
    for (;;) {
        SocketHandle connection(accept(listener.get(), nullptr, nullptr));
        if (!connection)
            return;
        {
            std::lock_guard<std::mutex> hold(lock);
            ++accepted;
        }
        // A false result means the tray dropped the connection, so the socket closes as the handle
        // leaves scope and the loop accepts the next connection.
        if (!serveConnection(connection.get(), next))
            continue;
        if (after == AfterScript::close)
            connection.reset();
        // Nothing is accepted from here on, so later connections sit in the listen backlog
        // unanswered until destruction.
        WaitForSingleObject(finish.get(), INFINITE);
        return;
    }
}

// True when the script is done or the peer is being destroyed; false when
// the tray dropped the connection first.
bool ScriptedAgent::serveConnection(SOCKET connection, size_t& next)
{
    send(connection, greeting.data(), static_cast<int>(greeting.size()), 0);
    while (next < replies.size()) {
        if (!readRequest(connection))
            return WaitForSingleObject(finish.get(), 0) == WAIT_OBJECT_0;
        const ScriptedReply& reply = replies[next++];
        if (WaitForSingleObject(finish.get(), reply.delayMs) == WAIT_OBJECT_0)
            return true;
        send(connection, reply.bytes.data(), static_cast<int>(reply.bytes.size()), 0);
    }
    return true;
}

// Waits in short steps, so that a peer being destroyed stops waiting.
bool ScriptedAgent::readRequest(SOCKET connection)
{
    while (WaitForSingleObject(finish.get(), 0) != WAIT_OBJECT_0) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(connection, &readable);
        timeval step = {0, 100000};
        int ready = select(0, &readable, nullptr, nullptr, &step);
        char c;
        // A select error, a recv of 0 (the peer closed) or a failed recv all mean the connection
        // is gone. Reading one byte at a time leaves everything after the newline unread.
        if (ready < 0 || (ready > 0 && recv(connection, &c, 1, 0) != 1))
            return false;
        if (ready == 0)
            continue;
        std::lock_guard<std::mutex> hold(lock);
        received += c;
        if (c == '\n')
            return true;
    }
    return false;
}
