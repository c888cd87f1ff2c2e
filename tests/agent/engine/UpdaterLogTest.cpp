// The log, the display texts of a subdomain and the IPv6 choice: nothing here
// starts an engine thread or touches the network.

#include "engine/AgentLog.h"
#include "engine/EngineProtocol.h"
#include "engine/MyDdnsUpdater.h"
#include "netinfo/InterfaceAddressTable.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

namespace {

// One parsed log line: the number before the first blank and the text after it.
struct LogEntry {
    int number;
    std::string text;
};

// Every kept line numbered above n, parsed back from the "%d %s\r\n" form.
std::vector<LogEntry> logSince(int n)
{
    // appendLogSince writes the kept lines into `out`; they are split on CR LF, and a missing CR
    // LF fails the test and stops the parse so the rest is not misread.
    RefString out;
    appendLogSince(n, out);
    std::vector<LogEntry> entries;
    std::string text = out.c_str();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "line without CR LF";
        if (end == std::string::npos)
            break;
        std::string line = text.substr(at, end - at);
        size_t blank = line.find(' ');
        entries.push_back({std::stoi(line.substr(0, blank)), line.substr(blank + 1)});
        at = end + 2;
    }
    return entries;
}

int newestNumber()
{
    // Reads the whole kept log; 0 when it is empty, so a test can take it as a base before
    // appending.
    std::vector<LogEntry> all = logSince(0);
    return all.empty() ? 0 : all.back().number;
}

// The kept text of a message: the 15-character time, a blank, the message.
std::string messageOf(const std::string& text)
{
    // The 16 skipped characters are the 15 of the time and the blank; a shorter text gives an
    // empty message.
    return text.size() > 16 ? text.substr(16) : "";
}

TEST(AgentLog, KeepsTheNewestFortyLinesAndNeverReusesANumber)
{
    // The log and its numbers are shared by every test of the program, so the base is read first
    // rather than assumed to be 0.
    int base = newestNumber();
    for (int i = 1; i <= 41; ++i)
        appendLogLine(RefString(("line " + std::to_string(i)).c_str()));

    std::vector<LogEntry> kept = logSince(0);
    ASSERT_EQ(kept.size(), 40u);
    EXPECT_EQ(kept.front().number, base + 2);
    EXPECT_EQ(messageOf(kept.front().text), "line 2");
    EXPECT_EQ(kept.back().number, base + 41);
    EXPECT_EQ(messageOf(kept.back().text), "line 41");
    for (size_t i = 1; i < kept.size(); ++i)
        EXPECT_EQ(kept[i].number, kept[i - 1].number + 1);
}

TEST(AgentLog, LinesSinceANumber)
{
    // 45 fillers make sure the log is full, so the kept range is exactly newest - 39 to newest.
    for (int i = 0; i < 45; ++i)
        appendLogLine("filler");
    int newest = newestNumber();
    int oldest = newest - 39;

    struct Case {
        int since;
        size_t count;
        int first;
    };
    // A number at or past the newest gives nothing; any number below the oldest, 0 and negatives
    // included, gives all 40. With newest 100 the oldest is 61: since 60 gives 40 lines from 61,
    // since 61 gives 39 from 62, since 99 gives only 100.
    const Case cases[] = {
        {newest, 0, 0},          {newest + 7, 0, 0}, {newest - 1, 1, newest},
        {0, 40, oldest},         {-3, 40, oldest},   {oldest - 1, 40, oldest},
        {oldest, 39, oldest + 1},
    };
    for (const Case& c : cases) {
        std::vector<LogEntry> lines = logSince(c.since);
        EXPECT_EQ(lines.size(), c.count) << "since " << c.since;
        // The emptiness guard keeps front() off an empty vector when the size check above has
        // already failed.
        if (c.count && !lines.empty()) {
            EXPECT_EQ(lines.front().number, c.first) << "since " << c.since;
        }
    }
}

TEST(AgentLog, LineTextIsTheTimeAndTheMessage)
{
    appendLogLine("Verificando endereço IP atual");
    // One below the newest selects just the line written above.
    std::vector<LogEntry> lines = logSince(newestNumber() - 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0].text, std::regex("[A-Z][a-z]{2} [0-9 ][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] "
                                                           "Verificando endere\xE7o IP atual")))
        << lines[0].text;
}

