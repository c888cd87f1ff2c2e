// The local address from "route print": the reading of the table, and the
// whole road through a route.exe of the tests that prints it.

#include "netinfo/NetworkInfo.h"
#include "netinfo/RouteTable.h"

#include "AddressText.h"
#include "ChildProcess.h"
#include "WineAppVersion.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <cstdio>
#include <string>

namespace {

// As an NT 4 machine with two adapters prints it; two default routes.
const char* const ntTable =
    "===========================================================================\r\n"
    "Interface List\r\n"
    "0x1 ........................... MS TCP Loopback interface\r\n"
    "0x2 ...00 50 56 c0 00 08 ...... AMD PCNET Family Ethernet Adapter\r\n"
    "0x3 ...00 a0 24 1b 2c 3d ...... 3Com EtherLink III Adapter\r\n"
    "===========================================================================\r\n"
    "Active Routes:\r\n"
    "\r\n"
    "  Network Address          Netmask  Gateway Address        Interface  Metric\r\n"
    "          0.0.0.0          0.0.0.0      192.168.1.1    192.168.1.10       1\r\n"
    "          0.0.0.0          0.0.0.0         10.0.0.1        10.0.0.5       2\r\n"
    "         10.0.0.0        255.0.0.0         10.0.0.5        10.0.0.5       1\r\n"
    "         10.0.0.5  255.255.255.255        127.0.0.1       127.0.0.1       1\r\n"
    "        127.0.0.0        255.0.0.0        127.0.0.1       127.0.0.1       1\r\n"
    "      192.168.1.0    255.255.255.0     192.168.1.10    192.168.1.10       1\r\n"
    "        224.0.0.0        224.0.0.0     192.168.1.10    192.168.1.10       1\r\n"
    "  255.255.255.255  255.255.255.255     192.168.1.10    192.168.1.10       1\r\n"
    "===========================================================================\r\n"
    "Persistent Routes:\r\n"
    "  None\r\n";

// inet_addr gives network order, the same order foundAddress assumes for the address it formats.
uint32_t ipv4(const char* text)
{
    return inet_addr(text);
}

// The interface address for a destination, from a copy of the text.
std::string routeFor(std::string text, const char* destination)
{
    // findRouteInterface gets the writable buffer of the local string, never the literal table.
    return foundAddress(
        [&](uint32_t* address) { return findRouteInterface(text.data(), ipv4(destination), address); });
}

TEST(RouteTable, DefaultDestinationTakesTheLastDefaultRoute)
{
    EXPECT_EQ("10.0.0.5", routeFor(ntTable, "0.0.0.0"));
}

TEST(RouteTable, FirstLineHoldingTheDestinationDecides)
{
    const struct {
        const char* destination;
        const char* address;
    } cases[] = {
        {"10.1.2.3", "10.0.0.5"},
        {"127.0.0.1", "127.0.0.1"},
        {"192.168.1.77", "192.168.1.10"},
        {"203.0.113.9", "10.0.0.5"},  // no line holds it: the default route
        {"225.1.1.1", "192.168.1.10"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.address, routeFor(ntTable, c.destination)) << c.destination;
}

TEST(RouteTable, LinesThatAreNoRoutesAreSkipped)
{
    const struct {
        const char* what;
        const char* text;
        const char* address;
    } cases[] = {
        {"titles only", "Network Destination Netmask Gateway Interface Metric\r\n", "none"},
        {"first field not a number", "default 0.0.0.0 10.0.0.1 10.0.0.5 1\r\n", "none"},
        {"three fields", "0.0.0.0 0.0.0.0 10.0.0.1\r\n", "none"},
        {"interface 0.0.0.0", "0.0.0.0 0.0.0.0 10.0.0.1 0.0.0.0 1\r\n", "none"},
        {"interface not an address", "0.0.0.0 0.0.0.0 10.0.0.1 On-link 1\r\n", "none"},
        {"fields over 20 characters", "0.0.0.0 0.0.0.0 10.0.0.1 10.0.0.5.................... 1\r\n", "none"},
        {"last line without CR", "0.0.0.0 0.0.0.0 10.0.0.1 10.0.0.5 1", "none"},
        {"LF only", "0.0.0.0 0.0.0.0 10.0.0.1 10.0.0.5 1\n", "none"},
        {"CR at the very end", "0.0.0.0 0.0.0.0 10.0.0.1 10.0.0.5 1\r", "10.0.0.5"},
        {"CR without LF", "0.0.0.0 0.0.0.0 10.0.0.1 10.0.0.5 1\rX0.0.0.0 0.0.0.0 1.1.1.1 10.0.0.6 1\r\n", "10.0.0.6"},
        {"empty", "", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.address, routeFor(c.text, "0.0.0.0")) << c.what;
}

// The tests' route.exe lies in a folder of its own, which the command's
// search finds as the current directory.
class RoutePrint : public ::testing::Test {
protected:
    // The working directory is saved for TearDown and moved to the folder of the tests' route.exe.
    // The table file is named by process id, and the variable reaches route.exe through the
    // environment it inherits.
    void SetUp() override
    {
        GetCurrentDirectoryA(sizeof savedDirectory, savedDirectory);
        ASSERT_TRUE(SetCurrentDirectoryA((programFolder() + "routetool").c_str()));
        char folder[MAX_PATH];
        GetTempPathA(sizeof folder, folder);
        tablePath = std::string(folder) + "nimb_route_" + std::to_string(GetCurrentProcessId()) + ".txt";
        SetEnvironmentVariableA("NIMB_ROUTE_TABLE", tablePath.c_str());
    }

    void TearDown() override
    {
        // NIMB_ROUTE_SLOW is cleared too, since one test sets it and it would slow every later
        // command.
        SetEnvironmentVariableA("NIMB_ROUTE_TABLE", nullptr);
        SetEnvironmentVariableA("NIMB_ROUTE_SLOW", nullptr);
        DeleteFileA(tablePath.c_str());
        SetCurrentDirectoryA(savedDirectory);
    }

    void writeTable(const std::string& text)
    {
        // Binary mode keeps each CRLF as written; text mode would turn each LF into CRLF.
        std::FILE* file = std::fopen(tablePath.c_str(), "wb");
        ASSERT_NE(nullptr, file);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

    std::string localAddress(const char* destination = "0.0.0.0")
    {
        return foundAddress([=](uint32_t* address) { return parseRoutePrint(ipv4(destination), address); });
    }

    char savedDirectory[MAX_PATH] = {};
    std::string tablePath;
};

TEST_F(RoutePrint, ReadsTheTableOfTheCommand)
{
    writeTable(ntTable);
    EXPECT_EQ("10.0.0.5", localAddress());
    EXPECT_EQ("192.168.1.10", localAddress("192.168.1.200"));
}

TEST_F(RoutePrint, OutputInPiecesIsReadWhole)
{
    writeTable(ntTable);
    // FakeRoute then writes one line at a time with 20 ms pauses, so a single read would see only
    // part of the table.
    SetEnvironmentVariableA("NIMB_ROUTE_SLOW", "1");
    EXPECT_EQ("10.0.0.5", localAddress());
}

TEST_F(RoutePrint, LongOutputEndsTheCommandAndOnlyItsStartCounts)
{
    std::string text = ntTable;
    while (text.size() < 4095)
        text += "Persistent route comment line that is no route at all\r\n";
    text += "          0.0.0.0          0.0.0.0      172.16.0.1      172.16.0.9       1\r\n";
    while (text.size() < 300000)
        text += "        224.0.0.0        224.0.0.0     192.168.1.10    192.168.1.10       1\r\n";
    writeTable(text);
    EXPECT_EQ("10.0.0.5", localAddress());
}

TEST_F(RoutePrint, NoDefaultRouteNoAddress)
{
    writeTable("        127.0.0.0        255.0.0.0        127.0.0.1       127.0.0.1       1\r\n");
    EXPECT_EQ("none", localAddress());
    EXPECT_EQ("127.0.0.1", localAddress("127.0.0.9"));
}

TEST_F(RoutePrint, CommandThatCannotStartGivesNothing)
{
    writeTable(ntTable);
    // Back in the saved directory, the tests' route.exe is not found, so the lookup reports none.
    SetCurrentDirectoryA(savedDirectory);
    EXPECT_EQ("none", localAddress());
}

TEST_F(RoutePrint, OldestVersionsTakeTheLocalAddressFromTheCommand)
{
    writeTable(ntTable);
    const std::string probe = "\"" + programFolder() + "nimb_netinfoprobe.exe\" local";
    const struct {
        const char* version;
        const char* expected;
    } cases[] = {
        {"nt40", "version=6 found=1 address=10.0.0.5\r\n"},
        {"win95", "version=2 found=1 address=10.0.0.5\r\n"},
    };
    for (const auto& c : cases) {
        WineAppVersion version("nimb_netinfoprobe.exe", c.version);
        EXPECT_EQ(c.expected, runChild(probe).out) << c.version;
    }
    // Windows 7 asks IP Helper, whatever the command would print.
    std::string seven = runChild(probe).out;
    EXPECT_EQ(0u, seven.find("version=12 found=1 ")) << seven;
    EXPECT_EQ(std::string::npos, seven.find("10.0.0.5")) << seven;
}

}  // namespace
