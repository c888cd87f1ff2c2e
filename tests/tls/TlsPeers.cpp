/*
 * Threads that play the peers of the TLS tests over loopback sockets. ScriptServer's worker
 * accepts one connection with acceptOne and hands it to the script. Middle's worker accepts the
 * client, connects to the server and relays in run: client bytes pass straight through passOn,
 * while server bytes are buffered, cut into whole records by passRecords and sent by deliver, with
 * tamperWith taking the first application record when a tamper is set. OpensslClient only asks the
 * world over a control connection and reads its reply in finish.
 */
#include "TlsPeers.h"

namespace {

const int recordHeader = 5;
const unsigned char applicationData = 0x17;

// Waits up to timeoutMs for one of the sockets to be readable: it, or
// INVALID_SOCKET.
SOCKET readable(SOCKET a, SOCKET b, int timeoutMs)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(a, &set);
    if (b != INVALID_SOCKET)
        FD_SET(b, &set);
    // 1500 ms gives {1, 500000}.
    timeval wait = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Winsock ignores the first argument; 0 is a timeout and -1 an error, and both are returned as
    // INVALID_SOCKET.
    if (select(0, &set, nullptr, nullptr, &wait) < 1)
        return INVALID_SOCKET;
    // When both are readable, a wins, and run passes the client first.
    return FD_ISSET(a, &set) ? a : b;
}

// The one connection of a listener, or none after ten seconds.
SOCKET acceptOne(LoopbackListener& listener)
{
    // Ten seconds' wait, so a test whose client never comes doesn't hang the worker.
    if (readable(listener.handle, INVALID_SOCKET, 10000) == INVALID_SOCKET)
        return INVALID_SOCKET;
    return listener.acceptOne();
}

int recordLength(const std::string& bytes)
{
    // The record length is big-endian in header bytes 3 and 4: 0x01 0x00 gives 256; the caller
    // ensures the five-byte header is all there.
    return static_cast<unsigned char>(bytes[3]) << 8 | static_cast<unsigned char>(bytes[4]);
}

} // namespace

ScriptServer::ScriptServer(std::function<void(SOCKET)> script)
{
    // The worker uses listener, which the header declares before worker, so it is built first.
    worker = std::thread([this, script] {
        SOCKET s = acceptOne(listener);
        if (s == INVALID_SOCKET)
            return;
        script(s);
        closesocket(s);
    });
}

ScriptServer::~ScriptServer()
{
    // Waits for the script, or for acceptOne to give up after ten seconds.
    worker.join();
}

Middle::Middle(int serverPort, Tamper tamper, int sendSize) : serverPort(serverPort), tamper(tamper), sendSize(sendSize)
{
    worker = std::thread([this] { run(); });
}

Middle::~Middle()
{
    // run and tamperWith poll stopping every 50 ms; a wait in acceptOne still lasts up to its ten
    // seconds.
    stopping = true;
    worker.join();
}

void Middle::run()
{
    client = acceptOne(listener);
    server = client == INVALID_SOCKET ? INVALID_SOCKET : rawConnect(serverPort);
    BOOL noDelay = TRUE;
    // No delay on the client's socket, so the small sends of deliver go out apart rather than
    // joined.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    bool going = server != INVALID_SOCKET;
    while (going && !stopping) {
        // The 50 ms wait lets the loop see stopping.
        SOCKET ready = readable(client, server, 50);
        if (ready == client)
            going = passOn(client, server);
        else if (ready == server)
            going = passOn(server, client);
    }
    closesocket(client);
    closesocket(server);
}

// The client's bytes go on as they come; the server's a record at a time.
bool Middle::passOn(SOCKET from, SOCKET to)
{
    char chunk[16384];
    int n = recv(from, chunk, sizeof chunk, 0);
    if (n < 1) {
        // The server's last bytes, a record cut short, still reach the client.
        if (from == server)
            deliver(fromServer);
        return false;
    }
    if (from == client)
        return rawSend(to, chunk, n);
    // A record can span several reads, so the bytes wait here until passRecords finds one whole.
    fromServer.append(chunk, n);
    return passRecords();
}

bool Middle::passRecords()
{
    // A length of 16 makes a record of 21 bytes, passed on only once all 21 are buffered.
    while (fromServer.size() >= recordHeader &&
           fromServer.size() >= static_cast<size_t>(recordHeader + recordLength(fromServer))) {
        size_t size = recordHeader + recordLength(fromServer);
        std::string record = fromServer.substr(0, size);
        fromServer.erase(0, size);
        bool application = static_cast<unsigned char>(record[0]) == applicationData;
        // applicationSeen counts every application record; only the first is tampered, when a
        // tamper is set, and that ends the passing on.
        if (application && applicationSeen++ == 0 && tamper != Tamper::none)
            return tamperWith(record);
        if (!deliver(record))
            return false;
    }
    return true;
}

bool Middle::deliver(const std::string& bytes)
{
    if (sendSize == 0)
        return rawSend(client, bytes.data(), static_cast<int>(bytes.size()));
    for (size_t at = 0; at < bytes.size(); at += sendSize) {
        // A 21-byte record with sendSize 8 goes as 8, 8 and 5.
        int n = static_cast<int>(bytes.size() - at < static_cast<size_t>(sendSize) ? bytes.size() - at : sendSize);
        if (!rawSend(client, bytes.data() + at, n))
            return false;
        Sleep(1); // separate segments, separate reads
    }
    return true;
}

// Ends the passing on: at once for a cut, else when the client closes.
bool Middle::tamperWith(const std::string& record)
{
    std::string body = record.substr(recordHeader);
    switch (tamper) {
    case Tamper::cutBody:
        // A 40-byte body arrives as the header and 20 bytes.
        deliver(record.substr(0, recordHeader + body.size() / 2));
        return false;
    case Tamper::cutHeader:
        // Three bytes, short of the length field.
        deliver(record.substr(0, 3));
        return false;
    case Tamper::oversized:
        // The length bytes announce the 20000 bytes that follow; the real record is dropped.
        deliver(std::string("\x17\x03\x03\x4e\x20", recordHeader) + std::string(20000, 'x'));
        break;
    default:
        // XOR with 0x55 changes every byte of the body and keeps the header and length as they
        // were.
        for (char& c : body)
            c = static_cast<char>(c ^ 0x55);
        deliver(record.substr(0, recordHeader) + body);
        break;
    }
    // Reads and drops what the client sends until it closes or the middle stops; run then closes
    // both sockets.
    char sink[4096];
    while (!stopping)
        if (readable(client, INVALID_SOCKET, 50) == client && recv(client, sink, sizeof sink, 0) < 1)
            break;
    return false;
}

OpensslClient::OpensslClient(int worldPort, int serverPort) : control(rawConnect(worldPort))
{
    // The request is the server's port and a newline.
    std::string request = std::to_string(serverPort) + "\n";
    if (control != INVALID_SOCKET)
        rawSend(control, request.data(), static_cast<int>(request.size()));
}

OpensslClient::~OpensslClient()
{
    closesocket(control);
}

bool OpensslClient::finish(std::string& report, std::string& output)
{
    const std::string mark = "--- output\n";
    std::string reply;
    char chunk[4096];
    // Reads until the world closes the control connection, so this blocks until then.
    for (int n; (n = recv(control, chunk, sizeof chunk, 0)) > 0;)
        reply.append(chunk, n);
    size_t at = reply.find(mark);
    // No mark leaves report and output as they were.
    if (at == std::string::npos)
        return false;
    report = reply.substr(0, at);
    output = reply.substr(at + mark.size());
    return true;
}
