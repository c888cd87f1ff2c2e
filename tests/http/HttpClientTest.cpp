#include "http/HttpClient.h"

#include "ReadBody.h"
#include "TestHttpServer.h"
#include "XorTls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

class SocketLayer : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(AbSocket::startup(0), 0); }
    void TearDown() override { AbSocket::cleanup(); }
};

const auto* const socketLayer = ::testing::AddGlobalTestEnvironment(new SocketLayer);

const std::string clientLines = "Connection: close\r\nUser-Agent: Tarvo-HTTPLib/1.0\r\n";

ServerScript replying(const std::string& reply)
{
    ServerScript script;
    script.reply = reply;
    return script;
}

// One request on a socket that the test lends to the client and takes back.
bool requestOnLoan(AbSocket& given, int port, const char* url, std::string& body)
{
    if (!given.connect(htonl(INADDR_LOOPBACK), port))
        return false;
    HttpClient client;
    client.setSocket(&given);
    bool done = client.execute(url);
    body = readBody(client);
    client.setSocket(nullptr);
    return done;
}

// A file in the current folder for the length of a test.
class TempFile {
public:
    explicit TempFile(const std::string& content)
    {
        static int count = 0;
        path = "httptest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count) + ".bin";
        write(content, std::ios::trunc);
    }
    ~TempFile() { std::remove(path.c_str()); }

    void write(const std::string& content, std::ios::openmode mode)
    {
        std::ofstream(path, std::ios::binary | mode) << content;
    }

    std::string path;
};

// A port on which nothing listens.
int closedPort()
{
    AbSocket probe;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    probe.listen(0, &address);
    return ntohs(address.sin_port);
}

} // namespace

TEST(HttpClient, UpdateRequestGoesOutByteForByte)
{
    TestHttpServer server(replying("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\ngood 203.0.113.7"));
    {
        HttpClient client;
        client.setExtraHeaders("Cache-control: no-cache, max-age=0\r\n");
        client.setCredentials("h.example.com", "secret");
        ASSERT_TRUE(client.execute(
            server.url("/nic/update?hostname=h.example.com&myip=203.0.113.7&myipv6=::").c_str()));
        EXPECT_EQ(client.status, 200);
        EXPECT_STREQ(client.responseHeaders.c_str(), "Content-Type: text/plain\r\n\r\n");
        EXPECT_EQ(readBody(client), "good 203.0.113.7");
        EXPECT_EQ(client.read(nullptr, 0), 0);
    }
    const ServerSeen& seen = server.finish();
    EXPECT_EQ(seen.head, "GET /nic/update?hostname=h.example.com&myip=203.0.113.7&myipv6=:: HTTP/1.0\r\n"
                         "Host: 127.0.0.1\r\n" + clientLines
                         + "Cache-control: no-cache, max-age=0\r\n"
                           "Authorization: Basic aC5leGFtcGxlLmNvbTpzZWNyZXQ=\r\n"
                           "\r\n");
    EXPECT_EQ(seen.body, "");
    EXPECT_EQ(seen.trailing, "");
}

// n times the base64 text of "uuu".
std::string encodedUs(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "dXV1";
    return text;
}

