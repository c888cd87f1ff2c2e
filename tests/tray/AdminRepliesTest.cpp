// The agent's listing and log lines as the tray reads them.

#include "AdminReplies.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// Takes the line by value and passes its buffer, because parseDomainLine takes a writable char*.
DomainInfo parsed(std::string line)
{
    return parseDomainLine(line.data());
}

TEST(AdminReplies, ListingLines)
{
    DomainInfo both = parsed("casa.example.test RUNNING VALID_IP 192.0.2.10 IPV6_ON 2001:db8::10 "
                             "STATUS=Atualizado Nov  1 10:00:00\r\n");
    EXPECT_EQ(both.name, "casa.example.test");
    EXPECT_TRUE(both.active);
    EXPECT_TRUE(both.validIp);
    EXPECT_EQ(both.ipv4Text, "192.0.2.10");
    EXPECT_TRUE(both.ipv4On);
    EXPECT_TRUE(both.ipv6On);
    EXPECT_EQ(both.ipv6Text, "2001:db8::10");
    EXPECT_FALSE(both.error);
    EXPECT_EQ(both.statusText, "Atualizado Nov  1 10:00:00") << "blanks kept to the line end";

    // Bytes above 0x7F in the error text come through unchanged.
    DomainInfo failed = parsed("loja.example.test stopped any_ip 0.0.0.0 IPV6_OFF :: ERR=Subdom\xednio ou "
                               "senha inv\xe1lidos\r\n");
    EXPECT_FALSE(failed.active);
    EXPECT_FALSE(failed.validIp);
    EXPECT_TRUE(failed.ipv4On);
    EXPECT_FALSE(failed.ipv6On);
    EXPECT_TRUE(failed.error);
    EXPECT_EQ(failed.statusText, "Subdom\xednio ou senha inv\xe1lidos");
}

TEST(AdminReplies, StateWordsIgnoreCaseFamilyWordsDoNot)
{
    DomainInfo lower = parsed("a running valid_ip 0.0.0.0 ipv6_on :: STATUS=x\r\n");
    EXPECT_TRUE(lower.active);
    EXPECT_TRUE(lower.validIp);
    EXPECT_FALSE(lower.ipv4On) << "anything but the exact words is IPv6 only";
    EXPECT_TRUE(lower.ipv6On);
    // err= in lower case still marks an error, and IPV6_ONLY leaves IPv4 off.
    DomainInfo only = parsed("a RUNNING ANY_IP 0.0.0.0 IPV6_ONLY :: err=x\r\n");
    EXPECT_FALSE(only.ipv4On);
    EXPECT_TRUE(only.ipv6On);
    EXPECT_TRUE(only.error);
}

TEST(AdminReplies, EmptyAndMissingTexts)
{
    // STATUS= with nothing after it gives an empty text.
    EXPECT_EQ(parsed("a RUNNING ANY_IP 0.0.0.0 IPV6_OFF :: STATUS=\r\n").statusText, "");
    // A line with only a name leaves every later field empty.
    DomainInfo shortLine = parsed("solo\r\n");
    EXPECT_EQ(shortLine.name, "solo");
    EXPECT_EQ(shortLine.ipv4Text, "");
    EXPECT_EQ(shortLine.statusText, "");
    EXPECT_EQ(parsed("").name, "");
    // A line of blanks gives an empty name.
    EXPECT_EQ(parsed("   \r\n").name, "");
}

TEST(AdminReplies, LogLines)
{
    // The cases cover a missing text, a first word that is no number (0) and numbers beyond int,
    // which clamp to INT_MAX or INT_MIN.
    struct Case {
        const char* line;
        int number;
        const char* text;
    } cases[] = {
        {"12 Nov  1 10:00:00 DDNS atualizado", 12, "Nov  1 10:00:00 DDNS atualizado"},
        {"7", 7, ""},
        {"x text", 0, "text"},
        {"99999999999999 big", INT_MAX, "big"},
        {"-99999999999999 small", INT_MIN, "small"},
    };
    for (const Case& c : cases) {
        // Starts at -1, so each case shows that parseLogLine sets the number.
        int number = -1;
        std::string text;
        parseLogLine(c.line, number, text);
        EXPECT_EQ(number, c.number) << c.line;
        EXPECT_EQ(text, c.text) << c.line;
    }
}

} // namespace
