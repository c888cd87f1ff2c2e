// ServiceConnector against the real console agent, and against scripted
// peers for what the agent never does: a wrong greeting, silence, lines
// longer than the buffer, a stop in the middle of a line, a listing or the
// log.

#include "AdminTestClient.h"
#include "AgentTestWorld.h"
#include "ScriptedAgent.h"
#include "SvcConnector.h"
#include "admin/PasswordScrambler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

class Connector : public testing::Test {
protected:
    // clearAgentKey runs before and after each test, so no test starts with what another one left
    // behind.
    void SetUp() override { clearAgentKey(); }
    void TearDown() override
    {
        // The agent is killed before the key is cleared.
        agent.kill();
        clearAgentKey();
    }
    void startAgent()
    {
        ASSERT_TRUE(agent.start());
        ASSERT_TRUE(client.open(agent.port()));
    }
    // Sends LIST_DOMAINS and copies each record until NextDomain stops. A failed listing is
    // reported and gives an empty vector.
    std::vector<DomainInfo> listing(ServiceConnector& connector)
    {
        std::vector<DomainInfo> records;
        EXPECT_TRUE(connector.ListDomains()) << connector.LastError();
        std::unique_ptr<DomainInfo> record;
        while (connector.NextDomain(record))
            records.push_back(*record);
        return records;
    }

    AgentProcess agent;
    AdminTestClient client;
};

// A connector whose wait is checked: where the peer falls silent, a short
// reply time-out that the request must take in full, and not much more;
// elsewhere the default one, which the request must not wait for.
class TimedConnector : public ServiceConnector {
public:
    // The short time-out used when the peer falls silent.
    static constexpr int shortTimeoutMs = 500;

    explicit TimedConnector(bool peerFallsSilent)
        : ServiceConnector(peerFallsSilent ? shortTimeoutMs : defaultReplyTimeoutMs), silent(peerFallsSilent)
    {
    }

    bool run(const std::function<bool(ServiceConnector&)>& request)
    {
        auto start = std::chrono::steady_clock::now();
        // The request is timed. With a silent peer it must take 500 to 5000 ms; otherwise it must
        // finish before the default time-out.
        bool done = request(*this);
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (silent) {
            EXPECT_GE(waited.count(), shortTimeoutMs) << "the time-out was not waited for";
            EXPECT_LT(waited.count(), 10 * shortTimeoutMs);
        } else {
            EXPECT_LT(waited.count(), defaultReplyTimeoutMs) << "the request waited for its time-out";
        }
        return done;
    }

private:
    bool silent;
};

TEST_F(Connector, WithoutAPublishedPortNoConnection)
{
    ServiceConnector connector;
    EXPECT_FALSE(connector.ListDomains());
    EXPECT_EQ(connector.LastError(), "Error connecting to DDNS client process.");
    EXPECT_FALSE(connector.Connected());
    // Port 0 counts as no published port.
    publishPort(0);
    EXPECT_FALSE(connector.Connect());
    EXPECT_EQ(connector.LastError(), "Error connecting to DDNS client process.");
}

TEST_F(Connector, ListsWhatTheAgentHas)
{
    startAgent();
    // Sets three domains through the admin client first. The third uses lower-case words: any_ip
    // gives no validIp and ipv6_only gives IPv6 only.
    for (const char* line : {"SET_DOMAIN a.example.test STOPPED VALID_IP IPV6_ON p",
                             "SET_DOMAIN b.example.test STOPPED ANY_IP IPV6_OFF p",
                             "SET_DOMAIN c.example.test STOPPED any_ip ipv6_only p"})
        ASSERT_EQ(client.request(line), "+OK Domain set/updated");
    ServiceConnector connector;
    std::vector<DomainInfo> records = listing(connector);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, "a.example.test");
    EXPECT_TRUE(records[0].validIp);
    EXPECT_TRUE(records[0].ipv4On && records[0].ipv6On);
    EXPECT_FALSE(records[0].active);
    EXPECT_EQ(records[0].ipv4Text, "0.0.0.0");
    EXPECT_EQ(records[0].ipv6Text, "::");
    // A stopped domain carries the agent's status text for it.
    EXPECT_EQ(records[0].statusText, "Parado");
    EXPECT_TRUE(records[1].ipv4On && !records[1].ipv6On);
    EXPECT_TRUE(!records[2].ipv4On && records[2].ipv6On);
    EXPECT_TRUE(connector.Connected());
    EXPECT_EQ(listing(connector).size(), 3u) << "the connection is kept";
}