TEST(HttpClient, RequestLineHostAndCredentials)
{
    const std::string longUser(40, 'u'), longPassword79(38, 'p'), longPassword80(39, 'p');
    // The longest credentials that go out: 49152 characters, whose base64
    // text is as long as the largest head that the client reads.
    const std::string longestUser(49149, 'u');
    const struct {
        std::string rest;
        const char* scheme;
        std::string user, password;
        std::string requestLine;
        std::string authorization;
    } cases[] = {
        {"", "http", "user", "password", "GET / HTTP/1.0", "Authorization: Basic dXNlcjpwYXNzd29yZA==\r\n"},
        {"/a b/c+d%41?q=x y", "HTTP", "", "", "GET /a%20b/c+d%41?q=x%20y HTTP/1.0", ""},
        {"/x", "http", longUser, longPassword79, "GET /x HTTP/1.0",
         "Authorization: Basic dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dTpwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc"
         "HBwcHBwcHBwcHBwcHBwcA==\r\n"},
        {"/x", "http", longUser, longPassword80, "GET /x HTTP/1.0",
         "Authorization: Basic dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dTpwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc"
         "HBwcHBwcHBwcHBwcHBwcHA=\r\n"},
        // A long host name with an ordinary password: 80 characters.
        {"/x", "http", "verylongsubdomainnameforthetest.members.dyn.example.com", "s3cret-Pa55word-24chars!",
         "GET /x HTTP/1.0",
         "Authorization: Basic dmVyeWxvbmdzdWJkb21haW5uYW1lZm9ydGhldGVzdC5tZW1iZXJzLmR5bi5leGFtcGxlLmNvbTpzM2NyZXQtUGE1"
         "NXdvcmQtMjRjaGFycyE=\r\n"},
        {"/x", "http", std::string(300, 'u'), "secret", "GET /x HTTP/1.0",
         "Authorization: Basic " + encodedUs(100) + "OnNlY3JldA==\r\n"},
        {"/x", "http", longestUser, "pp", "GET /x HTTP/1.0", "Authorization: Basic " + encodedUs(16383) + "OnBw\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        TestHttpServer server(replying("HTTP/1.0 200 OK\r\n\r\n"));
        {
            HttpClient client;
            if (!c.user.empty())
                client.setCredentials(c.user.c_str(), c.password.c_str());
            EXPECT_TRUE(client.execute(server.url(c.rest, c.scheme).c_str()));
        }
        EXPECT_EQ(server.finish().head,
                  c.requestLine + "\r\nHost: 127.0.0.1\r\n" + clientLines + c.authorization + "\r\n");
    }
}

TEST(HttpClient, ReplyStatusAndHeaderBlock)
{
    const std::string line300 = "X-Long: " + std::string(290, 'v') + "\r\n";
    const struct {
        std::string reply;
        bool ok;
        int status;
        const char* error;
        std::string headers, body;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n" + line300 + "\r\nbody", true, 200, "earlier", line300 + "\r\n", "body"},
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\nbadauth", false, 401, "earlier",
         "WWW-Authenticate: Basic\r\n\r\n", "badauth"},
        {"HTTP/1.0 204 No Content\r\n\r\n", false, 204, "earlier", "\r\n", ""},
        {"HTTP/1.0 302 Found\r\nLocation: http://elsewhere/\r\n\r\n", false, 302, "earlier",
         "Location: http://elsewhere/\r\n\r\n", ""},
        {"HTTP/1.0 100 Continue\r\n\r\n", false, 100, "Servidor remoto envio o erro 100", "", "\r\n"},
        {"HTTP/1.0\r\n\r\n", false, -1, "Resposta do servidor remoto não é HTTP", "", "\r\n"},
        {"<html><body>hello</body></html>\r\n", false, -1, "Resposta do servidor remoto não é HTTP", "", ""},
        {"", false, -1, "Não recebemos resposta do servidor remoto", "", ""},
        {"HTTP/1.0 200 OK\r\nX: cut", false, 200, "Servidor remoto enviou headers incompletos", "X: cut", ""},
        {"HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ngood\r\n0\r\n\r\n", true, 200, "earlier",
         "Transfer-Encoding: chunked\r\n\r\n", "4\r\ngood\r\n0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        TestHttpServer server(replying(c.reply));
        HttpClient client;
        client.lastError = "earlier";
        EXPECT_EQ(client.execute(server.url("/").c_str()), c.ok);
        EXPECT_EQ(client.status, c.status);
        EXPECT_STREQ(client.lastError.c_str(), c.error);
        EXPECT_EQ(std::string(client.responseHeaders.c_str()), c.headers);
        EXPECT_EQ(readBody(client), c.body);
    }
}

TEST(HttpClient, BodyLongerThanTheSocketBuffer)
{
    std::string body(100000, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i % 253);
    TestHttpServer server(replying("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + body));
    HttpClient client;
    ASSERT_TRUE(client.execute(server.url("/big").c_str()));
    EXPECT_EQ(readBody(client), body);
}

TEST(HttpClient, FailuresBeforeAnyConnection)
{
    const struct {
        std::string url;
        bool fileField;
        std::string error;
        std::string user = "";
        std::string password = "";
    } cases[] = {
        {"ftp://127.0.0.1/", false, "Método ftp não suportado"},
        {"127.0.0.1/path", false, "Url inválida"},
        {"abcdefghijk://h/", false, "Url inválida"},
        {"http://127.0.0.1:" + std::to_string(closedPort()) + "/", false,
         "Não foi possivel estabelecer conexão com o servidor remoto"},
        {"http://127.0.0.1/", true, "Metodo GET não pode ser usado para enviar arquivos"},
        // One character more than the longest credentials that go out.
        {"http://127.0.0.1:" + std::to_string(closedPort()) + "/", false, "Credenciais longas demais",
         std::string(49149, 'u'), "ppp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        HttpClient client;
        TempFile file("content");
        if (c.fileField) {
            ASSERT_TRUE(client.addField("f", file.path.c_str(), true));
        }
        if (!c.user.empty())
            client.setCredentials(c.user.c_str(), c.password.c_str());
        EXPECT_FALSE(client.execute(c.url.c_str()));
        EXPECT_EQ(client.status, -1);
        EXPECT_EQ(std::string(client.lastError.c_str()), c.error);
        EXPECT_EQ(client.detachSocket(), nullptr);
    }
}

TEST(HttpClient, GivenSocketIsUsedAndNeverClosedOnceTakenBack)
{
    TestHttpServer server(replying("HTTP/1.0 200 OK\r\n\r\nfrom given"));
    AbSocket given;
    std::string body;
    // The URL's own port is never connected to: the request goes out on the
    // socket given.
    EXPECT_TRUE(requestOnLoan(given, server.port(), "http://127.0.0.1:1/given", body));
    EXPECT_EQ(body, "from given");
    EXPECT_NE(given.handle(), 0u);
    given.close(false);
    EXPECT_EQ(server.finish().head, "GET /given HTTP/1.0\r\nHost: 127.0.0.1\r\n" + clientLines + "\r\n");
}

// The server answers all the same; a head that did not go out is still a
// failed request.
TEST(HttpClient, HeadThatCannotBeSentFailsTheRequest)
{
    TestHttpServer server(replying("HTTP/1.0 200 OK\r\n\r\ngood"));
    AbSocket given;
    ASSERT_TRUE(given.connect(htonl(INADDR_LOOPBACK), server.port()));
    ASSERT_EQ(given.shutdown(SD_SEND), 0);
    HttpClient client;
    client.setSocket(&given);
    EXPECT_FALSE(client.execute(server.url("/").c_str()));
    EXPECT_EQ(client.status, -1);
    EXPECT_STREQ(client.lastError.c_str(), "Conexão com o host remoto foi perdida");
    client.setSocket(nullptr);
    given.close(false);
    EXPECT_EQ(server.finish().head, "");
}

TEST(HttpClient, DetachedSocketOutlivesTheClient)
{
    TestHttpServer server(replying("HTTP/1.0 200 OK\r\n\r\nbody after the client"));
    AbSocket* connection;
    {
        HttpClient client;
        ASSERT_TRUE(client.execute(server.url("/").c_str()));
        connection = client.detachSocket();
        ASSERT_NE(connection, nullptr);
    }
    char body[64];
    int n = connection->read(body, sizeof body);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(body, n), "body after the client");
    EXPECT_STREQ(connection->className(), "AbSocketSsl");
    delete connection;
}

TEST(HttpClient, HttpsOnAGivenPlainSocketIsRefused)
{
    TestHttpServer server(replying(""));
    auto* given = new AbSocket;
    ASSERT_TRUE(given->connect(htonl(INADDR_LOOPBACK), server.port()));
    HttpClient client;
    client.setSocket(given);
    EXPECT_FALSE(client.execute("https://127.0.0.1/"));
    EXPECT_STREQ(client.lastError.c_str(), "Incompatible socket for SSL negotiation");
    EXPECT_EQ(client.detachSocket(), given); // still there, still the caller's
    delete given;
}

TEST(HttpClient, PlainRequestThroughAProxyNamesTheWholeUrl)
{
    TestHttpServer proxy(replying("HTTP/1.0 200 OK\r\n\r\nvia proxy"));
    {
        HttpClient client;
        client.setProxy("127.0.0.1", proxy.port());
        client.setCredentials("proxyuser", "proxypass");
        ASSERT_TRUE(client.execute("http://target.invalid:8080/a b?c=d"));
        EXPECT_EQ(readBody(client), "via proxy");
    }
    EXPECT_EQ(proxy.finish().head, "GET http://target.invalid:8080/a%20b?c=d HTTP/1.0\r\n"
                                   "Host: target.invalid\r\n"
                                   "Connection: close\r\n"
                                   "Proxy-Connection: close\r\n"
                                   "User-Agent: Tarvo-HTTPLib/1.0\r\n"
                                   "Proxy-authorization: basic cHJveHl1c2VyOnByb3h5cGFzcw==\r\n"
                                   "\r\n");
}

// The test's own TLS library stands in as the process-wide object.
class Https : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        saved = httpTlsLibrary;
        httpTlsLibrary = &library;
    }
    void TearDown() override { httpTlsLibrary = saved; }

    ServerScript tlsScript(const std::string& reply)
    {
        ServerScript script = replying(reply);
        script.tls = true;
        script.ownBuffers = GetParam();
        return script;
    }

    XorSsl library{GetParam()};
    TarvoSsl* saved = nullptr;
};

TEST_P(Https, RequestTravelsInsideTheSession)
{
    TestHttpServer server(tlsScript("HTTP/1.0 200 OK\r\nServer: xor\r\n\r\nsecret body"));
    {
        HttpClient client;
        client.setCredentials("user", "password");
        ASSERT_TRUE(client.execute(server.url("/private", "HTTPS").c_str())) << client.lastError.c_str();
        EXPECT_EQ(library.contextsAsked, std::vector<bool>{false});
        EXPECT_EQ(library.contextDeletions, 0); // held by the socket's handler
        EXPECT_EQ(readBody(client), "secret body");
    }
    EXPECT_EQ(library.contextDeletions, 1);
    const ServerSeen& seen = server.finish();
    EXPECT_EQ(seen.tlsHost, "127.0.0.1");
    EXPECT_EQ(seen.head, "GET /private HTTP/1.0\r\nHost: 127.0.0.1\r\n" + clientLines
                             + "Authorization: Basic dXNlcjpwYXNzd29yZA==\r\n\r\n");
}

TEST_P(Https, FailedHandshakeGivesItsTextAndFreesTheContext)
{
    ServerScript script = tlsScript("");
    script.refuseTls = true;
    TestHttpServer server(script);
    HttpClient client;
    EXPECT_FALSE(client.execute(server.url("/", "https").c_str()));
    EXPECT_STREQ(client.lastError.c_str(), "Não foi possível iniciar a conexão SSL");
    EXPECT_EQ(library.contextDeletions, 1);
    EXPECT_EQ(client.detachSocket(), nullptr);
}

TEST_P(Https, RefusedCertificateNamesTheHost)
{
    library.certificateValid = false;
    TestHttpServer server(tlsScript("HTTP/1.0 200 OK\r\n\r\n"));
    HttpClient client;
    EXPECT_FALSE(client.execute(server.url("/", "https").c_str()));
    EXPECT_STREQ(client.lastError.c_str(), "Certificado do servidor é inválido (validando para 127.0.0.1)");
    EXPECT_EQ(client.detachSocket(), nullptr);
    EXPECT_EQ(library.contextDeletions, 1);
}

TEST_P(Https, WithoutATlsLibraryNoSessionStarts)
{
    httpTlsLibrary = nullptr;
    TestHttpServer server(tlsScript(""));
    HttpClient client;
    EXPECT_FALSE(client.execute(server.url("/", "https").c_str()));
    EXPECT_STREQ(client.lastError.c_str(), "Não foi possível iniciar a conexão SSL");
}

TEST_P(Https, SessionStartsOnAGivenTlsSocket)
{
    TestHttpServer server(tlsScript("HTTP/1.0 200 OK\r\n\r\n"));
    AbSocketSsl given;
    std::string body;
    EXPECT_TRUE(requestOnLoan(given, server.port(), "https://127.0.0.1/given", body));
    EXPECT_NE(given.sslHandler(), nullptr);
    given.close(false);
    EXPECT_EQ(server.finish().head, "GET /given HTTP/1.0\r\nHost: 127.0.0.1\r\n" + clientLines + "\r\n");
}

TEST_P(Https, ProxySeesOnlyTheConnectRequest)
{
    ServerScript script = tlsScript("HTTP/1.0 200 OK\r\n\r\ntunnelled");
    script.tunnel = true;
    TestHttpServer proxy(script);
    {
        HttpClient client;
        client.setProxy("127.0.0.1", proxy.port());
        client.setCredentials("proxyuser", "proxypass");
        ASSERT_TRUE(client.execute("https://target.invalid/inside")) << client.lastError.c_str();
        EXPECT_EQ(readBody(client), "tunnelled");
    }
    const ServerSeen& seen = proxy.finish();
    EXPECT_EQ(seen.tunnelHead, "CONNECT target.invalid:443 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(seen.tlsHost, "target.invalid");
    EXPECT_EQ(seen.head, "GET /inside HTTP/1.0\r\nHost: target.invalid\r\n" + clientLines
                             + "Proxy-authorization: basic cHJveHl1c2VyOnByb3h5cGFzcw==\r\n\r\n");
}

TEST_P(Https, ProxyRefusals)
{
    const struct {
        std::string tunnelReply;
        const char* error;
    } cases[] = {
        {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", "Servidor remoto envio o erro 407"},
        {"HTTP/1.0\r\n\r\n", "Resposta do servidor remoto não é HTTP"},
        {"HTTP/1.0 200 OK\r\nProxy-agent: cut", "Servidor proxy enviou headers incompletos"},
        {"", "earlier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tunnelReply);
        ServerScript script = tlsScript("");
        script.tunnel = true;
        script.tunnelReply = c.tunnelReply;
        TestHttpServer proxy(script);
        HttpClient client;
        client.lastError = "earlier";
        client.setProxy("127.0.0.1", proxy.port());
        EXPECT_FALSE(client.execute("https://target.invalid:8443/"));
        EXPECT_STREQ(client.lastError.c_str(), c.error);
        EXPECT_EQ(proxy.finish().tunnelHead, "CONNECT target.invalid:8443 HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(library.contextsAsked.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(HandlerKinds, Https, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OwnBuffers" : "Records"; });

TEST(HttpForms, GetWithFieldsAppendsTheQuery)
{
    TestHttpServer server(replying("HTTP/1.0 200 OK\r\n\r\n"));
    {
        HttpClient client;
        const char* fields[] = {"a=1 2", "b=x=y", "c", "d=é&~", nullptr};
        EXPECT_TRUE(client.executeWithFields(HttpClient::get, server.url("/p?x=1").c_str(), fields));
    }
    EXPECT_EQ(server.finish().head,
              "GET /p?x=1?a=1+2&b=x%3Dy&c=&d=%E9%26%7E HTTP/1.0\r\nHost: 127.0.0.1\r\n" + clientLines + "\r\n");
}

TEST(HttpForms, UrlencodedPost)
{
    TestHttpServer server(replying("HTTP/1.0 200 OK\r\n\r\ndone"));
    {
        HttpClient client;
        const char* fields[] = {"name=João Silva", "tag=a&b", nullptr};
        EXPECT_TRUE(client.executeWithFields(HttpClient::post, server.url("/form").c_str(), fields));
        EXPECT_EQ(readBody(client), "done");
    }
    const ServerSeen& seen = server.finish();
    const std::string body = "name=Jo%E3o+Silva&tag=a%26b";
    EXPECT_EQ(seen.head, "POST /form HTTP/1.0\r\nHost: 127.0.0.1\r\n" + clientLines
                             + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                             + std::to_string(body.size()) + "\r\n\r\n");
    EXPECT_EQ(seen.body, body);
    EXPECT_EQ(seen.trailing, "");
}

TEST(HttpForms, PostWithoutFieldsSendsAnEmptyBody)
{
    TestHttpServer server(replying("HTTP/1.0 200 OK\r\n\r\n"));
    {
        HttpClient client;
        client.method = HttpClient::post;
        EXPECT_TRUE(client.execute(server.url("/empty").c_str())) << client.lastError.c_str();
    }
    const ServerSeen& seen = server.finish();
    EXPECT_NE(seen.head.find("\r\nContent-Length: 0\r\n\r\n"), std::string::npos);
    EXPECT_EQ(seen.body + seen.trailing, "");
}

TEST(HttpForms, MultipartPostWithFiles)
{
    std::string content;
    for (int i = 0; i < 7000; ++i)
        content += static_cast<char>(i * 31 % 256);
    TempFile file(content), empty("");
    TestHttpServer server(replying("HTTP/1.0 200 OK\r\n\r\nstored"));
    {
        HttpClient client;
        ASSERT_TRUE(client.addField("note", "hello world", false));
        ASSERT_TRUE(client.addField("upload", file.path.c_str(), true));
        ASSERT_TRUE(client.addField("nothing", empty.path.c_str(), true));
        client.method = HttpClient::post;
        ASSERT_TRUE(client.execute(server.url("/upload").c_str())) << client.lastError.c_str();
        EXPECT_EQ(readBody(client), "stored");
    }
    const ServerSeen& seen = server.finish();
    const std::string announce = "Content-Type: multipart/form-data; boundary=";
    size_t at = seen.head.find(announce);
    ASSERT_NE(at, std::string::npos);
    const std::string boundary = seen.head.substr(at + announce.size(), seen.head.find('\r', at) - at - announce.size());
    EXPECT_GE(boundary.size(), 38u);
    EXPECT_LE(boundary.size(), 42u);
    EXPECT_EQ(boundary.substr(0, 10), "----------");

    auto filePart = [&](const char* name, const std::string& path) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + path
            + "\"\r\nContent-type: application/octet-stream\r\n\r\n";
    };
    const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello world\r\n"
        + filePart("upload", file.path) + content + "\r\n" + filePart("nothing", empty.path) + "\r\n--" + boundary
        + "--\r\n";
    EXPECT_EQ(seen.head, "POST /upload HTTP/1.0\r\nHost: 127.0.0.1\r\n" + clientLines + announce + boundary
                             + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    EXPECT_TRUE(seen.body == body);
    EXPECT_EQ(seen.trailing, "");
}

TEST(HttpForms, FileChangedAfterItWasAdded)
{
    TempFile grown(std::string(5000, 'g'));
    TestHttpServer server(replying("HTTP/1.0 200 OK\r\n\r\n"));
    {
        HttpClient client;
        ASSERT_TRUE(client.addField("f", grown.path.c_str(), true));
        grown.write(std::string(100, 'x'), std::ios::app);
        client.method = HttpClient::post;
        EXPECT_TRUE(client.execute(server.url("/").c_str()));
    }
    const ServerSeen& seen = server.finish();
    EXPECT_EQ(seen.body.size(), contentLength(seen.head));
    EXPECT_EQ(seen.body.find('x'), std::string::npos);
    EXPECT_EQ(seen.trailing, "");

    TempFile shrunk(std::string(5000, 's'));
    TestHttpServer second(replying("HTTP/1.0 200 OK\r\n\r\n"));
    HttpClient client;
    ASSERT_TRUE(client.addField("f", shrunk.path.c_str(), true));
    shrunk.write("short", std::ios::trunc);
    client.method = HttpClient::post;
    EXPECT_FALSE(client.execute(second.url("/").c_str()));
    EXPECT_STREQ(client.lastError.c_str(), "Conexão com o host remoto foi perdida");
}

TEST(HttpForms, MissingFileIsRefusedAtOnce)
{
    TestHttpServer server(replying("HTTP/1.0 200 OK\r\n\r\n"));
    {
        HttpClient client;
        EXPECT_FALSE(client.addField("f", "no-such-file.bin", true));
        EXPECT_STREQ(client.lastError.c_str(), "Arquivo no-such-file.bin inexistente");
        EXPECT_TRUE(client.execute(server.url("/").c_str()));
    }
    EXPECT_EQ(server.finish().head, "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n" + clientLines + "\r\n");
}

TEST(HttpForms, FileGoneBeforeSendingIsReported)
{
    TestHttpServer server(replying(""));
    auto* connection = new AbSocket;
    ASSERT_TRUE(connection->connect(htonl(INADDR_LOOPBACK), server.port()));
    HttpClient client;
    client.setSocket(connection);
    std::string path;
    {
        TempFile file("soon gone");
        path = file.path;
        ASSERT_TRUE(client.addField("f", path.c_str(), true));
        client.multipartLength();
    }
    EXPECT_FALSE(client.sendMultipart());
    EXPECT_EQ(std::string(client.lastError.c_str()), "Não foi possivel abrir e enviar o arquivo " + path);
}

TEST(HttpForms, OneShotRequestHandsOverTheConnection)
{
    TestHttpServer server(replying("HTTP/1.0 200 OK\r\n\r\nfirst body bytes"));
    const char* fields[] = {"a=b", nullptr};
    AbSocket* connection = httpRequest(HttpClient::post, server.url("/one").c_str(), fields);
    ASSERT_NE(connection, nullptr);
    char body[64];
    int n = connection->read(body, sizeof body);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(body, n), "first body bytes");
    connection->close(false);
    delete connection;
    EXPECT_EQ(server.finish().body, "a=b");

    EXPECT_EQ(httpRequest(HttpClient::get, "ftp://127.0.0.1/", fields), nullptr);
}
