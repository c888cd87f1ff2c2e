// The local addresses as the system reports them, inside network namespaces
// of the test (see CMakeLists.txt for each world):
//   Addresses.*      eth0 192.0.2.10/24, 2001:db8::5/64 and 2001:db8::6/64, default route via 192.0.2.1
//   GatewaySubnet.*  eth0 198.51.100.5/24 and 203.0.113.10/24, default route via 198.51.100.1
//   OtherSubnet.*    eth0 198.51.100.5/24 and 203.0.113.10/24, default route via 192.0.2.1
//   NoRoute.*        eth0 192.0.2.10/24 and no default route

#include "AddressText.h"

#include "netinfo/InterfaceAddressTable.h"
#include "netinfo/NetworkInfo.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

// With the default destination, inet_addr gives 0, which stands for the address that the default
// route uses.
std::string localIPv4(const char* destination = "0.0.0.0")
{
    return foundAddress([=](uint32_t* address) { return getLocalIPv4(inet_addr(destination), address); });
}

std::string text(const InterfaceAddress& entry)
{
    // "?" stays when inet_ntop cannot convert the bytes.
    char out[50] = "?";
    inet_ntop(AF_INET6, entry.address, out, sizeof out);
    return out;
}

TEST(Addresses, LocalIPv4IsTheAddressOfTheDefaultRoute)
{
    EXPECT_TRUE(loadIpHelper());
    EXPECT_EQ("192.0.2.10", localIPv4());
    EXPECT_EQ("192.0.2.10", localIPv4("203.0.113.9"));
}

TEST(Addresses, IPv6AddressesOfTheInterfaceOfAnIPv4Address)
{
    const unsigned index = getInterfaceIndex(inet_addr("192.0.2.10"));
    ASSERT_NE(0u, index);
    EXPECT_NE(index, getInterfaceIndex(inet_addr("127.0.0.1")));

    InterfaceAddressTable table;
    // An entry placed before the call must stay first. New entries are appended after it, which is
    // why the loop starts at 1.
    InterfaceAddress* earlier = table.append();
    earlier->ifIndex = 999;
    ASSERT_TRUE(getLocalIpv6Addresses(index, table));
    EXPECT_EQ(999u, table.at(0).ifIndex);
    std::set<std::string> found;
    for (int i = 1; i < table.count; ++i) {
        const InterfaceAddress& entry = table.at(i);
        const std::string address = text(entry);
        found.insert(address);
        EXPECT_EQ(index, entry.ifIndex) << address;
        EXPECT_EQ(64, entry.prefixLength) << address;
        EXPECT_EQ(4, entry.dadState) << address;
        EXPECT_EQ(0, entry.scopeLevel) << address;
        // Wine reports every address as assigned by DHCP.
        EXPECT_EQ(3, entry.prefixOrigin) << address;
        EXPECT_EQ(3, entry.suffixOrigin) << address;
    }
    // The two configured addresses plus one link-local address.
    EXPECT_EQ(3, table.count - 1);
    EXPECT_EQ(1u, found.count("2001:db8::5"));
    EXPECT_EQ(1u, found.count("2001:db8::6"));
    EXPECT_EQ(1u, std::count_if(found.begin(), found.end(), [](const std::string& a) { return a.rfind("fe80:", 0) == 0; }));
}

TEST(Addresses, IndexZeroTakesEveryAdapter)
{
    InterfaceAddressTable table;
    ASSERT_TRUE(getLocalIpv6Addresses(0, table));
    bool loopback = false;
    for (int i = 0; i < table.count; ++i)
        loopback = loopback || text(table.at(i)) == "::1";
    EXPECT_TRUE(loopback);
    // eth0's three addresses and the loopback ::1 make four.
    EXPECT_EQ(4, table.count);
}

TEST(GatewaySubnet, FirstAddressInTheGatewaysSubnetIsTaken)
{
    EXPECT_EQ("198.51.100.5", localIPv4());
}

TEST(OtherSubnet, LastAddressOfTheInterfaceIsTaken)
{
    EXPECT_EQ("203.0.113.10", localIPv4());
}

TEST(NoRoute, NoAddressWithoutARoute)
{
    EXPECT_EQ("none", localIPv4());
}

}  // namespace