TEST_F(Connector, SetDomainAsTheAgentReadsIt)
{
    startAgent();
    ServiceConnector connector;
    DomainInfo record;
    record.name = "casa.example.test";
    record.ipv6On = true;  // IPv4 off: IPv6 only whatever this says
    ASSERT_TRUE(connector.SetDomain(record, "com dois  espa\xe7os")) << connector.LastError();
    // IPv6 only is stored as 0x2; IPv4 only is stored as 0x0 below.
    EXPECT_EQ(regQueryValue(record.name, "EnableIPv6").data, "0x2");
    EXPECT_EQ(regQueryValue(record.name, "Active").data, "0x0");
    std::string stored = regQueryValue(record.name, "Password").data;
    EXPECT_STREQ(unscramblePassword(stored.c_str()).c_str(), "com dois  espa\xe7os");

    record.ipv4On = true;
    record.ipv6On = false;
    record.validIp = true;
    ASSERT_TRUE(connector.SetDomain(record, ""));
    EXPECT_EQ(regQueryValue(record.name, "EnableIPv6").data, "0x0");
    EXPECT_EQ(regQueryValue(record.name, "RealIP").data, "0x1");
    EXPECT_EQ(regQueryValue(record.name, "Password").data, stored) << "an empty password keeps the stored one";

    EXPECT_TRUE(connector.DelDomain(record.name));
    EXPECT_FALSE(regKeyExists(record.name));
    EXPECT_FALSE(connector.DelDomain(record.name));
    // LastError keeps the reply's text with its leading blank.
    EXPECT_EQ(connector.LastError(), " Domain not found");
    EXPECT_FALSE(connector.Request("NO_SUCH_COMMAND\r\n"));
    EXPECT_EQ(connector.LastError(), " Invalid command");
    EXPECT_TRUE(connector.Connected()) << "an error reply keeps the connection";
}

TEST_F(Connector, LosesTheConnectionOnceWhenTheAgentRestarts)
{
    startAgent();
    ServiceConnector connector;
    std::vector<std::string> lines;
    ASSERT_TRUE(connector.ReadLog(lines));
    // The restarted agent knows nothing of the old socket. The next request fails once as lost,
    // and the one after connects again.
    agent.kill();
    ASSERT_TRUE(agent.start());
    EXPECT_FALSE(connector.ListDomains());
    EXPECT_EQ(connector.LastError(), "Connetion lost. Try again");
    EXPECT_FALSE(connector.Connected());
    ASSERT_TRUE(connector.ReadLog(lines)) << connector.LastError();
    EXPECT_TRUE(connector.Connected());
}

TEST_F(Connector, WireBytesOfTheRequests)
{
    // The peer sends the greeting, then one scripted reply per request, in order.
    ScriptedAgent peer("+OK DDNS Agent Ready\r\n", {"+OK Domain set/updated\r\n", "+OK Domain set/updated\r\n",
                                                     "+OK Domain deleted\r\n", "+OK New log lines follow\r\n.\r\n"});
    ServiceConnector connector;
    DomainInfo record;
    record.name = "casa";
    record.active = record.ipv4On = record.ipv6On = true;
    ASSERT_TRUE(connector.SetDomain(record, "a b"));
    record.active = record.ipv6On = false;
    ASSERT_TRUE(connector.SetDomain(record, ""));
    ASSERT_TRUE(connector.DelDomain("casa"));
    std::vector<std::string> lines;
    ASSERT_TRUE(connector.ReadLog(lines));
    // validIp is never set, so ANY_IP; the flags go out as RUNNING/STOPPED and IPV6_ON/OFF.
    EXPECT_EQ(peer.requests(), "SET_DOMAIN casa RUNNING ANY_IP IPV6_ON a b\r\n"
                               "SET_DOMAIN casa STOPPED ANY_IP IPV6_OFF \r\n"  // no password: a blank, CR, LF
                               "DEL_DOMAIN casa\r\n"
                               "READ_LOG 0\r\n");
}

