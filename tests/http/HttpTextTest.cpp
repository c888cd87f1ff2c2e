#include "http/HttpText.h"

#include "MemoryLineReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct UrlCase {
    const char* url;
    bool ok;
    const char* host;
    int port;
    bool https;
    const char* path; // the path, or the error text
};

TEST(HttpUrl, SplitsSchemeHostPortAndPath)
{
    const std::string longHost(300, 'h');
    const std::string longUrl = "http://" + longHost + "/p";
    const std::string cutHost(255, 'h');
    const std::string restOfHost = std::string(45, 'h') + "/p";
    const UrlCase cases[] = {
        {"http://example.com", true, "example.com", 80, false, "/"},
        {"http://example.com/nic/update?a=1&b=2", true, "example.com", 80, false, "/nic/update?a=1&b=2"},
        {"HTTPS://secure.example/x", true, "secure.example", 443, true, "/x"},
        {"hTtP://h:8080/p", true, "h", 8080, false, "/p"},
        {"https://h:8443", true, "h", 8443, true, "/"},
        {"http://h:abc/", true, "h", 0, false, "/"},
        {"http://h:/", true, "h", 0, false, "/"},
        {"http://user@h/a:b", true, "user@h", 80, false, "/a:b"},
        {longUrl.c_str(), true, cutHost.c_str(), 80, false, restOfHost.c_str()},
        {"ftp://h/", false, nullptr, 0, false, "Método ftp não suportado"},
        {"abcdefghij://h/", false, nullptr, 0, false, "Método abcdefghij não suportado"},
        {"abcdefghijk://h/", false, nullptr, 0, false, "Url inválida"},
        {"example.com/path", false, nullptr, 0, false, "Url inválida"},
        {"http:/h/", false, nullptr, 0, false, "Url inválida"},
        {"http://", false, nullptr, 0, false, "Url inválida"},
        {"http:///path", false, nullptr, 0, false, "Url inválida"},
        {"://h/", false, nullptr, 0, false, "Url inválida"},
        {"", false, nullptr, 0, false, "Url inválida"},
        {"http://h/update?hostname=a\r\nX-Injected: 1", false, nullptr, 0, false, "Url inválida"},
        {"http://h\n/", false, nullptr, 0, false, "Url inválida"},
        {"http://h/\t", false, nullptr, 0, false, "Url inválida"},
        {"http://h/\x7F", false, nullptr, 0, false, "Url inválida"},
        {"http://h/\xE9", true, "h", 80, false, "/\xE9"},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.url);
        HttpUrl parts;
        RefString error("previous");
        ASSERT_EQ(parseHttpUrl(c.url, parts, error), c.ok);
        if (!c.ok) {
            EXPECT_STREQ(error.c_str(), c.path);
            continue;
        }
        EXPECT_STREQ(error.c_str(), "previous");
        EXPECT_STREQ(parts.host.c_str(), c.host);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(parts.https, c.https);
        EXPECT_STREQ(parts.path, c.path);
    }
}

TEST(HttpUrl, BlanksTravelAsPercentTwenty)
{
    bool replaced = false;
    EXPECT_STREQ(encodeUrlSpaces("http://h/a b+c%41  d ", &replaced).c_str(), "http://h/a%20b+c%41%20%20d%20");
    EXPECT_TRUE(replaced);
    EXPECT_STREQ(encodeUrlSpaces("http://h/a+b", &replaced).c_str(), "http://h/a+b");
    EXPECT_FALSE(replaced);
    EXPECT_STREQ(encodeUrlSpaces("", &replaced).c_str(), "");
}