TEST(AgentLog, TimeTextIsMonthDayAndTimeOfTheLocalClock)
{
    // With tm_isdst at -1 mktime decides daylight saving itself, so converting back to local time
    // gives 07:08:09 in any zone; the day is expected as "05", padded with a zero.
    std::tm moment = {};
    moment.tm_year = 2024 - 1900;
    moment.tm_mon = 2;  // March
    moment.tm_mday = 5;
    moment.tm_hour = 7;
    moment.tm_min = 8;
    moment.tm_sec = 9;
    moment.tm_isdst = -1;
    time_t seconds = mktime(&moment);
    ASSERT_NE(seconds, -1);
    EXPECT_STREQ(timeText(seconds).c_str(), "Mar 05 07:08:09");
}

const char* const subdomain = "casa.example.test";

TEST(MyDdnsUpdater, NewSubdomainListsItsInitialTexts)
{
    MyDdnsUpdater updater(subdomain);
    RefString ipv4, ipv6, error, status;
    updater.getStatus(ipv4, ipv6, error, status);
    EXPECT_STREQ(ipv4.c_str(), "0.0.0.0");
    EXPECT_STREQ(ipv6.c_str(), "::");
    EXPECT_STREQ(error.c_str(), "");
    EXPECT_STREQ(status.c_str(), "");
    EXPECT_FALSE(updater.isActive());
    EXPECT_STREQ(updater.getName().c_str(), subdomain);
}

TEST(MyDdnsUpdater, StoppingAStoppedSubdomainSetsItsStatus)
{
    MyDdnsUpdater updater(subdomain);
    // Stopping an updater that never ran still succeeds and sets the status text to "Parado".
    EXPECT_TRUE(updater.setActive(false));
    EXPECT_FALSE(updater.isActive());
    RefString ipv4, ipv6, error, status;
    updater.getStatus(ipv4, ipv6, error, status);
    EXPECT_STREQ(status.c_str(), "Parado");
}

// "Atualizado" and the time text of a moment between two readings.
void expectUpdatedStatus(const RefString& status, time_t before, time_t after)
{
    std::string text = status.c_str();
    bool matches = false;
    // The updater reads the clock between the two readings, so every second from before to after
    // is tried; a second boundary may fall between them.
    for (time_t t = before; t <= after && !matches; ++t)
        matches = text == std::string("Atualizado ") + timeText(t).c_str();
    EXPECT_TRUE(matches) << text;
}

TEST(MyDdnsUpdater, ARegistrationShowsTheAddressAndClearsTheError)
{
    MyDdnsUpdater updater(subdomain);
    updater.setActive(false);
    // An error arriving while stopped is kept and leaves the status "Parado".
    updater.onError("Subdomínio ou senha inválidos");
    RefString ipv4, ipv6, error, status;
    updater.getStatus(ipv4, ipv6, error, status);
    EXPECT_STREQ(error.c_str(), "Subdomínio ou senha inválidos");
    EXPECT_STREQ(status.c_str(), "Parado");

    time_t before = time(nullptr);
    updater.onIPv4Updated(inet_addr("203.0.113.7"));
    time_t after = time(nullptr);
    updater.getStatus(ipv4, ipv6, error, status);
    EXPECT_STREQ(ipv4.c_str(), "203.0.113.7");
    EXPECT_STREQ(ipv6.c_str(), "::");
    EXPECT_STREQ(error.c_str(), "");
    expectUpdatedStatus(status, before, after);

    // A fresh error is cleared by an IPv6 registration as well, and the IPv4 text from before
    // stays.
    updater.onError("Erro contactando servidor MEMBERS");
    uint8_t address[16];
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1:0:0:5", address), 1);
    before = time(nullptr);
    updater.onIPv6Updated(address);
    after = time(nullptr);
    updater.getStatus(ipv4, ipv6, error, status);
    EXPECT_STREQ(ipv6.c_str(), "2001:db8::1:0:0:5");
    EXPECT_STREQ(ipv4.c_str(), "203.0.113.7");
    EXPECT_STREQ(error.c_str(), "");
    expectUpdatedStatus(status, before, after);

    // Resetting brings back the initial texts of a new updater.
    updater.resetIPv4Text();
    updater.resetIPv6Text();
    updater.getStatus(ipv4, ipv6, error, status);
    EXPECT_STREQ(ipv4.c_str(), "0.0.0.0");
    EXPECT_STREQ(ipv6.c_str(), "::");
}

