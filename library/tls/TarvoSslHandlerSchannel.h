#pragma once
// One TLS session over SChannel on one socket: the handshake as client or
// server, then records decrypted in place in a fixed receive buffer and
// plaintext encrypted into a fixed output buffer.

#include "tls/SchannelHandles.h"
#include "tls/TarvoSsl.h"

class TarvoSslContextSchannel;

class TarvoSslHandlerSchannel : public TarvoSslHandler {
public:
    static constexpr int bufferSize = 20000;
    // lastStatus of a handshake whose peer closed before sending anything.
    static constexpr SslStatus nothingReceived = static_cast<SslStatus>(0x80090399);

    // Holds a counted reference to the context.
    explicit TarvoSslHandlerSchannel(TarvoSslContextSchannel* context);

    ~TarvoSslHandlerSchannel() override;
    bool handshake(AbSocket* socket, const char* host) override;
    bool verifyPeer(const char* host, uint32_t flags) override;
    // Ends the security context without a closing alert.
    bool close(int flag) override;
    bool usesOwnBuffers() override { return true; }
    void receiveSpace(char** pointer, int* size) override;
    SslStatus decrypt(int received, char* buffer, int* length) override;
    // Records of at most the stream's maximum message each, one after the
    // other in the output buffer.
    SslStatus encrypt(const char* data, int length) override;
    void takeOutput(char** pointer, int* length) override;
    SslStatus readRecord(char*, char**, int*) override { return SEC_E_OK; }
    bool writeRecord(const char*, char**, int*) override { return false; }
    TarvoCertificate* peerCertificate() override;
    bool hasPending() override;

    // Handshake traffic on the standard output: its first 16 bytes, or all.
    bool traceOn = false;
    bool fullDump = false;

private:
    // Where a handshake stands between its passes.
    struct Negotiation {
        CredHandle* credentials;
        const char* host;
        bool readFirst; // read before the next call
        bool firstCall = true;
        bool receivedAny = false;
    };

    TarvoSslContextSchannel* schannelContext() const;
    bool SSPInegotiate(AbSocket* socket, const char* host);
    bool negotiationPass(AbSocket* socket, Negotiation& state);
    bool readIfNeeded(AbSocket* socket, Negotiation& state);
    bool receiveHandshake(AbSocket* socket, bool receivedAny);
    SslStatus callProvider(const Negotiation& state, SecBufferDesc* input, SecBufferDesc* output,
                           ULONG* attributes);
    bool sendToken(AbSocket* socket, SecBuffer& token, ULONG attributes);
    void keepExtra(const SecBuffer& extraBuffer);
    bool handshakeFailed(const char* format, int code);
    bool establish();
    void gatherExtra();
    SslStatus decryptBuffered();
    void takeDecrypted(const SecBuffer* buffers, int inputCount);
    SslStatus encryptChunk(const char* data, int length);
    SslStatus peerContext(CertContext& peer);
    void trace(const char* format, const char* data, int length);

    SslContextReference context;
    char receiveBuffer[bufferSize];
    char* plaintext = nullptr;
    int count = 0; // encrypted bytes at the front, or plaintext left at plaintext
    char* extra = nullptr;
    int extraCount = 0;
    bool plaintextReady = false;
    bool sessionEnded = false; // the peer's closing alert came
    char output[bufferSize];
    int outputCount = 0;
    SecurityContextHandle securityContext;
    SecPkgContext_StreamSizes sizes = {};
};

// "Protocol: ..., Cipher: ... bits, Hash: ... bits, Key exchange: ... bits"
// of an established security context.
void describeConnection(CtxtHandle* securityContext, RefString& text);

// The certificate's subject and issuer, then those of each issuer found in
// its store, on the standard output.
void printCertificateChain(PCCERT_CONTEXT certificate);

// Sixteen bytes a line: offset, hex, characters.
void hexDump(const char* data, int length);
