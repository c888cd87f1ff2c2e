/*
 * Implements the XOR test TLS. The free functions build and split wire records for scripted peers.
 * XorSsl makes XorContexts that count their own deletions into it, and each context makes
 * XorHandlers. A handler first runs the one-line handshake. It then keeps received bytes in raw
 * and decodes records in place through nextRecord, which both decrypt (own buffers, copying into
 * the caller's buffer) and readRecord (handing whole records back) rely on. Sending goes through
 * seal, which writes one record into output and logs its length in chunks. encrypt leaves that
 * record for takeOutput, while writeRecord hands it back at once.
 */
#include "XorTls.h"

#include "sockets/AbSocket.h"

#include <cstring>

namespace xortls {

// Builds the length high byte first, then the XORed bytes: "hi" becomes 0x00 0x02, then 'h'^key
// and 'i'^key.
std::string record(const std::string& plaintext)
{
    std::string wire;
    wire += static_cast<char>(plaintext.size() >> 8);
    wire += static_cast<char>(plaintext.size() & 0xFF);
    for (char c : plaintext)
        wire += static_cast<char>(c ^ key);
    return wire;
}

std::string closeRecord()
{
    // Two 0xFF bytes read as the length closeMark, which nextRecord answers with
    // sslContextExpired.
    return std::string(2, '\xFF');
}

std::vector<std::string> records(const std::string& wire)
{
    std::vector<std::string> found;
    size_t at = 0;
    // Stops at the first cut-off record or at any length of corruptMark or more, closeMark
    // included, so nothing at or after a close record is returned.
    while (at + 2 <= wire.size()) {
        size_t length = static_cast<unsigned char>(wire[at]) << 8 | static_cast<unsigned char>(wire[at + 1]);
        if (length >= corruptMark || at + 2 + length > wire.size())
            break;
        std::string plaintext = wire.substr(at + 2, length);
        for (char& c : plaintext)
            c = static_cast<char>(c ^ key);
        found.push_back(plaintext);
        at += 2 + length;
    }
    return found;
}

} // namespace xortls

XorContext::XorContext(bool server, bool ownBuffers, int* deletions)
    : TarvoSslContext(server), ownBuffers(ownBuffers), deletions(deletions)
{
}

// For contexts made by XorSsl::createContext this points at its contextDeletions, so a test can
// count destroyed contexts.
XorContext::~XorContext()
{
    if (deletions)
        ++*deletions;
}

// Takes the certificate and deletes it; the context never accepts one.
bool XorContext::copyCertificateFrom(TarvoCertificate* certificate)
{
    delete certificate;
    return false;
}

TarvoSslHandler* XorContext::createHandler()
{
    return new XorHandler(this, ownBuffers);
}

XorHandler::XorHandler(XorContext* context, bool ownBuffers) : context(context), ownBuffers(ownBuffers) {}

bool XorHandler::handshake(AbSocket* socket, const char* serverName)
{
    // The side comes from the owning context's isServer, set when XorSsl made it.
    bool done = context.get()->isServer ? serverHandshake(socket) : clientHandshake(socket, serverName);
    if (!done)
        return false;
    // What came behind the handshake belongs to the first records.
    rawCount = socket->bufferedCount();
    std::memcpy(raw, socket->buffer(), rawCount);
    socket->clearBuffer();
    return true;
}

bool XorHandler::clientHandshake(AbSocket* socket, const char* serverName)
{
    // host keeps the name for verifyPeer; a null name becomes empty.
    host = serverName ? serverName : "";
    std::string hello = "XOR-HELLO " + host + "\r\n";
    char line[200];
    if (socket->sendString(hello.c_str()) < 0 || socket->readLine(line, sizeof line) < 1
        || std::strcmp(line, "XOR-OK\r\n") != 0) {
        errorText = "handshake refused";
        return false;
    }
    return true;
}

bool XorHandler::serverHandshake(AbSocket* socket)
{
    char line[300];
    if (socket->readLine(line, sizeof line) < 1 || std::strncmp(line, "XOR-HELLO ", 10) != 0)
        return false;
    // host gets the rest of the line up to its CR or LF: "XOR-HELLO a.test\r\n" gives "a.test".
    host.assign(line + 10, std::strcspn(line + 10, "\r\n"));
    if (host == xortls::refusedHost) {
        socket->sendString("XOR-NO\r\n");
        return false;
    }
    return socket->sendString("XOR-OK\r\n") > 0;
}