TEST(FormValue, EscapesPunctuationAndHighBytesOnly)
{
    struct {
        int byte;
        const char* encoded;
    } const cases[] = {
        {0x01, "\x01"}, {'\t', "\t"}, {0x1F, "\x1F"}, {' ', "+"},  {'!', "%21"}, {'&', "%26"}, {',', "%2C"},
        {'-', "-"},     {'.', "."},   {'/', "%2F"},   {'0', "0"},  {'9', "9"},   {':', "%3A"}, {'=', "%3D"},
        {'@', "%40"},   {'A', "A"},   {'Z', "Z"},     {'[', "%5B"}, {'^', "%5E"}, {'_', "_"},   {'`', "%60"},
        {'a', "a"},     {'z', "z"},   {'{', "%7B"},   {'~', "%7E"}, {0x7F, "%7F"}, {0x80, "%80"}, {0xE9, "%E9"},
        {0xFF, "%FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byte);
        char value = static_cast<char>(c.byte);
        RefString out("x=");
        appendFormValue(out, &value, 1);
        EXPECT_EQ(std::string(out.c_str()), std::string("x=") + c.encoded);
    }
    RefString out;
    appendFormValue(out, "a b&c", 5);
    EXPECT_STREQ(out.c_str(), "a+b%26c");
}

TEST(FormValue, LongValuesPassTheBufferWhole)
{
    // Escapes of three bytes among plain ones put the buffer's flush at every
    // offset; the result must be the plain concatenation.
    for (int plainRun : {0, 1, 2, 5}) {
        std::string value, expected;
        for (int i = 0; i < 700; ++i) {
            value += std::string(plainRun, 'a') + "&";
            expected += std::string(plainRun, 'a') + "%26";
        }
        RefString out;
        appendFormValue(out, value.data(), static_cast<int>(value.size()));
        EXPECT_EQ(std::string(out.c_str()), expected);
    }
}

TEST(Boundary, ParkMillerByHalvesIsTheModularProduct)
{
    const uint32_t samples[] = {1, 2, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x12345678, 0x7FFFFFFE, 0x7FFF0000,
                                0x6A5D39EA, 1043618065};
    for (uint32_t s : samples)
        EXPECT_EQ(parkMillerStep(s), static_cast<uint32_t>(uint64_t(s) * 16807 % 0x7FFFFFFF)) << s;
    uint32_t s = 1;
    for (int i = 0; i < 10000; ++i)
        s = parkMillerStep(s);
    EXPECT_EQ(s, 1043618065u);
}

TEST(Boundary, HyphensThenFourDigitsOfSixValuesAndTheSeventhWhole)
{
    boundarySeed = 1;
    char boundary[boundarySize];
    makeBoundary(boundary);
    EXPECT_STREQ(boundary, "----------41a710d660b73ab544311c066058ed8");

    for (int i = 0; i < 200; ++i) {
        char next[boundarySize];
        makeBoundary(next);
        EXPECT_STRNE(next, boundary);
        size_t length = std::strlen(next);
        EXPECT_GE(length, 38u);
        EXPECT_LE(length, 42u);
        EXPECT_EQ(std::string(next, 10), "----------");
        EXPECT_EQ(std::strspn(next + 10, "0123456789abcdef"), length - 10);
        std::memcpy(boundary, next, sizeof next);
    }
}

TEST(Boundary, ConcurrentStepsNeitherRepeatNorSkip)
{
    const int threads = 8, perThread = 2000;
    boundarySeed = 1;
    std::vector<std::vector<uint32_t>> produced(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&produced, t] {
            for (int i = 0; i < perThread; ++i)
                produced[t].push_back(nextBoundaryValue());
        });
    for (auto& worker : workers)
        worker.join();

    std::set<uint32_t> seen;
    for (const auto& values : produced)
        seen.insert(values.begin(), values.end());
    std::set<uint32_t> expected;
    for (uint32_t s = 1; expected.size() < threads * perThread;)
        expected.insert(s = parkMillerStep(s));
    EXPECT_EQ(seen, expected);
}

namespace {

struct HeadResult {
    bool ok;
    int status;
    std::string headers;
    std::string error;
    std::string rest;
};

HeadResult readHead(const std::string& reply)
{
    MemoryLineReader reader(reply);
    int status = 12345;
    RefString headers, error("previous");
    bool ok = readReplyHead(reader, status, headers, error);
    return {ok, status, headers.c_str(), error.c_str(), reader.rest()};
}

} // namespace

