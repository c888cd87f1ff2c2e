/*
 * Wraps one socket handle with a fixed receive buffer. recvRaw and sendRaw call the system between
 * the before and after hooks. refill loads receiveBuffer through recvRaw, and read, readLine and
 * unread serve bytes at its front, with consume shifting the rest down. The flags word holds the
 * receive-wait timeout and the mode bits read by recvRaw and setNonBlocking. A handle of 0 means
 * no socket, which close and the destructor test.
 */
#include "sockets/AbSocket.h"
#include "sockets/SocketUtil.h"

#include <mstcpip.h>

#include <climits>
#include <cstring>
#include <new>

AbSocket::AbSocket(int type, SOCKET handle, uint32_t flags)
    : flagsWord(flags), buffered(0), socketHandle(handle), socketType(type), received(0), sent(0)
{
    if (handle)
        makeNonInheritable(handle);
}

AbSocket::~AbSocket()
{
    // An abrupt close; the graceful drain runs only when close(true) is called explicitly.
    close(false);
}

// The receive wait of the flags word: false when nothing came in time.
bool AbSocket::waitForData()
{
    // Always counts in minutes here, whichever wait bit is set. For example, flags 0x85 give 5 ×
    // 60000 = 300000 ms.
    return selectOne(socketHandle, true, (flagsWord & timeoutMask) * 60 * 1000L) > 0;
}

int AbSocket::recvRaw(char* buffer, int length, int recvFlags)
{
    onReceive(buffer, length);
    int result;
    // The wait applies only to plain receives (flags 0). On a timeout the result is -1 with
    // WSAETIMEDOUT, and onReceived still runs with it.
    if (recvFlags == 0 && (flagsWord & (waitMinutes | waitSeconds)) && !waitForData()) {
        WSASetLastError(WSAETIMEDOUT);
        result = -1;
    } else {
        result = recv(socketHandle, buffer, length, recvFlags);
        if (result > 0)
            received += result;
    }
    onReceived(buffer, length, result);
    return result;
}

void AbSocket::onSend(const char*, int) {}
void AbSocket::onSent(const char*, int, int) {}
void AbSocket::onReceive(char*, int) {}
void AbSocket::onReceived(char*, int, int) {}

int AbSocket::shutdown(int how)
{
    return ::shutdown(socketHandle, how);
}

void AbSocket::close(bool graceful)
{
    if (!socketHandle)
        return;
    if (!graceful) {
        closesocket(socketHandle);
        socketHandle = 0;
        return;
    }
    // Drain what the peer still sends, waiting at most a minute for each chunk.
    shutdown(SD_SEND);
    // Replaces the timeout with one minute and turns the wait on. read then loops until the peer
    // ends (0) or an error or timeout gives -1.
    flagsWord = (flagsWord & ~timeoutMask) | 1 | waitMinutes;
    char scrap[256];
    while (read(scrap, sizeof scrap) > 0) {
    }
}

int AbSocket::sendRaw(const char* buffer, int length, int sendFlags)
{
    onSend(buffer, length);
    int result = send(socketHandle, buffer, length, sendFlags);
    if (result > 0)
        sent += result;
    onSent(buffer, length, result);
    return result;
}

// Refills the empty receive buffer; returns the raw receive's result.
int AbSocket::refill()
{
    // The whole buffer is offered, so this runs only when buffered is 0. Errors and end of stream
    // leave buffered at 0.
    int result = recvRaw(receiveBuffer, bufferSize, 0);
    if (result > bufferSize) {
        // A derived receive that claims more than it was given room for.
        WSASetLastError(WSAEMSGSIZE);
        result = -1;
    }
    buffered = result > 0 ? result : 0;
    return result;
}

// Drops count bytes from the front and moves the rest up.
void AbSocket::consume(int count)
{
    // Requires count ≤ buffered. For example, buffered 10 and count 4 move the remaining 6 bytes
    // to the front.
    buffered -= count;
    if (buffered > 0)
        memmove(receiveBuffer, receiveBuffer + count, buffered);
}

int AbSocket::read(char* buffer, int count)
{
    // When bytes are buffered, a count of 0 returns 0 without touching the socket. When the buffer
    // is empty, refill's 0 or -1 is passed straight back.
    if (count < 0 || (!buffer && count > 0))
        return -1;
    if (buffered == 0) {
        int result = refill();
        if (result < 1)
            return result;
    }
    int n = count < buffered ? count : buffered;
    // A caller reading into receiveBuffer itself already has the bytes in place.
    if (buffer != receiveBuffer)
        memmove(buffer, receiveBuffer, n);
    consume(n);
    return n;
}

int AbSocket::unread(const char* data, int count)
{
    // Pushes bytes back in front of the buffered ones and fails when they would not fit in the
    // free room.
    if (count < 0 || count > bufferSize - buffered || (!data && count > 0))
        return -1;
    char copy[bufferSize];
    // Data lying inside receiveBuffer is copied aside first, because the shift below would
    // overwrite it.
    if (data >= receiveBuffer && data < receiveBuffer + bufferSize) {
        memcpy(copy, data, count);
        data = copy;
    }
    memmove(receiveBuffer + count, receiveBuffer, buffered);
    memcpy(receiveBuffer, data, count);
    buffered += count;
    return 0;
}

bool sendWhole(AbSocket& s, const char* data, int length, int sendFlags)
{
    int done = 0;
    do {
        int n = s.sendRaw(data + done, length - done, sendFlags);
        // A zero-byte send of non-empty data counts as failure, so the loop cannot spin. The
        // do-while still calls sendRaw once for length 0.
        if (n < 0 || n > length - done || (n == 0 && length > 0))
            return false;
        done += n;
    } while (done < length);
    return true;
}

