#pragma once
// The TCP socket with an optional TLS session on top. Without a handler it is
// exactly an AbSocket; once a handshake has succeeded every raw send and
// receive goes through the handler, so that everything AbSocket builds on
// them (buffered and line reading, sendString, the receive wait) works on
// the plaintext.

#include "sockets/AbSocket.h"
#include "tls/TarvoSsl.h"

class AbSocketSsl : public AbSocket {
public:
    // Plaintext per record for handlers with their own buffers, and for those
    // that hand whole records back and forth.
    static constexpr int ownBufferPiece = 16000;
    static constexpr int recordPiece = 9900;

    AbSocketSsl(int type = SOCK_STREAM, SOCKET handle = 0, uint32_t flags = 0);

    int recvRaw(char* buffer, int length, int recvFlags) override;
    // Deletes the handler before the connection is closed; no closing alert.
    ~AbSocketSsl() override;
    int sendRaw(const char* buffer, int length, int sendFlags) override;
    bool hasPending() override;
    const char* className() override;
    AbSocket* create(int type, SOCKET handle, uint32_t flags, int reserved) override;

    // Client side: a handler from the context, handshake with the server name.
    bool startSsl(TarvoSslContext* context, const char* host);
    // Server side: the socket owns the handler whatever the outcome.
    bool attachHandler(TarvoSslHandler* handler);
    // The peer's certificate for host; false without a session.
    bool verifyPeer(const char* host);
    TarvoSslHandler* sslHandler() const { return handler; }

private:
    bool runHandshake(TarvoSslHandler* candidate, const char* host);
    int receiveOwnBuffers(char* buffer, int length, int recvFlags);
    int receiveRecords(char* buffer, int length);
    int readRecord();
    bool sealPiece(bool ownBuffers, const char* data, char** record, int* size);

    TarvoSslHandler* handler = nullptr;
    int plaintextCount = 0;    // waiting bytes, or the last record read's result when 0 or below
    int plaintextPosition = 0; // next waiting byte in plaintextData
    char* plaintextData = nullptr;
};