TEST(MyDdnsUpdater, LogReportsGoToTheAgentLog)
{
    MyDdnsUpdater updater(subdomain);
    int before = newestNumber();
    updater.onLog("DDNS server retornou status 0");
    std::vector<LogEntry> lines = logSince(before);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(messageOf(lines[0].text), "DDNS server retornou status 0");
}

// One entry of an interface's address table.
struct Entry {
    // Raw numbers, cast by chosen into the table's byte fields.
    const char* address;
    int prefixOrigin;
    int suffixOrigin;
    int dadState;
};

std::string chosen(const std::vector<Entry>& entries)
{
    // The output is first filled with 0xAA; the expected "none ::" of the cases means a failed
    // choice must leave all zeros there, not the fill.
    InterfaceAddressTable table;
    for (const Entry& e : entries) {
        InterfaceAddress* slot = table.append();
        inet_pton(AF_INET6, e.address, slot->address);
        slot->prefixOrigin = static_cast<uint8_t>(e.prefixOrigin);
        slot->suffixOrigin = static_cast<uint8_t>(e.suffixOrigin);
        slot->dadState = static_cast<signed char>(e.dadState);
    }
    uint8_t address[16];
    memset(address, 0xAA, sizeof address);
    bool found = chooseIPv6Address(table, address);
    char text[50] = "";
    inet_ntop(AF_INET6, address, text, sizeof text);
    return (found ? "" : "none ") + std::string(text);
}

TEST(Ipv6Choice, PrefersAStableRouterAdvertisedAddress)
{
    // Prefix and suffix origins are separate enumerations, so router advertisement and link-layer
    // address share the value 4; the values follow the Windows origin and
    // duplicate-address-detection state numbering.
    const int manual = 1, dhcp = 3, routerAdvert = 4, linkLayer = 4, random = 5;
    const int tentative = 1, deprecated = 3, preferred = 4;
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        const char* expected;
    };
    // First rule: a router-advertised prefix with a link-layer or DHCP suffix in the preferred
    // state beats random suffixes. Failing that, the second rule takes the first preferred random
    // suffix: cccc, not the tentative bbbb, the later dddd, or fe80::1, whose prefix origin is 2.
    const Case cases[] = {
        {"first rule: link-layer suffix",
         {{"2001:db8::aaaa", routerAdvert, random, preferred}, {"2001:db8::1", routerAdvert, linkLayer, preferred}},
         "2001:db8::1"},
        {"first rule: DHCP suffix",
         {{"2001:db8::aaaa", routerAdvert, random, preferred}, {"2001:db8::2", routerAdvert, dhcp, preferred}},
         "2001:db8::2"},
        {"first rule wants the preferred state",
         {{"2001:db8::3", routerAdvert, linkLayer, deprecated}, {"2001:db8::4", routerAdvert, linkLayer, preferred}},
         "2001:db8::4"},
        {"second rule: only temporary addresses",
         {{"fe80::1", 2, linkLayer, preferred},
          {"2001:db8::bbbb", routerAdvert, random, tentative},
          {"2001:db8::cccc", routerAdvert, random, preferred},
          {"2001:db8::dddd", routerAdvert, random, preferred}},
         "2001:db8::cccc"},
        {"none: manual and DHCP prefixes",
         {{"2001:db8::6", manual, manual, preferred}, {"2001:db8::7", dhcp, dhcp, preferred}}, "none ::"},
        {"none: nothing preferred", {{"2001:db8::8", routerAdvert, linkLayer, deprecated}}, "none ::"},
        {"none: an empty table", {}, "none ::"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chosen(c.entries), c.expected) << c.name;
}

}  // namespace
