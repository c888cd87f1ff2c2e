#include "http/HttpClient.h"

#include "digest/Base64.h"
#include "tls/AbSocketSsl.h"

#include <memory>

TarvoSsl* httpTlsLibrary = nullptr;

namespace {

// Credentials go whole into their header line, up to the length whose base64
// text would fill the largest head that the client itself accepts.
const int maxCredentials = maxResponseHeaders / 4 * 3;

// The socket's line reading, as the reply readers want it.
class SocketLines : public HttpLineReader {
public:
    explicit SocketLines(AbSocket& connection) : connection(connection) {}
    int readLine(char* buffer, int size) override { return connection.readLine(buffer, size); }

private:
    AbSocket& connection;
};

} // namespace

HttpClient::HttpClient()
{
    makeBoundary(boundary);
}

HttpClient::~HttpClient()
{
    while (FormField* field = formFields.popFront())
        delete field;
    if (socket) {
        socket->close(false);
        delete socket;
    }
}

void HttpClient::setSocket(AbSocket* connection)
{
    socket = connection;
}

AbSocket* HttpClient::detachSocket()
{
    AbSocket* connection = socket;
    socket = nullptr;
    return connection;
}

void HttpClient::setExtraHeaders(const RefString& lines)
{
    extraHeaders = lines;
}

void HttpClient::setCredentials(const char* user, const char* password)
{
    credentials.format("%s:%s", user, password);
}

void HttpClient::setProxy(const char* host, int port)
{
    proxyHost = host;
    proxyPort = port;
}

int HttpClient::read(char* buffer, int count)
{
    return socket ? socket->read(buffer, count) : -1;
}

int HttpClient::readLine(char* buffer, int size)
{
    return socket ? socket->readLine(buffer, size) : -1;
}

bool HttpClient::execute(const char* url)
{
    status = -1;
    responseHeaders.clear();
    if (hasFile && method == get) {
        lastError = httpError::getWithFile;
        return false;
    }
    RefString fixedUrl = encodeUrlSpaces(url);
    RefString host;
    int port = 0;
    const char* path = parseUrl(fixedUrl.c_str(), host, port);
    if (!path)
        return false;
    if (credentials.length() > maxCredentials) {
        lastError = httpError::credentialsTooLong;
        return false;
    }
    RefString body;
    RefString head = requestHead(fixedUrl.c_str(), path, host, body);
    if (!connect(host.c_str(), port))
        return false;
    if (socket->sendString(head.c_str()) < 0 || (method == post && !sendRequestBody(body))) {
        lastError = httpError::connectionLost;
        return false;
    }
    SocketLines lines(*socket);
    return readReplyHead(lines, status, responseHeaders, lastError) && status == 200;
}

const char* HttpClient::parseUrl(const char* url, RefString& host, int& port)
{
    HttpUrl parts;
    if (!parseHttpUrl(url, parts, lastError))
        return nullptr;
    https = parts.https;
    host = parts.host;
    port = parts.port;
    return parts.path;
}

// The whole head, and for a urlencoded POST its body, before any connection
// is made. Empties the form-field list of a GET or urlencoded POST.
RefString HttpClient::requestHead(const char* fixedUrl, const char* path, const RefString& host, RefString& body)
{
    RefString query;
    if (method != post && !formFields.isEmpty()) {
        query = "?";
        encodeFields(query);
    }
    // A plain request through a proxy names the whole URL; https goes
    // through a tunnel and talks to the server itself.
    bool viaProxy = !proxyHost.isEmpty() && !https;
    RefString head;
    head.format("%s %s%s %s\r\nHost: %s\r\nConnection: close\r\n%sUser-Agent: Tarvo-HTTPLib/1.0\r\n%s",
                method == post ? "POST" : "GET", viaProxy ? fixedUrl : path, query.c_str(), protocol, host.c_str(),
                viaProxy ? "Proxy-Connection: close\r\n" : "", extraHeaders.c_str());
    appendCredentials(head);
    if (method != post) {
        head.append("\r\n");
    } else if (hasFile) {
        head.appendFormat("Content-Type: multipart/form-data; boundary=%s\r\nContent-Length: %d\r\n\r\n", boundary,
                          multipartLength());
    } else {
        encodeFields(body);
        head.appendFormat("Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n",
                          body.length());
    }
    return head;
}

void HttpClient::appendCredentials(RefString& head)
{
    if (credentials.isEmpty())
        return;
    RefString encoded; // ends with CR LF, which ends the line
    encoded.setLength(base64EncodedSize(credentials.length()));
    base64Encode(credentials.c_str(), credentials.length(), encoded.getBuffer());
    encoded.releaseBuffer();
    head.appendFormat(proxyHost.isEmpty() ? "Authorization: Basic %s" : "Proxy-authorization: basic %s",
                      encoded.c_str());
}

bool HttpClient::sendRequestBody(const RefString& body)
{
    if (hasFile)
        return sendMultipart();
    return sendBody(body.c_str(), body.length());
}

bool HttpClient::connect(const char* host, int port)
{
    if (socket)
        return secureGivenSocket(host);
    // A connection that fails on the way is closed and deleted with its owner.
    std::unique_ptr<AbSocketSsl> fresh(new AbSocketSsl(SOCK_STREAM, 0, 0));
    if (!openConnection(*fresh, host, port))
        return false;
    socket = fresh.release();
    return true;
}

// A socket given by the caller is taken to be connected; a failure leaves it
// where it is.
bool HttpClient::secureGivenSocket(const char* host)
{
    if (!https)
        return true;
    auto* connection = dynamic_cast<AbSocketSsl*>(socket);
    if (!connection) {
        lastError = httpError::incompatibleSocket;
        return false;
    }
    return startTls(*connection, host);
}

bool HttpClient::openConnection(AbSocketSsl& connection, const char* host, int port)
{
    bool viaProxy = !proxyHost.isEmpty();
    if (!connection.connectHost(viaProxy ? proxyHost.c_str() : host, viaProxy ? proxyPort : port)) {
        lastError = httpError::noConnection;
        return false;
    }
    if (!https)
        return true;
    return (!viaProxy || openTunnel(connection, host, port)) && startTls(connection, host);
}

bool HttpClient::openTunnel(AbSocket& connection, const char* host, int port)
{
    RefString request;
    request.format("CONNECT %s:%d HTTP/1.0\r\n\r\n", host, port);
    connection.sendString(request.c_str());
    SocketLines lines(connection);
    return readProxyReply(lines, lastError);
}

// TLS on the connection, then the server's certificate when asked for.
bool HttpClient::startTls(AbSocketSsl& connection, const char* host)
{
    // Our own reference frees a context that no handler came to hold.
    SslContextReference context(httpTlsLibrary ? httpTlsLibrary->createContext(false) : nullptr);
    if (!context.get() || !connection.startSsl(context.get(), host)) {
        lastError = httpError::tlsFailed;
        return false;
    }
    if (verifyServer && !connection.verifyPeer(host)) {
        lastError.format(httpError::certificateRefused, host);
        return false;
    }
    return true;
}
