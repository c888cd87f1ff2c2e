/*
 * Runs the SChannel handshake on a socket through the SSPI function table, then encrypts and
 * decrypts TLS records inside the handler's two fixed buffers. SSPInegotiate repeats
 * negotiationPass: each pass reads into receiveBuffer when needed, calls AcceptSecurityContext or
 * InitializeSecurityContextA, sends the returned token and keeps the bytes that were not used.
 * establish then reads the stream sizes that encrypt needs. After the handshake the caller gets
 * free space from receiveSpace, reads into it and passes the byte count to decrypt, which decrypts
 * in place and hands out plaintext. count is shared: it counts encrypted bytes before decryption
 * and plaintext bytes left once plaintextReady is set.
 */
#include "tls/TarvoSslHandlerSchannel.h"

#include "sockets/AbSocket.h"
#include "sockets/SocketUtil.h"
#include "tls/TarvoCertificateSchannel.h"
#include "tls/TarvoSslContextSchannel.h"
#include "tls/TarvoSslSchannel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Both request sets ask the provider to allocate the output token, which sendToken frees. They ask
// for extended errors, so a failure can still carry an alert to send. They use stream mode, which
// reports leftover input as SECBUFFER_EXTRA.
constexpr ULONG clientRequest = ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;
constexpr ULONG serverRequest = ASC_REQ_REPLAY_DETECT | ASC_REQ_SEQUENCE_DETECT | ASC_REQ_CONFIDENTIALITY |
                                ASC_REQ_ALLOCATE_MEMORY | ASC_REQ_EXTENDED_ERROR | ASC_REQ_STREAM;

const char alertRecord = 0x15; // content type of a TLS record

// These are the statuses that need another pass: more tokens to exchange, too few bytes for a
// whole message, or a request for a client certificate, which negotiationPass answers by calling
// again.
bool handshakeGoesOn(SslStatus status)
{
    return status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE ||
           status == SEC_I_INCOMPLETE_CREDENTIALS;
}

} // namespace

TarvoSslHandlerSchannel::TarvoSslHandlerSchannel(TarvoSslContextSchannel* owner) : context(owner) {}

TarvoSslHandlerSchannel::~TarvoSslHandlerSchannel() = default;

// The cast holds because the constructor takes only a TarvoSslContextSchannel.
TarvoSslContextSchannel* TarvoSslHandlerSchannel::schannelContext() const
{
    return static_cast<TarvoSslContextSchannel*>(context.get());
}

// On success errorText is reused to hold the description of the negotiated protocol and cipher, so
// it is not an error message then.
bool TarvoSslHandlerSchannel::handshake(AbSocket* socket, const char* host)
{
    if (!socket || !SSPInegotiate(socket, host))
        return false;
    describeConnection(securityContext.get(), errorText);
    return true;
}

bool TarvoSslHandlerSchannel::SSPInegotiate(AbSocket* socket, const char* host)
{
    // A client speaks first; a server waits for the client's hello.
    Negotiation state = {schannelContext()->ensureCredentials(), host, schannelContext()->isServer};
    // Starting from SEC_I_CONTINUE_NEEDED makes the loop run at least once.
    lastStatus = SEC_I_CONTINUE_NEEDED;
    while (handshakeGoesOn(lastStatus))
        if (!negotiationPass(socket, state))
            return false;
    // establish must follow SEC_E_OK, because encrypt refuses to run while sizes.cbMaximumMessage
    // is still zero.
    return lastStatus == SEC_E_OK && establish();
}