TEST(ReplyHead, StatusLineAndHeaderBlock)
{
    HeadResult r = readHead("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nX: y\r\n\r\ngood 1.2.3.4");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers, "Content-Type: text/plain\r\nX: y\r\n\r\n");
    EXPECT_EQ(r.error, "previous");
    EXPECT_EQ(r.rest, "good 1.2.3.4");

    r = readHead("HTTP/1.1 401 Unauthorized\nWWW-Authenticate: Basic\n\n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.headers, "WWW-Authenticate: Basic\n\n");
    EXPECT_EQ(r.error, "previous");

    r = readHead("ICY   599\r\n\r\n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, 599);
}

TEST(ReplyHead, BrokenStatusLines)
{
    const struct {
        const char* reply;
        int status;
        const char* error;
    } cases[] = {
        {"", -1, "Não recebemos resposta do servidor remoto"},
        {"HTTP/1.0\r\n\r\n", -1, "Resposta do servidor remoto não é HTTP"},
        {"\r\nHTTP/1.0 200 OK\r\n", -1, "Resposta do servidor remoto não é HTTP"},
        {"   \r\n", -1, "Resposta do servidor remoto não é HTTP"},
        {"HTTP/1.0 100 Continue\r\n\r\n", 100, "Servidor remoto envio o erro 100"},
        {"HTTP/1.0 199\r\n", 199, "Servidor remoto envio o erro 199"},
        {"HTTP/1.0 600 Odd\r\n", 600, "Servidor remoto envio o erro 600"},
        {"HTTP/1.0 OK 200\r\n", 0, "Servidor remoto envio o erro OK"},
        {"HTTP/1.0 -200 x\r\n", -200, "Servidor remoto envio o erro -200"},
        {"HTTP/1.0 99999999999999999999 x\r\n", INT_MAX, "Servidor remoto envio o erro 99999999999999999999"},
        {"HTTP/1.0 -99999999999999999999 x\r\n", INT_MIN, "Servidor remoto envio o erro -99999999999999999999"},
        {"<html>\r\n<body>\r\n", -1, "Resposta do servidor remoto não é HTTP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        HeadResult r = readHead(c.reply);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.headers, "");
    }
}

TEST(ReplyHead, StatusWordWithDigitsFirstIsReadLikeAtoi)
{
    HeadResult r = readHead("HTTP/1.0 200abc OK\r\n\r\n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
}

TEST(ReplyHead, ConnectionEndingInsideTheHeaderBlock)
{
    for (const char* reply : {"HTTP/1.0 200 OK\r\n", "HTTP/1.0 200 OK\r\nA: b\r\n", "HTTP/1.0 404 No\r\nA: partial"}) {
        SCOPED_TRACE(reply);
        HeadResult r = readHead(reply);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.status, -1);
        EXPECT_EQ(r.error, "Servidor remoto enviou headers incompletos");
    }
}

TEST(ReplyHead, LongHeaderLinesComeInPiecesOf199Bytes)
{
    const std::string line250 = "X-Long: " + std::string(240, 'v') + "\r\n";
    HeadResult r = readHead("HTTP/1.0 200 OK\r\n" + line250 + "\r\nbody");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.headers, line250 + "\r\n");
    EXPECT_EQ(r.rest, "body");

    // A line of exactly 199 bytes leaves its line end as a chunk of its own,
    // which reads as the end of the block: the true empty line is body.
    const std::string line199 = "X-Fill: " + std::string(191, 'v');
    r = readHead("HTTP/1.0 200 OK\r\n" + line199 + "\r\n\r\nbody");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.headers, line199 + "\r\n");
    EXPECT_EQ(r.rest, "\r\nbody");
}

TEST(ReplyHead, EndlessHeaderBlockIsRefused)
{
    std::string reply = "HTTP/1.0 200 OK\r\n";
    while (reply.size() < 3 * maxResponseHeaders)
        reply += "X-Filler: " + std::string(100, 'f') + "\r\n";
    HeadResult r = readHead(reply);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.error, "Servidor remoto enviou headers incompletos");
    EXPECT_LE(r.headers.size(), static_cast<size_t>(maxResponseHeaders));
    EXPECT_GT(r.rest.size(), static_cast<size_t>(maxResponseHeaders));
}

TEST(ProxyReply, TunnelAnswers)
{
    const struct {
        const char* reply;
        bool ok;
        const char* error;
        const char* rest;
    } cases[] = {
        {"HTTP/1.0 200 Connection established\r\nProxy-agent: t\r\n\r\nTLS", true, "previous", "TLS"},
        {"HTTP/1.1 200\n\n", true, "previous", ""},
        {"", false, "previous", ""},
        {"HTTP/1.0\r\n\r\n", false, "Resposta do servidor remoto não é HTTP", "\r\n"},
        {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", false, "Servidor remoto envio o erro 407", "\r\n"},
        {"HTTP/1.0 0200 OK\r\n\r\n", false, "Servidor remoto envio o erro 0200", "\r\n"},
        {"HTTP/1.0 200 OK\r\nVia: x\r\n", false, "Servidor proxy enviou headers incompletos", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        MemoryLineReader reader{std::string(c.reply)};
        RefString error("previous");
        EXPECT_EQ(readProxyReply(reader, error), c.ok);
        EXPECT_STREQ(error.c_str(), c.error);
        EXPECT_EQ(reader.rest(), c.rest);
    }
}

TEST(ProxyReply, LongLinesAreReadThrough)
{
    std::string reply = "HTTP/1.0 200 OK\r\nX: " + std::string(5000, 'x') + "\r\n\r\nafter";
    MemoryLineReader reader(reply);
    RefString error;
    EXPECT_TRUE(readProxyReply(reader, error));
    EXPECT_EQ(reader.rest(), "after");
}
