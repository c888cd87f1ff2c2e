// The check page and the HTTP update, against the test provider.

#include "EngineFixture.h"
#include "SilentTcpServer.h"

#include <ws2tcpip.h>

#include <string>

namespace {

using HttpMode = EngineTest;

// A JSON text of any bytes.
std::string jsonText(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

TEST_F(HttpMode, UpdateRequestCarriesTheAddressesAndCredentials)
{
    uint8_t address6[16];
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::5", address6), 1);
    // The Host header is "members." followed by the part of the host name after its first dot.
    ASSERT_TRUE(engine.updateHttp(testHost, testPassword, ipv4(localAddress), address6, state));
    EXPECT_TRUE(observer.take().empty());

    std::vector<std::string> requests = provider::events("\"route\": \"update\"");
    ASSERT_EQ(requests.size(), 1u);
    const std::string& request = requests[0];
    std::string head = provider::field(request, "head");
    EXPECT_EQ(head.substr(0, head.find("\r\n")),
              "GET /nic/update?hostname=myhost.example.test&myip=192.0.2.10&myipv6=2001:db8::5 HTTP/1.0");
    EXPECT_NE(head.find("\r\nHost: members.example.test\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nConnection: close\r\nUser-Agent: Tarvo-HTTPLib/1.0\r\n"
                        "Cache-control: no-cache, max-age=0\r\nAuthorization: Basic "),
              std::string::npos)
        << head;
    // The provider decodes the Basic authorization header into the account name and password.
    EXPECT_EQ(provider::field(request, "user"), testHost);
    EXPECT_EQ(provider::field(request, "password"), testPassword);
}

TEST_F(HttpMode, AFamilySwitchedOffTravelsAsZero)
{
    ASSERT_TRUE(engine.updateHttp(testHost, testPassword, 0, noIpv6, state));
    std::vector<std::string> requests = provider::events("\"route\": \"update\"");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(provider::field(requests[0], "target"),
              "/nic/update?hostname=myhost.example.test&myip=0.0.0.0&myipv6=::");
}

TEST_F(HttpMode, ProviderWordsAndBrokenReplies)
{
    struct Case {
        const char* controls;
        bool result;
        std::string error;
    };
    // Only the first 100 bytes of this word appear in the error.
    const std::string longWord(5000, 'x');
    // The first word of the body, after blanks, tabs and line ends, is compared without regard to
    // case. good and nochg succeed, badauth reports a bad subdomain or password, and any other
    // word is quoted in the error. An empty word gives an invalid reply, and an empty body gives
    // no reply. Status 401 is an authentication error, and any other non-200 status or a broken
    // header is a contact error.
    const Case cases[] = {
        {"\"http_update_body\": \"good\"", true, ""},
        {"\"http_update_body\": \"GOOD 192.0.2.10\"", true, ""},
        {"\"http_update_body\": \" \\t Good\"", true, ""},
        // A line end ends the word like a blank.
        {"\"http_update_body\": \"good\\r\\n\"", true, ""},
        {"\"http_update_body\": \"good\\n\"", true, ""},
        {"\"http_update_body\": \"good 192.0.2.10\\r\\n\"", true, ""},
        {"\"http_update_body\": \"\\r\\ngood\"", true, ""},
        // The provider holds these addresses already: as good as registered.
        {"\"http_update_body\": \"nochg 192.0.2.10\"", true, ""},
        {"\"http_update_body\": \"nochg\"", true, ""},
        {"\"http_update_body\": \"NOCHG\\r\\n\"", true, ""},
        {"\"http_update_body\": \"nohost\"", false, "Erro 'nohost' retornando pelo servidor MEMBERS"},
        {"\"http_update_body\": \"911\\r\\n\"", false, "Erro '911' retornando pelo servidor MEMBERS"},
        {"\"http_update_body\": \"bad\\u0001word\"", false, "Erro 'bad\\x01word' retornando pelo servidor MEMBERS"},
        {"\"http_update_body\": \"badauth\"", false, "Subdomínio ou senha inválidos"},
        {"\"http_update_body\": \"BadAuth\"", false, "Subdomínio ou senha inválidos"},
        {"\"http_update_body\": \"badauth\\n\"", false, "Subdomínio ou senha inválidos"},
        {"\"http_update_body\": \" \\t \"", false, "Resposta inválida do servidor MEMBERS"},
        {"\"http_update_body\": \"\\r\\n\"", false, "Resposta inválida do servidor MEMBERS"},
        {"\"http_update_body\": \"\\u0000good\"", false, "Resposta inválida do servidor MEMBERS"},
        {"\"http_update_body\": \"\"", false, "Sem resposta do servidor MEMBERS"},
        {("\"http_update_body\": " + jsonText(longWord)).c_str(), false,
         "Erro '" + std::string(100, 'x') + "' retornando pelo servidor MEMBERS"},
        {"\"http_update_status\": 401", false, "Autenticação inválida."},
        {"\"http_update_status\": 500", false, "Erro contactando servidor MEMBERS"},
        {"\"http_update_status\": 99", false, "Erro contactando servidor MEMBERS"},
        {"\"http_update_reply\": \"garbage\"", false, "Erro contactando servidor MEMBERS"},
        {"\"http_update_reply\": \"close\"", false, "Erro contactando servidor MEMBERS"},
        {"\"http_update_reply\": \"endless_header\"", false, "Erro contactando servidor MEMBERS"},
        {"\"http_update_reply\": \"long_header\"", false, "Erro contactando servidor MEMBERS"},
        {"\"http_update_reply\": \"long_header\", \"long_header_bytes\": 5000", true, ""},
    };
    for (const Case& c : cases) {
        provider::control(std::string("{") + c.controls + "}");
        EXPECT_EQ(engine.updateHttp(testHost, testPassword, ipv4(localAddress), noIpv6, state), c.result)
            << c.controls;
        // Each case gives either no call or exactly one error call.
        Calls calls = observer.take();
        EXPECT_EQ(calls, c.error.empty() ? Calls{} : Calls{"error:" + c.error}) << c.controls;
    }
}

TEST_F(HttpMode, ABodyIsReadUpTo1999Bytes)
{
    // The word ends exactly at the limit: the bytes after it are not read.
    provider::control("{\"http_update_body\": " + jsonText(std::string(1995, ' ') + "good" + "ZZZZ") + "}");
    EXPECT_TRUE(engine.updateHttp(testHost, testPassword, ipv4(localAddress), noIpv6, state));
    // One more blank leaves room for only "goo" within the 1999 bytes.
    provider::control("{\"http_update_body\": " + jsonText(std::string(1996, ' ') + "good") + "}");
    EXPECT_FALSE(engine.updateHttp(testHost, testPassword, ipv4(localAddress), noIpv6, state));
    EXPECT_EQ(observer.take(), (Calls{"error:Erro 'goo' retornando pelo servidor MEMBERS"}));
}

TEST_F(HttpMode, CheckPageGivesTheAddressAfterItsMarker)
{
    struct Case {
        const char* body;
        const char* address;  // null: the page is refused
    };
    const Case cases[] = {
        {"<html><body>Current IP Address: 203.0.113.7</body></html>", "203.0.113.7"},
        {"IP Address:198.51.100.20", "198.51.100.20"},
        {"IP Address: \\t 198.51.100.21<br>", "198.51.100.21"},
        {"IP Address: 1.2.3.4 IP Address: 5.6.7.8", "1.2.3.4"},
        {"IP Address: 255.255.255.255", nullptr},
        {"IP Address: ", nullptr},
        {"IP Address: <b>1.2.3.4", nullptr},
        {"ip address: 1.2.3.4", nullptr},
        {"no marker at all", nullptr},
        {"IP Address: not-an-address", nullptr},
    };
    for (const Case& c : cases) {
        provider::control(std::string("{\"http_checkip_body\": \"") + c.body + "\"}");
        uint32_t address = 0;
        bool found = engine.checkIpHttp(testHost, &address, state);
        EXPECT_EQ(found, c.address != nullptr) << c.body;
        if (c.address) {
            EXPECT_EQ(ipv4Text(address), c.address) << c.body;
        }
        Calls calls = observer.take();
        EXPECT_EQ(calls, c.address ? Calls{} : Calls{"error:Resposta inválida do servidor CHECKIP"}) << c.body;
    }
    std::vector<std::string> requests = provider::events("\"route\": \"checkip\"");
    ASSERT_FALSE(requests.empty());
    // The check page is fetched at the root of checkip. plus the zone, with no Authorization
    // header.
    std::string head = provider::field(requests[0], "head");
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET / HTTP/1.0");
    EXPECT_NE(head.find("\r\nHost: checkip.example.test\r\n"), std::string::npos);
    EXPECT_NE(head.find("Cache-control: no-cache, max-age=0\r\n"), std::string::npos);
    EXPECT_EQ(head.find("Authorization"), std::string::npos);
}

TEST_F(HttpMode, CheckPageFailures)
{
    struct Case {
        const char* controls;
        const char* error;
    };
    const Case cases[] = {
        {"\"http_checkip_body\": \"\"", "Sem reposta do servidor CHECKIP"},
        {"\"http_checkip_status\": 404", "Erro contactando servidor CHECKIP"},
        {"\"http_checkip_reply\": \"garbage\"", "Erro contactando servidor CHECKIP"},
        {"\"http_checkip_reply\": \"close\"", "Erro contactando servidor CHECKIP"},
        {"\"http_checkip_reply\": \"endless_header\"", "Erro contactando servidor CHECKIP"},
    };
    for (const Case& c : cases) {
        provider::control(std::string("{") + c.controls + "}");
        uint32_t address = 0;
        EXPECT_FALSE(engine.checkIpHttp(testHost, &address, state)) << c.controls;
        EXPECT_EQ(observer.take(), Calls{std::string("error:") + c.error}) << c.controls;
    }
}

TEST_F(HttpMode, HostNameWithoutADotAfterItsFirstCharacterSendsNothing)
{
    // None of these names has a dot after its first character, so both calls report the name and
    // nothing reaches the provider.
    for (const char* name : {"myhost", ".example.test", ""}) {
        uint32_t address = 0;
        EXPECT_FALSE(engine.checkIpHttp(name, &address, state)) << name;
        EXPECT_FALSE(engine.updateHttp(name, testPassword, ipv4(localAddress), noIpv6, state)) << name;
        EXPECT_EQ(observer.take(), (Calls{"error:Hostname inválido", "error:Hostname inválido"})) << name;
    }
    EXPECT_TRUE(provider::events("\"event\": \"http\"").empty());
}

// A server that accepts and never answers holds a request for a minute of
// silence, not for ever. members.silent.test is such a server.
TEST_F(HttpMode, ServerThatNeverAnswersIsGivenUpAfterAMinute)
{
    // The server accepts and never answers: the single connection shows there is no retry after
    // the wait.
    SilentTcpServer silent("127.0.0.3", 80);
    ASSERT_TRUE(silent.listening());
    EXPECT_FALSE(engine.updateHttp("stuck.silent.test", testPassword, ipv4(localAddress), noIpv6, state));
    EXPECT_EQ(silent.connections(), 1);
    EXPECT_EQ(observer.take(), (Calls{"error:Erro contactando servidor MEMBERS"}));
}

// A provider that drips its reply, a byte every two seconds, has a minute for
// the whole request, not a minute for each byte: the reply would take minutes.
using HttpDeadline = EngineTest;

TEST_F(HttpDeadline, ProviderThatDripsIsGivenUpAfterAMinute)
{
    provider::control("{\"http_update_reply\": \"drip\", \"drip_seconds\": 2}");
    // The deadline covers the whole request: elapsed must be at least 59 s and under 75 s, even
    // though the dripped reply would take minutes.
    ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(engine.updateHttp(testHost, testPassword, ipv4(localAddress), noIpv6, state));
    ULONGLONG elapsed = GetTickCount64() - start;
    EXPECT_EQ(observer.take(), (Calls{"error:Erro contactando servidor MEMBERS"}));
    EXPECT_GE(elapsed, 59000u);
    EXPECT_LT(elapsed, 75000u);
}

TEST_F(HttpMode, NoServerAtTheUpdateHost)
{
    // members.nowhere.test resolves to an address where nobody listens;
    // members.unknown.test does not resolve at all.
    for (const char* name : {"a.nowhere.test", "a.unknown.test"}) {
        // An address with no listener and a name that does not resolve both give the same contact
        // error.
        EXPECT_FALSE(engine.updateHttp(name, testPassword, ipv4(localAddress), noIpv6, state)) << name;
        EXPECT_EQ(observer.take(), (Calls{"error:Erro contactando servidor MEMBERS"})) << name;
    }
}

}  // namespace
