#pragma once
// The texts of an HTTP/1.0 exchange that need no socket: the URL, the
// urlencoded form values, the multipart boundary and the reply head. The
// client (HttpClient) puts them on and takes them off the connection.

#include "strings/RefString.h"

#include <atomic>
#include <cstdint>

// Every text that the client leaves in its last error; the forms with "%s"
// take the word named beside them.
namespace httpError {
constexpr char getWithFile[] = "Metodo GET não pode ser usado para enviar arquivos";
constexpr char invalidUrl[] = "Url inválida";
constexpr char unsupportedScheme[] = "Método %s não suportado";  // the scheme
constexpr char noConnection[] = "Não foi possivel estabelecer conexão com o servidor remoto";
constexpr char incompatibleSocket[] = "Incompatible socket for SSL negotiation";
constexpr char tlsFailed[] = "Não foi possível iniciar a conexão SSL";
constexpr char certificateRefused[] = "Certificado do servidor é inválido (validando para %s)";  // the host
constexpr char notHttp[] = "Resposta do servidor remoto não é HTTP";
constexpr char serverError[] = "Servidor remoto envio o erro %s";  // the status word
constexpr char proxyHeadersIncomplete[] = "Servidor proxy enviou headers incompletos";
constexpr char connectionLost[] = "Conexão com o host remoto foi perdida";
constexpr char noReply[] = "Não recebemos resposta do servidor remoto";
constexpr char headersIncomplete[] = "Servidor remoto enviou headers incompletos";
constexpr char missingFile[] = "Arquivo %s inexistente";  // the path
constexpr char sendFailed[] = "Erro enviando dados ao servidor remoto";
constexpr char fileNotOpened[] = "Não foi possivel abrir e enviar o arquivo %s";  // the path
constexpr char fileSendFailed[] = "Erro enviando os dados do arquivo";
constexpr char credentialsTooLong[] = "Credenciais longas demais";
}  // namespace httpError

// The parts of an "http" or "https" URL. path points into the URL, or to "/"
// when nothing follows the host part.
struct HttpUrl {
    RefString host;
    int port = 80;
    bool https = false;
    const char* path = nullptr;
};

// A copy of url in which every blank is written "%20"; replaced tells whether
// there was one.
RefString encodeUrlSpaces(const char* url, bool* replaced = nullptr);

// Splits scheme://host[:port]/path. False with the reason in error; a URL
// holding control bytes is refused as invalid.
bool parseHttpUrl(const char* url, HttpUrl& parts, RefString& error);

// Appends value urlencoded: blank as "+", punctuation other than "-", "." and
// "_" and every byte from 0x7B up as "%XX"; the rest unchanged.
void appendFormValue(RefString& out, const char* value, int length);

// State of the boundary generator, the time at start-up.
extern std::atomic<uint32_t> boundarySeed;

// One step of the minimal standard generator: seed * 16807 mod (2^31 - 1).
uint32_t parkMillerStep(uint32_t seed);

// Advances boundarySeed one step, atomically; returns the new value.
uint32_t nextBoundaryValue();

constexpr int boundarySize = 128;

// Ten hyphens and seven generator values: 38 to 42 characters and a NUL.
void makeBoundary(char (&boundary)[boundarySize]);

// Where a reply head is read from: a reader with the contract of the socket's
// line reading (bytes copied with their line feed, NUL-terminated; 0 or less
// when nothing came).
class HttpLineReader {
public:
    virtual int readLine(char* buffer, int size) = 0;

protected:
    ~HttpLineReader() = default;
};

constexpr int replyLineSize = 200;
constexpr int proxyLineSize = 2000;
// A reply head that goes on past this many bytes is taken as broken.
constexpr int maxResponseHeaders = 65536;

// Reads the status line and the header block. status is -1 until a status
// line was parsed; headers receive the header lines with their line ends, the
// empty line included. True when the status lies in 200..599 and the block was
// read whole; false with the reason in lastError otherwise.
bool readReplyHead(HttpLineReader& reader, int& status, RefString& headers, RefString& lastError);

// Reads a proxy's reply to CONNECT: status "200" and its header block. A proxy
// that sends nothing leaves lastError as it was.
bool readProxyReply(HttpLineReader& reader, RefString& lastError);
