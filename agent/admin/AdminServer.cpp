#include "admin/AdminServer.h"

#include "admin/DomainConfig.h"
#include "engine/DdnsUpdater.h"
#include "sockets/AbSocket.h"

DomainList domainList;
ClientList clientList;
std::atomic<int> adminPort{0};
std::atomic<long> serverStopFlag{0};

namespace {

const char greeting[] = "+OK DDNS Agent Ready\r\n";
// The listener takes one place of the read set; the clients after the first
// 63 wait until an earlier one leaves.
const int watchedClients = FD_SETSIZE - 1;
// A client with this much of its replies still unsent gets no further answers
// until it reads them, so that one that never reads cannot hold the server.
const int replyBacklogLimit = 64 * 1024;
// How often a stop that waits for the engines says that it still does.
const DWORD stopProgressMs = 1000;

bool wouldBlock()
{
    return AbSocket::lastError() == WSAEWOULDBLOCK;
}

bool canAnswer(const AdminClient& client)
{
    return client.pendingOutput() < replyBacklogLimit;
}

// A request to answer, or a client to drop: one whose input is over goes
// only once its replies have been sent.
bool hasRequest(const AdminClient& client)
{
    AdminRequestBuffer::State state = client.input.state();
    if (state == AdminRequestBuffer::finished)
        return client.pendingOutput() == 0;
    return canAnswer(client) && state != AdminRequestBuffer::needMore;
}

bool wantsInput(const AdminClient& client)
{
    return canAnswer(client) && client.input.state() == AdminRequestBuffer::needMore;
}

bool listenOnLoopback(AbSocket& listener)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!listener.listen(0, &address))
        return false;
    adminPort = ntohs(address.sin_port);
    return true;
}

// Only a peer on the connection's own local address may administer: the
// listener is bound to 127.0.0.1, so this keeps connections from 127.0.0.1.
bool isOwnAddress(AbSocket& connection, const sockaddr_in& peer)
{
    sockaddr_in local{};
    int length = sizeof local;
    if (!connection.getSockName(reinterpret_cast<sockaddr*>(&local), &length))
        return false;
    return local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

void acceptClient(AbSocket& listener)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    AbSocket* connection = listener.accept(&peer, 0);
    if (!connection)
        return;
    if (!isOwnAddress(*connection, peer)) {
        delete connection;
        return;
    }
    connection->setNonBlocking(true);
    auto client = new AdminClient(connection);
    clientList.append(client);
    client->send(greeting);
}

// Fills the sets for one pass and waits. A client that still holds a whole
// request needs no data to be served, so the wait is then only a poll.
int waitForClients(AbSocket& listener, fd_set& readSet, fd_set& writeSet)
{
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_SET(listener.handle(), &readSet);
    bool ready = false;
    int watched = 0;
    for (AdminClient* client = clientList.first(); client && watched < watchedClients; client = client->next) {
        ++watched;
        if (wantsInput(*client))
            FD_SET(client->socket->handle(), &readSet);
        if (client->pendingOutput() > 0)
            FD_SET(client->socket->handle(), &writeSet);
        ready = ready || hasRequest(*client);
    }
    timeval poll{0, 0};
    // Windows ignores the count of handles.
    return select(0, &readSet, &writeSet, nullptr, ready ? &poll : nullptr);
}

// Sends, receives and answers at most one request; false drops the client.
bool serveClient(AdminClient& client, bool readable, bool writable)
{
    if (writable && !client.flush())
        return false;
    if (readable && !client.receive())
        return false;
    return !hasRequest(client) || handleAdminCommand(&client);
}

void serveClients(fd_set& readSet, fd_set& writeSet)
{
    int watched = 0;
    AdminClient* client = clientList.first();
    while (client && watched < watchedClients) {
        ++watched;
        SOCKET handle = client->socket->handle();
        if (serveClient(*client, FD_ISSET(handle, &readSet), FD_ISSET(handle, &writeSet))) {
            client = client->next;
        } else {
            AdminClient* dropped = client;
            client = clientList.unlink(dropped);
            delete dropped;
        }
    }
}

void serve(AbSocket& listener)
{
    fd_set readSet;
    fd_set writeSet;
    while (serverStopFlag == 0) {
        int result = waitForClients(listener, readSet, writeSet);
        if (result < 0)
            return;
        if (result > 0 && FD_ISSET(listener.handle(), &readSet))
            acceptClient(listener);
        else
            serveClients(readSet, writeSet);
    }
}

// The listener, the port published and the loop; -1 when the listener
// cannot be set up.
int listenAndServe()
{
    AbSocket listener(SOCK_STREAM, 0, 0);
    if (!listenOnLoopback(listener))
        return -1;
    publishAdminPort(adminPort);
    serve(listener);
    return 0;
}

DWORD millisecondsUntil(ULONGLONG moment)
{
    ULONGLONG now = GetTickCount64();
    return moment > now ? static_cast<DWORD>(moment - now) : 0;
}

// Every engine is asked to stop first and then waited for, all together
// within one engine's wait however many there are. The progress goes by the
// clock, not by the engines: engines that end one after another, each within
// a second, must not make the stop look stuck. A subdomain's destructor then
// finds its engine's thread ended or let go.
void stopEngines(void (*stillStopping)())
{
    for (MyDdnsUpdater* domain = domainList.first(); domain; domain = domain->next)
        domain->getEngine()->requestStop();
    ULONGLONG nextProgress = GetTickCount64() + stopProgressMs;
    for (MyDdnsUpdater* domain = domainList.first(); domain; domain = domain->next) {
        while (!domain->getEngine()->awaitStop(millisecondsUntil(nextProgress))) {
            if (stillStopping)
                stillStopping();
            nextProgress = GetTickCount64() + stopProgressMs;
        }
    }
    while (MyDdnsUpdater* domain = domainList.popFront())
        delete domain;
}

void tearDown(void (*stillStopping)())
{
    stopEngines(stillStopping);
    while (AdminClient* client = clientList.popFront())
        delete client;
}

} // namespace

AdminClient::~AdminClient()
{
    delete socket;
}

bool AdminClient::receive()
{
    if (input.room() == 0)
        return true;
    int received = socket->recvRaw(input.space(), input.room(), 0);
    if (received > 0)
        input.added(received);
    else if (received == 0)
        input.endOfInput();
    else if (!wouldBlock())
        return false;
    return true;
}

bool AdminClient::send(const RefString& reply)
{
    if (outputSent > 0) {
        output = output.mid(outputSent + 1);
        outputSent = 0;
    }
    output += reply;
    return flush();
}

bool AdminClient::flush()
{
    while (pendingOutput() > 0) {
        int sent = socket->sendRaw(output.c_str() + outputSent, pendingOutput(), 0);
        if (sent < 0 && !wouldBlock())
            return false;
        if (sent <= 0)
            return true;
        outputSent += sent;
    }
    output.clear();
    outputSent = 0;
    return true;
}

// Whether the loop ran or the listener failed, everything that was started
// ends here.
int runAdminServer(void (*stillStopping)())
{
    loadDomains();
    AbSocket::startup(0);
    int result = listenAndServe();
    DWORD reason = GetLastError();
    tearDown(stillStopping);
    AbSocket::cleanup();
    SetLastError(reason);
    return result;
}

void requestAdminServerStop()
{
    ++serverStopFlag;
    AbSocket wake(SOCK_STREAM, 0, 0);
    wake.connect(htonl(INADDR_LOOPBACK), adminPort);
    wake.close(false);
}
