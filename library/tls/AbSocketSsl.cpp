#include "tls/AbSocketSsl.h"

#include <cstring>

AbSocketSsl::AbSocketSsl(int type, SOCKET handle, uint32_t flags) : AbSocket(type, handle, flags) {}

AbSocketSsl::~AbSocketSsl()
{
    delete handler;
}

const char* AbSocketSsl::className() { return "AbSocketSsl"; }

AbSocket* AbSocketSsl::create(int type, SOCKET handle, uint32_t flags, int)
{
    return new AbSocketSsl(type, handle, flags);
}

bool AbSocketSsl::startSsl(TarvoSslContext* context, const char* host)
{
    if (!context)
        return false;
    TarvoSslHandler* candidate = context->createHandler();
    return candidate && runHandshake(candidate, host);
}

bool AbSocketSsl::attachHandler(TarvoSslHandler* candidate)
{
    return candidate && runHandshake(candidate, nullptr);
}

// The handshake talks plain through this socket: no handler is attached
// until it has succeeded. A failed one leaves the socket plain.
bool AbSocketSsl::runHandshake(TarvoSslHandler* candidate, const char* host)
{
    if (handler || !candidate->handshake(this, host)) {
        delete candidate;
        return false;
    }
    handler = candidate;
    plaintextCount = 0;
    plaintextPosition = 0;
    return true;
}

bool AbSocketSsl::verifyPeer(const char* host)
{
    return handler && handler->verifyPeer(host, 0);
}

bool AbSocketSsl::hasPending()
{
    if (AbSocket::hasPending())
        return true;
    return handler && (handler->hasPending() || plaintextCount > 0);
}

int AbSocketSsl::recvRaw(char* buffer, int length, int recvFlags)
{
    if (!handler)
        return AbSocket::recvRaw(buffer, length, recvFlags);
    if (length < 0 || (!buffer && length > 0))
        return -1;
    if (handler->usesOwnBuffers())
        return receiveOwnBuffers(buffer, length, recvFlags);
    return receiveRecords(buffer, length);
}

int AbSocketSsl::receiveOwnBuffers(char* buffer, int length, int recvFlags)
{
    int received = 0;
    for (;;) {
        int available = length;
        SslStatus status = handler->decrypt(received, buffer, &available);
        if (status == sslOk)
            return available;
        if (status == sslContextExpired)
            return 0;
        if (status != sslIncompleteMessage)
            return -1;
        char* space = nullptr;
        int size = 0;
        handler->receiveSpace(&space, &size);
        if (!space || size < 1) {
            // A record that cannot fit would otherwise read as the peer's close.
            WSASetLastError(WSAEMSGSIZE);
            return -1;
        }
        received = AbSocket::recvRaw(space, size, recvFlags);
        if (received < 1)
            return received;
    }
}

int AbSocketSsl::receiveRecords(char* buffer, int length)
{
    if (plaintextCount <= 0) {
        plaintextCount = readRecord();
        plaintextPosition = 0;
    }
    if (plaintextCount <= 0)
        return plaintextCount;
    int taken = length < plaintextCount ? length : plaintextCount;
    memcpy(buffer, plaintextData + plaintextPosition, taken);
    plaintextCount -= taken;
    plaintextPosition += taken;
    return taken;
}

// One record's plaintext at plaintextData: its length, 0 when the session
// ended, -1 on error. A record without plaintext is no end: the next is read.
int AbSocketSsl::readRecord()
{
    char* raw = nullptr;
    int count = 0;
    for (;;) {
        SslStatus status = handler->readRecord(raw, &plaintextData, &count);
        if (status == sslOk && count > 0)
            return count;
        if (status == sslOk) {
            raw = nullptr;
            continue;
        }
        if (status == sslContextExpired)
            return 0;
        if (status != sslIncompleteMessage) {
            WSASetLastError(WSAECONNRESET);
            return -1;
        }
        int size = 0;
        handler->receiveSpace(&raw, &size);
        if (!raw || size < 1) {
            WSASetLastError(WSAEMSGSIZE);
            return -1;
        }
        count = AbSocket::recvRaw(raw, size, 0);
        if (count < 1)
            return count;
    }
}

int AbSocketSsl::sendRaw(const char* buffer, int length, int sendFlags)
{
    if (!handler)
        return AbSocket::sendRaw(buffer, length, sendFlags);
    if (length < 0 || (!buffer && length > 0))
        return -1;
    bool ownBuffers = handler->usesOwnBuffers();
    int limit = ownBuffers ? ownBufferPiece : recordPiece;
    int sent = 0;
    // At least one chunk, so that an empty send still makes its empty record.
    do {
        int chunk = length - sent < limit ? length - sent : limit;
        char* record = nullptr;
        int size = chunk;
        if (!sealPiece(ownBuffers, buffer + sent, &record, &size) || AbSocket::sendRaw(record, size, 0) != size)
            return -1;
        sent += chunk;
    } while (sent < length);
    return sent;
}

// One chunk of plaintext made into a record; size goes in as the chunk's
// length and comes out as the record's.
bool AbSocketSsl::sealPiece(bool ownBuffers, const char* data, char** record, int* size)
{
    if (!ownBuffers)
        return handler->writeRecord(data, record, size);
    if (handler->encrypt(data, *size) != sslOk)
        return false;
    handler->takeOutput(record, size);
    return true;
}