// One pass: read when there is nothing (or too little) to work on, call the
// provider, send its token, keep the bytes it did not use.
bool TarvoSslHandlerSchannel::negotiationPass(AbSocket* socket, Negotiation& state)
{
    if (!readIfNeeded(socket, state))
        return false;
    // The input is all count bytes of receiveBuffer. The second, empty buffer is where the
    // provider reports unused trailing bytes as SECBUFFER_EXTRA, which keepExtra reads.
    SecBuffer in[2] = {{static_cast<ULONG>(count), SECBUFFER_TOKEN, receiveBuffer}, {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc input = {SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc output = {SECBUFFER_VERSION, 1, out};
    ULONG attributes = 0;
    lastStatus = callProvider(state, &input, &output, &attributes);
    // Once the first call has created the security context, later calls pass it as the existing
    // context instead of as the one to fill.
    if (securityContext.valid())
        state.firstCall = false;
    // The token goes out before the status is acted on, so an alert that comes with a failure
    // still reaches the peer.
    if (!sendToken(socket, out[0], attributes))
        return false;
    if (lastStatus == SEC_I_INCOMPLETE_CREDENTIALS) {
        // Asked for a client certificate: the same call again at once,
        // on the same bytes, without one.
        lastStatus = SEC_I_CONTINUE_NEEDED;
        state.readFirst = false;
    } else if (lastStatus != SEC_E_INCOMPLETE_MESSAGE) {
        // This is skipped on SEC_E_INCOMPLETE_MESSAGE, so the partial message stays in place and
        // the next read appends to it.
        keepExtra(in[1]);
    }
    // SEC_E_INCOMPLETE_MESSAGE has the failure bit set but only means more bytes are needed. Any
    // other failure ends the handshake with the status in errorText.
    if (FAILED(lastStatus) && lastStatus != SEC_E_INCOMPLETE_MESSAGE)
        return handshakeFailed("Erro %x em AcceptSecurityContext", lastStatus);
    return true;
}

bool TarvoSslHandlerSchannel::readIfNeeded(AbSocket* socket, Negotiation& state)
{
    // There is no read when the last pass asked for an immediate retry, or when bytes are held and
    // the provider did not call them too few. For example, a client's first pass has readFirst
    // false and count 0, so it calls the provider with no input. readFirst is set again so that
    // the following pass reads.
    if (!state.readFirst || (count != 0 && lastStatus != SEC_E_INCOMPLETE_MESSAGE)) {
        state.readFirst = true;
        return true;
    }
    if (!receiveHandshake(socket, state.receivedAny))
        return false;
    // receivedAny lets receiveHandshake tell a peer that closed before sending anything from one
    // that closed during the handshake.
    state.receivedAny = true;
    return true;
}

// Appends what the socket has to the bytes held; false when the peer closed
// or the buffer is full without a complete message.
bool TarvoSslHandlerSchannel::receiveHandshake(AbSocket* socket, bool receivedAny)
{
    // When count reaches bufferSize the read is not tried and WSAEMSGSIZE becomes the reported
    // error, so a message larger than 20000 bytes ends the handshake.
    int room = bufferSize - count;
    int got = -1;
    // Not the buffered read: what it took beyond the room would stay in the
    // socket and come out after the handshake as plaintext.
    if (room > 0)
        got = readAtMost(*socket, receiveBuffer + count, room);
    else
        SetLastError(WSAEMSGSIZE);
    if (got < 1) {
        // Only a failure before any bytes arrived sets nothingReceived; later failures keep the
        // last provider status.
        if (!receivedAny)
            lastStatus = nothingReceived;
        return handshakeFailed("recv retornou erro %d", static_cast<int>(GetLastError()));
    }
    trace("\nReceived %d (handshake) bytes from client\n", receiveBuffer + count, got);
    count += got;
    return true;
}

// The client's first call takes no input: it makes the hello.
SslStatus TarvoSslHandlerSchannel::callProvider(const Negotiation& state, SecBufferDesc* input, SecBufferDesc* output,
                                                ULONG* attributes)
{
    CredHandle* credentials = state.credentials;
    // The system's dispatcher follows the handle without looking at it.
    if (!SecIsValidHandle(credentials))
        return SEC_E_INVALID_HANDLE;
    TimeStamp expiry;
    CtxtHandle* own = securityContext.get();
    // own is the context to fill on the first call and the existing context on later calls;
    // firstCall decides which argument gets it.
    bool firstCall = state.firstCall;
    if (schannelContext()->isServer) {
        // A missing AcceptSecurityContext entry becomes SEC_E_UNSUPPORTED_FUNCTION instead of a
        // call.
        if (!sspiFunctions.AcceptSecurityContext)
            return SEC_E_UNSUPPORTED_FUNCTION;
        return sspiFunctions.AcceptSecurityContext(credentials, firstCall ? nullptr : own, input, serverRequest,
                                                   SECURITY_NATIVE_DREP, firstCall ? own : nullptr, output,
                                                   attributes, &expiry);
    }
    // On the first call the host is the target name and there is no input. Later calls pass the
    // received bytes and no name.
    if (firstCall)
        return sspiFunctions.InitializeSecurityContextA(credentials, nullptr, const_cast<char*>(state.host),
                                                        clientRequest, 0, SECURITY_NATIVE_DREP, nullptr, 0, own,
                                                        output, attributes, &expiry);
    return sspiFunctions.InitializeSecurityContextA(credentials, own, nullptr, clientRequest, 0, SECURITY_NATIVE_DREP,
                                                    input, 0, nullptr, output, attributes, &expiry);
}

// Sends the provider's token (also an alert that comes with a failure) and
// frees it in every case.
bool TarvoSslHandlerSchannel::sendToken(AbSocket* socket, SecBuffer& token, ULONG attributes)
{
    // With no token there is nothing to send or free.
    if (!token.pvBuffer)
        return true;
    const char* data = static_cast<const char*>(token.pvBuffer);
    int length = static_cast<int>(token.cbBuffer);
    // A token is sent on success or when more is to come. On failure it is sent only when the
    // returned attributes carry ISC_RET_EXTENDED_ERROR, which is how an alert comes back.
    bool wanted = lastStatus == SEC_E_OK || lastStatus == SEC_I_CONTINUE_NEEDED ||
                  (FAILED(lastStatus) && (attributes & ISC_RET_EXTENDED_ERROR));
    bool sent = true;
    if (wanted && length > 0) {
        trace("\nSend %d handshake bytes to client\n", data, length);
        sent = sendWhole(*socket, data, length, 0);
    }
    // The send's error code is read before FreeContextBuffer, which could change the thread's last
    // error.
    DWORD code = GetLastError();
    sspiFunctions.FreeContextBuffer(token.pvBuffer);
    token.pvBuffer = nullptr;
    if (sent)
        return true;
    // A failed send drops the security context, so later calls find it invalid.
    securityContext.reset();
    return handshakeFailed("SSPInegotiate: erro %d em send", static_cast<int>(code));
}

// Bytes the provider did not use are the start of the next message (or,
// after the last one, of the first records); they move to the front.
void TarvoSslHandlerSchannel::keepExtra(const SecBuffer& extraBuffer)
{
    int left = static_cast<int>(extraBuffer.cbBuffer);
    // The extra bytes are the last ones of the count bytes given. For example, count 300 with 50
    // extra moves bytes 250 to 299 to the front and sets count to 50. A length larger than count
    // is ignored.
    if (extraBuffer.BufferType == SECBUFFER_EXTRA && left > 0 && left <= count) {
        memmove(receiveBuffer, receiveBuffer + count - left, left);
        count = left;
    } else if (!FAILED(lastStatus)) {
        // With no extra bytes after a success, the input was all used. After a failure, count
        // stays as it is.
        count = 0;
    }
}

bool TarvoSslHandlerSchannel::handshakeFailed(const char* format, int code)
{
    errorText.format(format, code);
    return false;
}

bool TarvoSslHandlerSchannel::establish()
{
    // The stream sizes give the header, trailer and largest message length that encryptChunk works
    // with.
    SslStatus status = sspiFunctions.QueryContextAttributesA(securityContext.get(), SECPKG_ATTR_STREAM_SIZES, &sizes);
    if (status == SEC_E_OK)
        return true;
    lastStatus = status;
    return handshakeFailed("Erro %x em AcceptSecurityContext", status);
}

void TarvoSslHandlerSchannel::trace(const char* format, const char* data, int length)
{
    if (!traceOn)
        return;
    // The format takes the length as its only argument; the bytes themselves go to hexDump.
    printf(format, length);
    hexDump(data, fullDump ? length : std::min(length, 16));
}

bool TarvoSslHandlerSchannel::close(int)
{
    securityContext.reset();
    return true;
}

bool TarvoSslHandlerSchannel::hasPending()
{
    // Plaintext not yet taken, or bytes after the last decrypted record, can be returned without
    // reading the socket.
    return plaintextReady || extraCount != 0;
}

// Bytes left after the last record move to the front once its plaintext is
// all taken.
void TarvoSslHandlerSchannel::gatherExtra()
{
    // The move waits until the plaintext is used up and count is zero. The extra bytes follow the
    // record the plaintext lies in, so moving them sooner would overwrite that plaintext.
    if (plaintextReady || count != 0 || extraCount == 0)
        return;
    memmove(receiveBuffer, extra, extraCount);
    count = extraCount;
    extraCount = 0;
    extra = nullptr;
}

void TarvoSslHandlerSchannel::receiveSpace(char** pointer, int* size)
{
    // While plaintext is waiting, no space is offered, since count cannot count encrypted bytes
    // and plaintext at once.
    gatherExtra();
    *pointer = plaintextReady ? nullptr : receiveBuffer + count;
    *size = plaintextReady ? 0 : bufferSize - count;
}

SslStatus TarvoSslHandlerSchannel::decrypt(int received, char* buffer, int* length)
{
    // Bytes cannot be added while plaintext is held, because count then counts plaintext; a
    // received value of 0 just takes more plaintext.
    if (received != 0 && plaintextReady)
        return SEC_E_INVALID_PARAMETER;
    if (received < 0 || received > bufferSize - count || !length || *length < 0 || (!buffer && *length > 0))
        return SEC_E_INVALID_PARAMETER;
    // Once the closing alert has come, every call returns SEC_I_CONTEXT_EXPIRED.
    if (sessionEnded)
        return SEC_I_CONTEXT_EXPIRED;
    // The caller wrote the received bytes at receiveBuffer + count, as receiveSpace gave.
    count += received;
    if (!plaintextReady) {
        if (SslStatus status = decryptBuffered())
            return status;
    }
    // This copies as much plaintext as fits. For example, 1000 bytes ready and *length 400 copy
    // 400, leave 600 at plaintext and keep plaintextReady set for the next call.
    int taken = std::min(*length, count);
    memcpy(buffer, plaintext, taken);
    plaintext += taken;
    count -= taken;
    *length = taken;
    // Clearing plaintextReady lets the next receiveSpace or decryptBuffered move the extra bytes
    // down.
    if (count == 0)
        plaintextReady = false;
    return SEC_E_OK;
}

// Decrypts held records until one yields plaintext.
SslStatus TarvoSslHandlerSchannel::decryptBuffered()
{
    // When a record yields no plaintext and is not an alert, the loop goes on to decrypt the next
    // held record.
    for (;;) {
        gatherExtra();
        // SEC_E_INCOMPLETE_MESSAGE tells the caller to read more bytes.
        if (count == 0)
            return SEC_E_INCOMPLETE_MESSAGE;
        if (!securityContext.valid())
            return SEC_E_INVALID_HANDLE;
        SecBuffer buffers[4] = {{static_cast<ULONG>(count), SECBUFFER_DATA, receiveBuffer},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc message = {SECBUFFER_VERSION, 4, buffers};
        // The content type is read before the call, because DecryptMessage works in place on the
        // record.
        bool alert = receiveBuffer[0] == alertRecord;
        SslStatus status = sspiFunctions.DecryptMessage(securityContext.get(), &message, 0, nullptr);
        // Any status other than SEC_E_OK, including SEC_E_INCOMPLETE_MESSAGE, returns with count
        // and the bytes unchanged.
        if (status != SEC_E_OK)
            return status;
        takeDecrypted(buffers, count);
        if (count > 0) {
            plaintextReady = true;
            return SEC_E_OK;
        }
        // Wine's SChannel gives the peer's closing alert as a record without
        // data; the system's as SEC_I_CONTEXT_EXPIRED, which it is.
        if (alert) {
            sessionEnded = true;
            return SEC_I_CONTEXT_EXPIRED;
        }
    }
}

// The plaintext lies inside the record; the bytes after the record are the
// last of the input, whatever pointer the provider gives for them.
void TarvoSslHandlerSchannel::takeDecrypted(const SecBuffer* buffers, int inputCount)
{
    // Everything is reset first, so buffers the provider did not fill leave no plaintext and no
    // extra bytes.
    count = 0;
    extraCount = 0;
    extra = nullptr;
    for (int i = 0; i < 4; ++i) {
        const SecBuffer& b = buffers[i];
        char* start = static_cast<char*>(b.pvBuffer);
        int length = static_cast<int>(b.cbBuffer);
        // A data buffer is used only when it starts in receiveBuffer and ends within the
        // inputCount bytes given.
        if (b.BufferType == SECBUFFER_DATA && start >= receiveBuffer && length <= receiveBuffer + inputCount - start) {
            plaintext = start;
            count = length;
        } else if (b.BufferType == SECBUFFER_EXTRA && length > 0 && length <= inputCount) {
            // Extra bytes are placed by their length alone. For example, 500 input bytes with 120
            // extra put extra at offset 380.
            extra = receiveBuffer + inputCount - length;
            extraCount = length;
        }
    }
}

SslStatus TarvoSslHandlerSchannel::encrypt(const char* data, int length)
{
    // A zero cbMaximumMessage means establish has not run.
    if (length < 0 || (!data && length > 0) || sizes.cbMaximumMessage == 0)
        return SEC_E_INVALID_PARAMETER;
    if (!securityContext.valid())
        return SEC_E_INVALID_HANDLE;
    // Output that was not taken is dropped, and records are written from the start of output.
    outputCount = 0;
    int done = 0;
    // Because this is a do-while loop, a zero length still makes one empty record.
    do {
        // For example, 5000 bytes with a maximum message of 2048 go out as records of 2048, 2048
        // and 904 bytes.
        int chunk = std::min(length - done, static_cast<int>(sizes.cbMaximumMessage));
        if (SslStatus status = encryptChunk(data + done, chunk))
            return status;
        done += chunk;
    } while (done < length);
    return SEC_E_OK;
}

// One record after those already in the output buffer.
SslStatus TarvoSslHandlerSchannel::encryptChunk(const char* data, int length)
{
    int header = static_cast<int>(sizes.cbHeader);
    int trailer = static_cast<int>(sizes.cbTrailer);
    // Each record needs room for its header, data and trailer in what is left of the output
    // buffer. For example, with a header of 5 and a trailer of 36, holding 19000 bytes leaves room
    // for 959 data bytes.
    if (header + length + trailer > bufferSize - outputCount)
        return SEC_E_BUFFER_TOO_SMALL;
    char* record = output + outputCount;
    // The plaintext is copied into the record's data slot and encrypted there in place.
    memcpy(record + header, data, length);
    SecBuffer buffers[4] = {{static_cast<ULONG>(header), SECBUFFER_STREAM_HEADER, record},
                            {static_cast<ULONG>(length), SECBUFFER_DATA, record + header},
                            {static_cast<ULONG>(trailer), SECBUFFER_STREAM_TRAILER, record + header + length},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message = {SECBUFFER_VERSION, 4, buffers};
    SslStatus status = sspiFunctions.EncryptMessage(securityContext.get(), 0, &message, 0);
    // The record's length is the sum of the three buffer sizes as they stand after the call.
    if (status == SEC_E_OK)
        outputCount += static_cast<int>(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    return status;
}

void TarvoSslHandlerSchannel::takeOutput(char** pointer, int* length)
{
    *pointer = output;
    *length = outputCount;
    // The pointer stays valid until the next encrypt, which writes over output.
    outputCount = 0;
}

SslStatus TarvoSslHandlerSchannel::peerContext(CertContext& peer)
{
    if (!securityContext.valid())
        return SEC_E_INVALID_HANDLE;
    PCCERT_CONTEXT certificate = nullptr;
    SslStatus status =
        sspiFunctions.QueryContextAttributesA(securityContext.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
    // peer owns and frees the returned context; on failure it holds nothing.
    peer.reset(status == SEC_E_OK ? certificate : nullptr);
    return status;
}

bool TarvoSslHandlerSchannel::verifyPeer(const char* host, uint32_t flags)
{
    CertContext peer;
    // lastStatus keeps the result of whichever step ended the check.
    lastStatus = peerContext(peer);
    if (lastStatus != SEC_E_OK) {
        errorText.format("Erro 0x%x lendo certificado do servidor", static_cast<unsigned>(lastStatus));
        return false;
    }
    // flags go to the chain check and then to the SSL policy as its checks.
    lastStatus = verifyCertificateChain(peer.get(), host, flags, errorText);
    return lastStatus == SEC_E_OK;
}

TarvoCertificate* TarvoSslHandlerSchannel::peerCertificate()
{
    CertContext peer;
    SslStatus status = peerContext(peer);
    if (status != SEC_E_OK) {
        errorText.format("Erro 0x%x obtendo certificaso remoto", static_cast<unsigned>(status));
        return nullptr;
    }
    // The new certificate object takes the context out of peer, so it is not freed here.
    return new TarvoCertificateSchannel(peer.release());
}
