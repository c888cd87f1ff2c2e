// The administration protocol against the server running in this process,
// with inactive subdomains only: no engine thread runs, so no traffic leaves.

#include "admin/AdminServer.h"
#include "AdminTestClient.h"
#include "engine/AgentLog.h"
#include "AgentTestWorld.h"
#include "ServerEnvironment.h"
#include "engine/DdnsUpdater.h"
#include "admin/PasswordScrambler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Registers the shared environment with gtest; keeping the returned pointer in a namespace-scope
// constant makes the registration run during static initialization, before any test.
const auto* const environment = testing::AddGlobalTestEnvironment(new ServerEnvironment);

// The first line of every LIST_DOMAINS reply; SetUp skips it, and the empty-listing checks compare
// against it.
const char listingHead[] = "+OK Listing configured domains";

class AdminProtocol : public testing::Test {
protected:
    // Opens this test's connection on adminPort and deletes every listed subdomain, so each test
    // starts with a listing that holds only the head line; a failed open or delete is fatal in
    // SetUp, so the test body does not run.
    void SetUp() override
    {
        ASSERT_TRUE(client.open(adminPort));
        for (const std::string& line : client.requestList("LIST_DOMAINS")) {
            if (line == listingHead)
                continue;
            // The name is the text up to the first blank; for "a.example STOPPED ..." it is
            // "a.example".
            std::string name = line.substr(0, line.find(' '));
            ASSERT_EQ(client.request("DEL_DOMAIN " + name), "+OK Domain deleted");
        }
    }

    // The listing line of one subdomain, "" when it is not listed.
    std::string listed(const std::string& name)
    {
        // The name must be followed by a blank, so "a.example" does not match a line for
        // "a.examplex".
        for (const std::string& line : client.requestList("LIST_DOMAINS"))
            if (line.compare(0, name.size() + 1, name + " ") == 0)
                return line;
        return "";
    }

    // Reads the subkey's Password value, expects it to be a string, and returns it unscrambled;
    // going through c_str() cuts the result at its first NUL byte.
    std::string storedPassword(const std::string& name)
    {
        RegValue value = regQueryValue(name, "Password");
        EXPECT_EQ(value.type, "REG_SZ");
        return unscramblePassword(value.data.c_str()).c_str();
    }

    // The server's own object; the server is idle between a reply and the
    // next request, so the test may look at it then.
    static MyDdnsUpdater* domainObject(const std::string& name)
    {
        // Walks the server's list from first() through next; callers dereference the result, so
        // they must only ask for names that a successful SET_DOMAIN made.
        for (MyDdnsUpdater* domain = domainList.first(); domain; domain = domain->next)
            if (name == domain->getName().c_str())
                return domain;
        return nullptr;
    }

    AdminTestClient client;
};