// A greeting other than "+OK ...", or one cut short, is no connection. An
// agent that then falls silent costs the reply time-out; one that answers
// wrongly or closes costs none.
TEST_F(Connector, GreetingMustBeOk)
{
    struct Case {
        const char* greeting;
        AfterScript after;
    } cases[] = {
        {"-ERR busy\r\n", AfterScript::silence}, {"+OKAY\r\n", AfterScript::silence},
        {"", AfterScript::close},                {"+OK DDNS Ag", AfterScript::close},
        {"", AfterScript::silence},              {"+OK DDNS Ag", AfterScript::silence},
    };
    for (const Case& test : cases) {
        // Only a greeting without a line end followed by silence makes the connector wait. "-ERR
        // busy\r\n" is a whole line and fails at once.
        bool silent = test.after == AfterScript::silence && !std::strchr(test.greeting, '\n');
        SCOPED_TRACE(std::string(test.greeting) + (test.after == AfterScript::close ? " then a close" : " then silence"));
        ScriptedAgent peer(test.greeting, {}, test.after);
        TimedConnector connector(silent);
        EXPECT_FALSE(connector.run([&](ServiceConnector& c) { return c.Connect(); }));
        EXPECT_EQ(connector.LastError(), "Error connecting to DDNS client process.");
        EXPECT_FALSE(connector.Connected());
    }
}

// An agent that accepts and never answers costs one reply time-out, then
// counts as a lost connection; one that closes counts as lost at once.
TEST_F(Connector, SilentOrClosingAgentCountsAsLost)
{
    // The same request meets both endings: silence must cost the short time-out, a close must cost
    // nothing.
    for (AfterScript after : {AfterScript::silence, AfterScript::close}) {
        SCOPED_TRACE(after == AfterScript::close ? "close" : "silence");
        ScriptedAgent peer("+OK DDNS Agent Ready\r\n", {}, after);
        TimedConnector connector(after == AfterScript::silence);
        EXPECT_FALSE(connector.run([](ServiceConnector& c) { return c.ListDomains(); }));
        EXPECT_EQ(connector.LastError(), "Connetion lost. Try again");
        EXPECT_FALSE(connector.Connected());
    }
}

TEST_F(Connector, LogLinesAdvanceTheIndex)
{
    ScriptedAgent peer("+OK DDNS Agent Ready\r\n",
                       {"+OK New log lines follow\r\n"
                        "41 Nov  1 10:00:00 DDNS atualizado Nov  1 10:00:00\r\n"
                        "42 Nov  1 10:00:01 uma linha\n"
                        ".\r\n",
                        "+OK New log lines follow\r\n43 Nov  1 10:00:02 meio"});
    // The short time-out, so the silence after the cut line ends quickly. The first ReadLog is not
    // timed.
    TimedConnector connector(true);
    std::vector<std::string> lines;
    ASSERT_TRUE(connector.ReadLog(lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"Nov  1 10:00:00 DDNS atualizado Nov  1 10:00:00",
                                               "Nov  1 10:00:01 uma linha"}));
    EXPECT_EQ(connector.NextLogIndex(), 42);
    EXPECT_FALSE(connector.run([&](ServiceConnector& c) { return c.ReadLog(lines); }))
        << "READ_LOG 42, then silence in the middle of a line";
    EXPECT_EQ(connector.LastError(), "Connetion lost. Try again");
    EXPECT_EQ(lines.size(), 2u) << "half a line is no line";
    EXPECT_EQ(peer.requests(), "READ_LOG 0\r\nREAD_LOG 42\r\n");
}