bool XorHandler::verifyPeer(const char* name, uint32_t)
{
    auto* owner = static_cast<XorContext*>(context.get());
    // True only when the library object allowed it at creation and the name equals the handshake's
    // host; a null name fails.
    return owner->certificateValid && name && host == name;
}

void XorHandler::receiveSpace(char** pointer, int* size)
{
    *pointer = raw + rawCount;
    *size = bufferSize - rawCount;
}

// The next whole record, decoded in place; the one handed out before is
// dropped first.
SslStatus XorHandler::nextRecord(char** plaintext, int* length)
{
    // The record handed out last is dropped only now, since its plaintext pointer into raw had to
    // stay valid until this call. With rawCount 10 and consumed 6, 4 bytes move to the front.
    rawCount -= consumed;
    std::memmove(raw, raw + consumed, rawCount);
    consumed = 0;
    if (rawCount < 2)
        return sslIncompleteMessage;
    int size = static_cast<unsigned char>(raw[0]) << 8 | static_cast<unsigned char>(raw[1]);
    if (size == xortls::closeMark) {
        consumed = 2;
        return sslContextExpired;
    }
    // consumed stays 0, so the bad record stays in raw and every later call fails the same way.
    if (size == xortls::corruptMark)
        return static_cast<SslStatus>(0x80090326);
    // With 5 bytes held and a length of 4, the record needs 6, so the call waits for more.
    if (rawCount < 2 + size)
        return sslIncompleteMessage;
    for (int i = 0; i < size; ++i)
        raw[2 + i] = static_cast<char>(raw[2 + i] ^ xortls::key);
    *plaintext = raw + 2;
    *length = size;
    consumed = 2 + size;
    return sslOk;
}

SslStatus XorHandler::decrypt(int received, char* buffer, int* length)
{
    rawCount += received;
    // Loops so that records of length 0 are skipped. Any other status returns at once, with
    // nothing copied.
    while (plainLeft == 0) {
        SslStatus status = nextRecord(&plain, &plainLeft);
        if (status != sslOk)
            return status;
    }
    // Copies at most the caller's room and keeps the rest for later calls: a 10-byte record read
    // with room 4 gives 4 now and 6 after.
    int taken = *length < plainLeft ? *length : plainLeft;
    std::memcpy(buffer, plain, taken);
    plain += taken;
    plainLeft -= taken;
    *length = taken;
    return sslOk;
}

SslStatus XorHandler::readRecord(char*, char** plaintext, int* count)
{
    // count comes in as the bytes just written into receiveSpace and goes out as the plaintext
    // length.
    rawCount += *count;
    *count = 0;
    return nextRecord(plaintext, count);
}

bool XorHandler::seal(const char* data, int length)
{
    // A budget of 0 refuses; -1 never decrements. A record must also fit in output.
    if (sealBudget == 0 || length < 0 || 2 + length > bufferSize)
        return false;
    if (sealBudget > 0)
        --sealBudget;
    output[0] = static_cast<char>(length >> 8);
    output[1] = static_cast<char>(length & 0xFF);
    for (int i = 0; i < length; ++i)
        output[2 + i] = static_cast<char>(data[i] ^ xortls::key);
    // Replaced, not added: only one sealed record waits at a time.
    outputCount = 2 + length;
    chunks.push_back(length);
    return true;
}

SslStatus XorHandler::encrypt(const char* data, int length)
{
    return seal(data, length) ? sslOk : static_cast<SslStatus>(0x80090321);
}

void XorHandler::takeOutput(char** pointer, int* length)
{
    *pointer = output;
    *length = outputCount;
    // Reset so the same record is not taken twice.
    outputCount = 0;
}

bool XorHandler::writeRecord(const char* data, char** record, int* size)
{
    // *size is the plaintext length going in and the record size coming out.
    if (!seal(data, *size))
        return false;
    takeOutput(record, size);
    return true;
}

bool XorHandler::hasPending()
{
    // Pending when plaintext is left or raw holds bytes beyond the record already handed out.
    return plainLeft > 0 || rawCount > consumed;
}

TarvoSslContext* XorSsl::createContext(bool server)
{
    // The context copies certificateValid now, so later changes to this object do not reach it.
    contextsAsked.push_back(server);
    auto* context = new XorContext(server, ownBuffers, &contextDeletions);
    context->certificateValid = certificateValid;
    return context;
}