TEST_F(AdminProtocol, CommandPrefixesAreExact)
{
    struct Case {
        const char* request;
        const char* reply;
    };
    // Command words must be upper case and start at the first byte, and bare SET_DOMAIN,
    // DEL_DOMAIN, UPDATE_MODE and READ_LOG are refused; with the blank added, UPDATE_MODE takes
    // any argument and DEL_DOMAIN looks up even an empty name.
    const Case cases[] = {
        {"", "-ERR Invalid command"},
        {"list_domains", "-ERR Invalid command"},
        {" LIST_DOMAINS", "-ERR Invalid command"},
        {"READ_LOG", "-ERR Invalid command"},
        {"SET_DOMAIN", "-ERR Invalid command"},
        {"DEL_DOMAIN", "-ERR Invalid command"},
        {"UPDATE_MODE", "-ERR Invalid command"},
        {"HELO agent", "-ERR Invalid command"},
        {"UPDATE_MODE ", "+OK UPDATE_MODE"},
        {"UPDATE_MODE AUTO", "+OK UPDATE_MODE"},
        {"DEL_DOMAIN ", "-ERR Domain not found"},
        {"DEL_DOMAIN nowhere.example", "-ERR Domain not found"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(client.request(c.request), c.reply) << "request '" << c.request << "'";
}

TEST_F(AdminProtocol, ListingOfNothingAndItsLineEnds)
{
    const std::vector<std::string> empty = {listingHead};
    EXPECT_EQ(client.requestList("LIST_DOMAINS"), empty);
    // The listing is recognized by its prefix alone, without a following blank, and ignores the
    // rest of the line.
    EXPECT_EQ(client.requestList("LIST_DOMAINSANDMORE text"), empty);
    // A request may end in LF alone; a CR cuts the line.
    ASSERT_TRUE(client.send("LIST_DOMAINS\n"));
    std::string first;
    ASSERT_TRUE(client.readLine(first));
    EXPECT_EQ(first, listingHead);
    EXPECT_TRUE(client.readListBody().empty());
    // The CR leaves "UPDATE_MODE" without the blank its prefix needs, so the " x" after the CR
    // does not make it valid.
    EXPECT_EQ(client.request("UPDATE_MODE\r x"), "-ERR Invalid command");
}

TEST_F(AdminProtocol, SetDomainNeedsFourWords)
{
    // Each request lacks at least one of name, state, ipmode and ipv6mode; the last one shows that
    // runs of blanks neither make nor fill a word.
    const char* requests[] = {
        "SET_DOMAIN ",
        "SET_DOMAIN a.example",
        "SET_DOMAIN a.example RUNNING",
        "SET_DOMAIN a.example RUNNING VALID_IP",
        "SET_DOMAIN    a.example   STOPPED   ANY_IP     ",
    };
    for (const char* request : requests)
        EXPECT_EQ(client.request(request), "-ERR Erro de sintaxe no comando") << request;
    // Only the head line is listed and no subkey exists, so a refused request writes nothing.
    EXPECT_EQ(client.requestList("LIST_DOMAINS").size(), 1u);
    EXPECT_FALSE(regKeyExists("a.example"));
}

TEST_F(AdminProtocol, SetDomainWritesTheSubkey)
{
    // The byte \xe1 is outside ASCII and must come back unchanged from the registry.
    ASSERT_EQ(client.request("SET_DOMAIN alpha.example STOPPED VALID_IP IPV6_OFF s3nh\xe1!"), "+OK Domain set/updated");
    EXPECT_EQ(listed("alpha.example"), "alpha.example STOPPED VALID_IP 0.0.0.0 IPV6_OFF :: STATUS=Parado");
    // regQueryValue gives DWORD data as hex text: STOPPED stores Active 0x0, VALID_IP stores
    // RealIP 0x1, and IPV6_OFF stores EnableIPv6 0x0.
    EXPECT_EQ(regQueryValue("alpha.example", "Active").data, "0x0");
    EXPECT_EQ(regQueryValue("alpha.example", "RealIP").data, "0x1");
    EXPECT_EQ(regQueryValue("alpha.example", "EnableIPv6").data, "0x0");
    EXPECT_EQ(regQueryValue("alpha.example", "Active").type, "REG_DWORD");
    // The stored text starts with 'x' and does not contain the plain password, yet storedPassword
    // recovers it, so the stored value is scrambled.
    std::string scrambled = regQueryValue("alpha.example", "Password").data;
    EXPECT_EQ(scrambled[0], 'x');
    EXPECT_EQ(scrambled.find("s3nh"), std::string::npos);
    EXPECT_EQ(storedPassword("alpha.example"), "s3nh\xe1!");
}

TEST_F(AdminProtocol, StateAndAddressWords)
{
    struct Case {
        const char* words;
        const char* listedWords;
        const char* realIp;
        const char* families;
    };
    // state and ipmode ignore case; ipv6mode does not, so any other word,
    // lower-case ones included, means IPv6 only.
    const Case cases[] = {
        {"STOPPED ANY_IP IPV6_ON", "STOPPED ANY_IP 0.0.0.0 IPV6_ON ::", "0x0", "0x1"},
        {"STOPPED VALID_IP IPV6_OFF", "STOPPED VALID_IP 0.0.0.0 IPV6_OFF ::", "0x1", "0x0"},
        {"stopped valid_ip IPV6_ONLY", "STOPPED VALID_IP 0.0.0.0 IPV6_ONLY ::", "0x1", "0x2"},
        {"Stopped Valid_Ip ipv6_off", "STOPPED VALID_IP 0.0.0.0 IPV6_ONLY ::", "0x1", "0x2"},
        {"halted whatever ipv6_on", "STOPPED ANY_IP 0.0.0.0 IPV6_ONLY ::", "0x0", "0x2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        // The name is the same in every case, so each request after the first updates the existing
        // subdomain.
        ASSERT_EQ(client.request(std::string("SET_DOMAIN words.example ") + c.words + " pw"), "+OK Domain set/updated");
        EXPECT_EQ(listed("words.example"), std::string("words.example ") + c.listedWords + " STATUS=Parado");
        EXPECT_EQ(regQueryValue("words.example", "Active").data, "0x0");
        EXPECT_EQ(regQueryValue("words.example", "RealIP").data, c.realIp);
        EXPECT_EQ(regQueryValue("words.example", "EnableIPv6").data, c.families);
        // The server's object must agree with the registry: realIp only for 0x1, no IPv4 for 0x2,
        // and no IPv6 for 0x0.
        DdnsUpdater* engine = domainObject("words.example")->getEngine();
        EXPECT_EQ(engine->realIp(), std::string(c.realIp) == "0x1");
        EXPECT_EQ(engine->ipv4Enabled(), std::string(c.families) != "0x2");
        EXPECT_EQ(engine->ipv6Enabled(), std::string(c.families) != "0x0");
    }
}

TEST_F(AdminProtocol, InactiveSubdomainsRunNoThread)
{
    int before = threadCount();
    // The requests create, change and delete only stopped subdomains, including one written as
    // lower-case "stopped", so the thread count must not change.
    for (const char* request : {"SET_DOMAIN t1.example STOPPED ANY_IP IPV6_ON pw",
                                "SET_DOMAIN t2.example STOPPED VALID_IP IPV6_ONLY pw",
                                "SET_DOMAIN t1.example stopped ANY_IP IPV6_OFF", "DEL_DOMAIN t2.example"})
        ASSERT_EQ(client.request(request).substr(0, 4), "+OK ") << request;
    EXPECT_EQ(threadCount(), before);
}

TEST_F(AdminProtocol, PasswordIsTheRestOfTheLine)
{
    // The first blank after IPV6_OFF ends that word; everything after it, inner and trailing
    // blanks included, is the password " two  words ".
    ASSERT_EQ(client.request("SET_DOMAIN pw.example STOPPED ANY_IP IPV6_OFF  two  words "), "+OK Domain set/updated");
    EXPECT_EQ(storedPassword("pw.example"), " two  words ");
    RefString inEngine;
    // getPassword fills inEngine, showing that the running object received the same password as
    // the registry.
    domainObject("pw.example")->getEngine()->getPassword(inEngine);
    EXPECT_STREQ(inEngine.c_str(), " two  words ");

    // Without a password, or with only the blank that ends the ipv6mode word,
    // the stored one stays as it was; the other values are written again.
    std::string scrambled = regQueryValue("pw.example", "Password").data;
    for (const char* request : {"SET_DOMAIN pw.example STOPPED VALID_IP IPV6_ON",
                                "SET_DOMAIN pw.example STOPPED ANY_IP IPV6_ONLY "}) {
        ASSERT_EQ(client.request(request), "+OK Domain set/updated");
        EXPECT_EQ(regQueryValue("pw.example", "Password").data, scrambled);
        domainObject("pw.example")->getEngine()->getPassword(inEngine);
        EXPECT_STREQ(inEngine.c_str(), " two  words ");
    }
    // The last request in the loop set ANY_IP and IPV6_ONLY, so these values were rewritten even
    // though the password was not.
    EXPECT_EQ(regQueryValue("pw.example", "RealIP").data, "0x0");
    EXPECT_EQ(regQueryValue("pw.example", "EnableIPv6").data, "0x2");

    // A new subdomain without a password gets no Password value.
    ASSERT_EQ(client.request("SET_DOMAIN nopw.example STOPPED ANY_IP IPV6_OFF"), "+OK Domain set/updated");
    // An empty type stands for a Password value that is absent.
    EXPECT_EQ(regQueryValue("nopw.example", "Password").type, "");
    EXPECT_EQ(regQueryValue("nopw.example", "Active").data, "0x0");
}

TEST_F(AdminProtocol, NamesThatCannotBeSubkeysAreRefused)
{
    // "Software\Tarvo\DDNS\" and the name must fit in MAX_PATH characters.
    const std::string longName(MAX_PATH - 19, 'n');
    // A backslash would make the name a path of nested subkeys, and "..\\..\\x" would climb out of
    // the key; the long name is one character past the limit.
    for (const std::string& name : {std::string("a\\b.example"), std::string("..\\..\\x"), longName}) {
        EXPECT_EQ(client.request("SET_DOMAIN " + name + " STOPPED ANY_IP IPV6_OFF pw"),
                  "-ERR Erro de sintaxe no comando");
        EXPECT_EQ(listed(name), "");
    }
    // No subkey "a" exists, so "a\\b.example" wrote nothing.
    EXPECT_FALSE(regKeyExists("a"));
    // The prefix is 20 characters, so with MAX_PATH at 260 a name of 240 characters fits exactly
    // and one of 241 is refused.
    const std::string longest(MAX_PATH - 20, 'n');
    EXPECT_EQ(client.request("SET_DOMAIN " + longest + " STOPPED ANY_IP IPV6_OFF pw"), "+OK Domain set/updated");
    EXPECT_EQ(storedPassword(longest), "pw");
}

TEST_F(AdminProtocol, DeleteDomainRemovesTheSubkey)
{
    ASSERT_EQ(client.request("SET_DOMAIN gone.example STOPPED ANY_IP IPV6_ON pw"), "+OK Domain set/updated");
    ASSERT_EQ(client.request("SET_DOMAIN kept.example STOPPED ANY_IP IPV6_ON pw"), "+OK Domain set/updated");
    ASSERT_TRUE(regKeyExists("gone.example"));
    // The whole name must match, not a prefix of it.
    EXPECT_EQ(client.request("DEL_DOMAIN gone.example.net"), "-ERR Domain not found");
    // The name in any ASCII case.
    EXPECT_EQ(client.request("DEL_DOMAIN   GONE.example  "), "+OK Domain deleted");
    EXPECT_FALSE(regKeyExists("gone.example"));
    EXPECT_EQ(listed("gone.example"), "");
    EXPECT_NE(listed("kept.example"), "");
    EXPECT_TRUE(regKeyExists("kept.example"));
    // After the delete, the same name is no longer found.
    EXPECT_EQ(client.request("DEL_DOMAIN gone.example"), "-ERR Domain not found");
}

TEST_F(AdminProtocol, ListingOrderAndErrorTexts)
{
    // The names are made out of alphabetical order; the listing keeps the order in which they were
    // made.
    for (const char* name : {"b.example", "a.example", "c.example"})
        ASSERT_EQ(client.request(std::string("SET_DOMAIN ") + name + " STOPPED ANY_IP IPV6_ON pw"),
                  "+OK Domain set/updated");
    std::vector<std::string> lines = client.requestList("LIST_DOMAINS");
    ASSERT_EQ(lines.size(), 4u);
    // Comparing 10 characters includes the blank after the name, which tells "a.example" apart
    // from longer names.
    EXPECT_EQ(lines[1].substr(0, 10), "b.example ");
    EXPECT_EQ(lines[2].substr(0, 10), "a.example ");
    EXPECT_EQ(lines[3].substr(0, 10), "c.example ");

    MyDdnsUpdater* domain = domainObject("a.example");
    // Called directly on the server's object; while an error is held, ERR= and its text take the
    // place of STATUS=.
    domain->onError("Subdomínio ou senha inválidos");
    EXPECT_EQ(listed("a.example"), "a.example STOPPED ANY_IP 0.0.0.0 IPV6_ON :: ERR=Subdomínio ou senha inválidos");
    // A line break inside a text must not split the listing.
    domain->onError("first\r\n.\r\nsecond");
    // Each of CR and LF becomes a blank: "first\r\n.\r\nsecond" lists as "first  .  second".
    EXPECT_EQ(listed("a.example"), "a.example STOPPED ANY_IP 0.0.0.0 IPV6_ON :: ERR=first  .  second");
    // A registration clears the error and shows the address and the time.
    domain->onIPv4Updated(htonl(0xC0000221));
    std::string line = listed("a.example");
    EXPECT_EQ(line.substr(0, line.find("STATUS=")), "a.example STOPPED ANY_IP 192.0.2.33 IPV6_ON :: ");
    // "STATUS=Atualizado " is 18 characters: 7 for the tag, 10 for the word and a blank; a
    // 15-character time then ends the line.
    EXPECT_EQ(line.substr(line.find("STATUS=")).substr(0, 18), "STATUS=Atualizado ");
    EXPECT_EQ(line.size(), line.find("STATUS=") + 18 + 15);

    // Setting it again puts the shown IPv4 address back.
    ASSERT_EQ(client.request("SET_DOMAIN a.example STOPPED ANY_IP IPV6_ON"), "+OK Domain set/updated");
    EXPECT_EQ(listed("a.example"), "a.example STOPPED ANY_IP 0.0.0.0 IPV6_ON :: STATUS=Parado");
}

TEST_F(AdminProtocol, ReadLogKeepsTheNewestForty)
{
    // 45 lines are appended, but only the newest 40 are kept, so "linha 6" through "linha 45"
    // remain.
    for (int i = 1; i <= 45; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "linha %d", i);
        appendLogLine(text);
    }
    // The argument is the number of the last line already seen, so 0 asks for every kept line.
    std::vector<std::string> all = client.requestList("READ_LOG 0");
    ASSERT_EQ(all.size(), 41u);
    EXPECT_EQ(all[0], "+OK New log lines follow");
    // Line numbers come from a counter shared with earlier tests; stoi reads the number at the
    // start of each line.
    int newest = std::stoi(all[40]);
    EXPECT_EQ(std::stoi(all[1]), newest - 39);
    for (int i = 1; i <= 40; ++i) {
        std::string& line = all[i];
        std::string number = std::to_string(newest - 40 + i);
        // Each line has its number, a blank, 15 characters, a blank and then the text; with number
        // "123", the text starts at index 20.
        EXPECT_EQ(line.substr(0, number.size() + 1), number + " ");
        ASSERT_GE(line.size(), number.size() + 17);
        EXPECT_EQ(line[number.size() + 16], ' ');
        EXPECT_EQ(line.substr(number.size() + 17), "linha " + std::to_string(i + 5));
    }

    struct Case {
        std::string argument;
        size_t lines;
    };
    // A number is read from the start of the argument after any leading blanks, and junk after it
    // is ignored; a negative, absent or non-numeric argument gives all 40 lines, and a huge one
    // gives none.
    const Case cases[] = {
        {std::to_string(newest), 0},
        {std::to_string(newest - 2), 2},
        {std::to_string(newest - 2) + "abc", 2},
        {"  " + std::to_string(newest - 1), 1},
        {"-7", 40},
        {"abc", 40},
        {"", 40},
        {"99999999999999999999", 0},
        {"-99999999999999999999", 40},
    };
    for (const Case& c : cases) {
        std::vector<std::string> reply = client.requestList("READ_LOG " + c.argument);
        EXPECT_EQ(reply.size(), c.lines + 1) << "READ_LOG '" << c.argument << "'";
        if (c.lines > 0) {
            // Whenever lines are sent, the newest one ends the reply.
            EXPECT_EQ(reply.back(), all.back());
        }
    }
}

TEST_F(AdminProtocol, SeveralRequestsInOneSegment)
{
    // Five requests arrive in one send, ended by LF or CRLF; each must get its own reply, in
    // order.
    ASSERT_TRUE(client.send("UPDATE_MODE x\nBOGUS\r\nLIST_DOMAINS\nDEL_DOMAIN none\r\nUPDATE_MODE y\r\n"));
    std::string line;
    ASSERT_TRUE(client.readLine(line));
    EXPECT_EQ(line, "+OK UPDATE_MODE");
    ASSERT_TRUE(client.readLine(line));
    EXPECT_EQ(line, "-ERR Invalid command");
    ASSERT_TRUE(client.readLine(line));
    EXPECT_EQ(line, listingHead);
    EXPECT_TRUE(client.readListBody().empty());
    ASSERT_TRUE(client.readLine(line));
    EXPECT_EQ(line, "-ERR Domain not found");
    ASSERT_TRUE(client.readLine(line));
    EXPECT_EQ(line, "+OK UPDATE_MODE");
}

TEST_F(AdminProtocol, NulBytesEndTheRequestText)
{
    using namespace std::string_literals;
    // The s suffix keeps the NUL in the sent bytes; the password ends at the NUL, so "ss" is
    // dropped.
    ASSERT_TRUE(client.send("SET_DOMAIN nul.example STOPPED ANY_IP IPV6_OFF pa\0ss\r\n"s));
    std::string line;
    ASSERT_TRUE(client.readLine(line));
    EXPECT_EQ(line, "+OK Domain set/updated");
    EXPECT_EQ(storedPassword("nul.example"), "pa");
    // A leading NUL makes the request text empty, so it is refused even though LIST_DOMAINS
    // follows.
    ASSERT_TRUE(client.send("\0LIST_DOMAINS\n"s));
    ASSERT_TRUE(client.readLine(line));
    EXPECT_EQ(line, "-ERR Invalid command");
}

} // namespace