// The log is followed from the newest line read; a new connection (the agent
// was restarted) reads it again from line 0.
TEST_F(Connector, ReconnectionReadsTheLogFromTheStart)
{
    // The empty second reply is silence, so the second ReadLog times out.
    ScriptedAgent peer("+OK DDNS Agent Ready\r\n",
                       {"+OK New log lines follow\r\n"
                        "1 Nov  1 10:00:00 um\r\n"
                        "2 Nov  1 10:00:01 dois\r\n"
                        ".\r\n",
                        "",  // silence: the connection counts as lost
                        "+OK New log lines follow\r\n"
                        "1 Nov  1 10:05:00 outro\r\n"
                        ".\r\n"});
    // A 500 ms time-out keeps that silence short.
    ServiceConnector connector(500);
    std::vector<std::string> lines;
    ASSERT_TRUE(connector.ReadLog(lines));
    EXPECT_EQ(connector.NextLogIndex(), 2);
    EXPECT_FALSE(connector.ReadLog(lines));
    EXPECT_FALSE(connector.Connected());
    ASSERT_TRUE(connector.ReadLog(lines)) << connector.LastError();
    // After reconnecting, the log is read again from 0, so the index is the new agent's 1.
    EXPECT_EQ(connector.NextLogIndex(), 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"Nov  1 10:00:00 um", "Nov  1 10:00:01 dois", "Nov  1 10:05:00 outro"}));
    EXPECT_EQ(peer.requests(), "READ_LOG 0\r\nREAD_LOG 2\r\nREAD_LOG 0\r\n");
    // The lost connection is followed by a second one to the same peer.
    EXPECT_EQ(peer.connections(), 2);
}

// An agent that stops in the middle of a listing or a line: the connection
// counts as lost at once, so the rest of the reply, should it come, is never
// read as the reply to the next request, which connects again.
TEST_F(Connector, StopInTheMiddleOfAReplyLosesTheConnection)
{
    const char head[] = "+OK Listing configured domains\r\n";
    const char lineA[] = "a STOPPED ANY_IP 0.0.0.0 IPV6_OFF :: STATUS=Parado\r\n";
    struct Case {
        const char* what;
        std::string cutReply;
        size_t recordsBeforeTheStop;
    } cases[] = {
        {"stop between two lines", std::string(head) + lineA, 1},
        {"stop in the middle of a line", std::string(head) + lineA + "b STOPPED ANY_IP 0.0.0.0 IPV6_OFF :: STAT", 1},
        {"stop in the middle of the reply line, which starts as a success", "+OK Listing config", 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ScriptedAgent peer("+OK DDNS Agent Ready\r\n",
                           {test.cutReply, std::string(head) + lineA + "c STOPPED ANY_IP 0.0.0.0 IPV6_OFF :: STATUS=\r\n.\r\n"});
        ServiceConnector connector(500);
        std::vector<std::string> names;
        // In the third case ListDomains itself fails, so no records are read.
        if (connector.ListDomains()) {
            std::unique_ptr<DomainInfo> record;
            while (connector.NextDomain(record))
                names.push_back(record->name);
        }
        EXPECT_EQ(names.size(), test.recordsBeforeTheStop);
        EXPECT_EQ(connector.LastError(), "Connetion lost. Try again");
        EXPECT_FALSE(connector.Connected());
        // Listing again connects anew and gets the second scripted reply, with a and c.
        std::vector<DomainInfo> records = listing(connector);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].name, "c");
        EXPECT_EQ(peer.connections(), 2);
        EXPECT_EQ(peer.requests(), "LIST_DOMAINS\r\nLIST_DOMAINS\r\n");
    }
}

// A line longer than the 1023-byte buffer is cut, and its rest is not taken
// for a subdomain of its own.
TEST_F(Connector, OverlongListingLineIsCut)
{
    // 1500 bytes, well past the buffer; the test expects the first 1022 as the name.
    std::string longName(1500, 'n');
    ScriptedAgent peer("+OK DDNS Agent Ready\r\n",
                       {"+OK Listing configured domains\r\n" + longName +
                        " STOPPED ANY_IP 0.0.0.0 IPV6_OFF :: STATUS=Parado\r\n"
                        "b STOPPED ANY_IP 0.0.0.0 IPV6_OFF :: STATUS=\r\n"
                        "c\r\n"
                        ".\r\n"});
    ServiceConnector connector;
    std::vector<DomainInfo> records = listing(connector);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, std::string(1022, 'n'));
    EXPECT_EQ(records[1].name, "b");
    EXPECT_EQ(records[1].statusText, "");
    EXPECT_EQ(records[2].name, "c") << "a short line counts with empty texts";
    EXPECT_EQ(records[2].statusText, "");
}

} // namespace
