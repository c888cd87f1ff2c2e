#pragma once
// A stand-in TLS for the tests: the handshake is one line each way and a
// record is a two-byte length (big-endian) followed by the plaintext XORed with
// a fixed key; the length 0xFFFF ends the session. It comes in both handler
// kinds, with its own buffers or handing whole records back and forth.

#include "tls/TarvoSsl.h"

#include <string>
#include <vector>

namespace xortls {

const unsigned char key = 0x5A;
const int closeMark = 0xFFFF;
const int corruptMark = 0xFFFE; // a record that fails to decrypt
// Makes the client's handshake fail when given as its host name.
const char refusedHost[] = "refused.test";

std::string record(const std::string& plaintext);
std::string closeRecord();
// Splits wire bytes into the plaintext of each whole record.
std::vector<std::string> records(const std::string& wire);

} // namespace xortls

class XorContext : public TarvoSslContext {
public:
    XorContext(bool server, bool ownBuffers, int* deletions = nullptr);
    ~XorContext() override;
    void addAlgorithm(uint32_t) override {}
    bool setCertificateBySubject(const char*, bool) override { return false; }
    bool setCertificateByHash(const char*, bool) override { return false; }
    bool copyCertificateFrom(TarvoCertificate* certificate) override;
    TarvoSslHandler* createHandler() override;

    const bool ownBuffers;
    bool certificateValid = true; // what verifyPeer of its handlers answers
    int* deletions;
};

class XorHandler : public TarvoSslHandler {
public:
    static const int bufferSize = 20000;

    XorHandler(XorContext* context, bool ownBuffers);

    bool handshake(AbSocket* socket, const char* host) override;
    bool verifyPeer(const char* host, uint32_t flags) override;
    bool usesOwnBuffers() override { return ownBuffers; }
    void receiveSpace(char** pointer, int* size) override;
    SslStatus decrypt(int received, char* buffer, int* length) override;
    SslStatus encrypt(const char* data, int length) override;
    void takeOutput(char** pointer, int* length) override;
    SslStatus readRecord(char* raw, char** plaintext, int* count) override;
    bool writeRecord(const char* data, char** record, int* size) override;
    TarvoCertificate* peerCertificate() override { return nullptr; }
    bool hasPending() override;

    std::vector<int> chunks; // plaintext length of every record made
    int sealBudget = -1;     // records that may still be made; -1: no limit
    std::string host;        // the name the handshake was run with

private:
    bool clientHandshake(AbSocket* socket, const char* host);
    bool serverHandshake(AbSocket* socket);
    SslStatus nextRecord(char** plaintext, int* length);
    bool seal(const char* data, int length);

    SslContextReference context;
    const bool ownBuffers;
    char raw[bufferSize];
    int rawCount = 0;
    int consumed = 0; // bytes at the front of raw already handed out
    char* plain = nullptr;
    int plainLeft = 0;
    char output[bufferSize];
    int outputCount = 0;
};

// The library object of the tests: makes XOR contexts and remembers for which
// side each was asked.
class XorSsl : public TarvoSsl {
public:
    explicit XorSsl(bool ownBuffers) : ownBuffers(ownBuffers) {}
    TarvoSslContext* createContext(bool server) override;
    void* openStore(bool) override { return nullptr; }
    bool nextCertificate(void*, CertificateInfo&) override { return false; }
    void closeStore(void*) override {}
    SslStatus verifyCertificate(TarvoCertificate*, const char*, RefString&) override { return -1; }
    TarvoCertificate* createCertificate() override { return nullptr; }

    const bool ownBuffers;
    bool certificateValid = true;
    std::vector<bool> contextsAsked;
    int contextDeletions = 0;
};