int readAtMost(AbSocket& s, char* buffer, int count)
{
    // Goes around the buffer only when nothing is buffered and count is below bufferSize.
    // Otherwise read serves it, at most what one refill holds.
    if (!buffer || count < 1 || count >= AbSocket::bufferSize || s.bufferedCount() > 0)
        return s.read(buffer, count);
    return s.recvRaw(buffer, count, 0);
}

int AbSocket::sendString(const char* text)
{
    if (!text)
        return -1;
    size_t length = strlen(text);
    if (length > INT_MAX || !sendWhole(*this, text, static_cast<int>(length), 0))
        return -1;
    return static_cast<int>(length);
}

int AbSocket::readLine(char* buffer, int size)
{
    if (!buffer || size < 2)
        return -1;
    int copied = 0;
    for (;;) {
        // One byte is kept for the terminator, so size 5 copies at most 4 bytes. Only the bytes
        // that fit are searched for the line feed.
        int room = size - 1 - copied;
        int take = buffered < room ? buffered : room;
        auto* lineFeed = static_cast<const char*>(memchr(receiveBuffer, '\n', take));
        if (lineFeed)
            take = static_cast<int>(lineFeed - receiveBuffer) + 1;
        memcpy(buffer + copied, receiveBuffer, take);
        copied += take;
        consume(take);
        if (lineFeed || copied == size - 1)
            break;
        int result = refill();
        // At end or error, a partial line is returned as its length. With nothing copied, refill's
        // 0 or -1 is returned instead.
        if (result < 1) {
            buffer[copied] = 0;
            return copied ? copied : result;
        }
    }
    buffer[copied] = 0;
    return copied;
}

namespace {

using NameQuery = int(WSAAPI*)(SOCKET, sockaddr*, int*);

bool queryName(NameQuery query, SOCKET s, sockaddr* address, int* length)
{
    if (!address || !length || *length < 0)
        return false;
    // The address is zero-filled before the query, so a failed query leaves zeros behind.
    memset(address, 0, *length);
    return s != INVALID_SOCKET && query(s, address, length) == 0;
}

// getPeer and getLocal report failure as true.
bool splitAddress(bool found, const sockaddr_in& from, int* port, uint32_t* address)
{
    if (!found)
        return true;
    // The port is converted to host order, while the address stays in network order.
    if (port)
        *port = ntohs(from.sin_port);
    if (address)
        *address = from.sin_addr.s_addr;
    return false;
}

} // namespace

bool AbSocket::getPeer(int* port, uint32_t* address)
{
    sockaddr_in peer;
    return splitAddress(getPeerAddress(&peer), peer, port, address);
}

bool AbSocket::getPeerAddress(sockaddr_in* address)
{
    int length = sizeof *address;
    return getPeerName(reinterpret_cast<sockaddr*>(address), &length);
}

bool AbSocket::getPeerName(sockaddr* address, int* length)
{
    return queryName(getpeername, socketHandle, address, length);
}

bool AbSocket::getLocal(int* port, uint32_t* address)
{
    sockaddr_in local;
    return splitAddress(getLocalAddress(&local), local, port, address);
}

bool AbSocket::getLocalAddress(sockaddr_in* address)
{
    int length = sizeof *address;
    return getSockName(reinterpret_cast<sockaddr*>(address), &length);
}

bool AbSocket::getSockName(sockaddr* address, int* length)
{
    return queryName(getsockname, socketHandle, address, length);
}

bool AbSocket::setKeepAlive(bool on, unsigned milliseconds)
{
    if (!socketHandle)
        return false;
    BOOL value = on;
    if (setsockopt(socketHandle, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&value),
                   sizeof value) != 0)
        return false;
    if (milliseconds == 0)
        return true;
    // The record carries the on/off state too, so that "off" stays off.
    tcp_keepalive values = {static_cast<ULONG>(on), milliseconds, milliseconds};
    DWORD returned = 0;
    return WSAIoctl(socketHandle, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0,
                    &returned, nullptr, nullptr) == 0;
}

bool AbSocket::setNonBlocking(bool on)
{
    // Turning the mode on clears both receive-wait bits, so recvRaw stops waiting. The flags
    // change even when ioctlsocket fails.
    if (on)
        flagsWord = (flagsWord & ~(waitMinutes | waitSeconds)) | nonBlocking;
    else
        flagsWord &= ~nonBlocking;
    u_long value = on;
    return ioctlsocket(socketHandle, FIONBIO, &value) == 0;
}

bool AbSocket::isNonBlocking() { return (flagsWord & nonBlocking) != 0; }

bool AbSocket::attach(SOCKET handle)
{
    // Stores the handle without closing the previous one or making it non-inheritable, and always
    // reports false.
    socketHandle = handle;
    return false;
}

SOCKET AbSocket::handle() { return socketHandle; }

SOCKET AbSocket::detach()
{
    SOCKET handle = socketHandle;
    // Afterwards close and the destructor leave the handle to the caller.
    socketHandle = 0;
    return handle;
}

void AbSocket::setFlags(uint32_t word) { flagsWord = word; }
uint32_t AbSocket::flags() { return flagsWord; }
char* AbSocket::buffer() { return receiveBuffer; }
void AbSocket::clearBuffer() { buffered = 0; }
int AbSocket::bufferedCount() { return buffered; }
bool AbSocket::hasPending() { return buffered != 0; }
uint64_t AbSocket::bytesReceived() { return received; }
uint64_t AbSocket::bytesSent() { return sent; }
bool AbSocket::isReady() { return true; }
const char* AbSocket::className() { return "AbSocket"; }

AbSocket* AbSocket::create(int type, SOCKET handle, uint32_t flags, int)
{
    // The nothrow new gives null when allocation fails. The last argument is not used.
    return new (std::nothrow) AbSocket(type, handle, flags);
}
