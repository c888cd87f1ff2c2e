#pragma once
// TCP socket object over a Windows Sockets handle: a receive buffer inside the
// object, line reading, an optional receive wait, byte counters and hooks
// around every raw send and receive. A derived class keeps the order of the
// virtual operations and may override any of them.

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "strings/RefString.h"
#include "win/Handles.h"

class AbSocket {
public:
    static constexpr int bufferSize = 3000;

    // Bits of the flags word.
    static constexpr uint32_t timeoutMask = 0x7F;   // minutes (seconds for relay with waitSeconds)
    static constexpr uint32_t waitMinutes = 0x80;   // receive wait on, value in minutes
    static constexpr uint32_t nonBlocking = 0x100;  // set by setNonBlocking
    static constexpr uint32_t waitSeconds = 0x400;  // receive wait on as well

    // socketOptions bit: SO_REUSEADDR on listening sockets.
    static constexpr uint32_t optionReuseAddress = 0x200;

    // The failure value of resolve.
    static constexpr uint32_t noAddress = 0xFFFFFFFF;

    AbSocket(int type = SOCK_STREAM, SOCKET handle = 0, uint32_t flags = 0);
    AbSocket(const AbSocket&) = delete;
    AbSocket& operator=(const AbSocket&) = delete;

    virtual int recvRaw(char* buffer, int length, int recvFlags);
    virtual ~AbSocket();
    virtual void onSend(const char* buffer, int length);
    virtual void onSent(const char* buffer, int length, int result);
    virtual void onReceive(char* buffer, int length);
    virtual void onReceived(char* buffer, int length, int result);
    virtual int shutdown(int how);
    virtual void close(bool graceful);
    virtual int sendRaw(const char* buffer, int length, int sendFlags);
    virtual int read(char* buffer, int count);
    virtual int unread(const char* data, int count);
    virtual int sendString(const char* text);
    virtual int readLine(char* buffer, int size);
    virtual bool getPeer(int* port, uint32_t* address);
    virtual bool getPeerAddress(sockaddr_in* address);
    virtual bool getPeerName(sockaddr* address, int* length);
    virtual bool getLocal(int* port, uint32_t* address);
    virtual bool getLocalAddress(sockaddr_in* address);
    virtual bool getSockName(sockaddr* address, int* length);
    virtual bool setKeepAlive(bool on, unsigned milliseconds);
    virtual bool setNonBlocking(bool on);
    virtual bool isNonBlocking();
    virtual bool attach(SOCKET handle);
    virtual SOCKET handle();
    virtual SOCKET detach();
    virtual void setFlags(uint32_t word);
    virtual uint32_t flags();
    virtual char* buffer();
    virtual void clearBuffer();
    virtual int bufferedCount();
    virtual bool hasPending();
    virtual uint64_t bytesReceived();
    virtual uint64_t bytesSent();
    virtual bool isReady();
    virtual const char* className();
    virtual AbSocket* create(int type, SOCKET handle, uint32_t flags, int reserved);

    // Address in network order, port in host order.
    bool connect(uint32_t address, int port);
    bool connectHost(const char* name, int port);
    bool connectAny(const char* name, int port, sockaddr_in* address);
    // The walk of connectAny over a list of addresses (network order).
    bool connectAny(const uint32_t* addresses, int count, int port, sockaddr_in* address);
    bool listen(int port, sockaddr_in* address);
    AbSocket* accept(sockaddr_in* address, uint32_t flags);

    static int startup(unsigned options);
    static void cleanup();
    static int startupCount();
    static uint32_t resolve(const char* name);
    static uint32_t resolveHost(const char* name, hostent** entry);
    static RefString ipToString(uint32_t address);
    static int lastError();
    static int relay(AbSocket* a, AbSocket* b, uint64_t* countA, uint64_t* countB);
    static int waitReadable(int seconds, AbSocket* a, AbSocket* b);
    static bool matchRange(uint32_t address, const char* pattern);
    static bool matchNumber(long value, const char* pattern);

    static uint32_t socketOptions;

private:
    bool waitForData();
    int refill();
    void consume(int count);
    SocketHandle openSocket();

    uint32_t flagsWord;
    char receiveBuffer[bufferSize];
    int buffered;
    SOCKET socketHandle;
    int socketType;
    uint64_t received;
    uint64_t sent;
};
