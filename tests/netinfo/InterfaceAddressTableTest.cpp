// The interface address table: its growth, the debug listing, and the
// lookups against the system's own tables.

#include "netinfo/InterfaceAddressTable.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <string>

namespace {

// Marks an entry with n in both ifIndex and the last address byte, so a test can tell that the
// entry survived a reallocation.
void fill(InterfaceAddress& entry, int n)
{
    entry.address[0] = 0x20;
    entry.address[15] = static_cast<uint8_t>(n);
    entry.ifIndex = static_cast<uint32_t>(n);
}

TEST(InterfaceAddressTable, StartsEmpty)
{
    InterfaceAddressTable table;
    EXPECT_EQ(0, table.capacity);
    EXPECT_EQ(0, table.count);
    EXPECT_EQ(nullptr, table.entries);
}

// Capacity grows in steps of 20. The 21st append finds the table full, moves it to 40 and returns
// a zeroed entry, while the first 20 entries keep their values.
TEST(InterfaceAddressTable, GrowsByTwentyKeepingTheEntries)
{
    InterfaceAddressTable table;
    for (int n = 0; n < 20; ++n)
        fill(*table.append(), n);
    EXPECT_EQ(20, table.capacity);
    InterfaceAddress* twentyFirst = table.append();
    ASSERT_NE(nullptr, twentyFirst);
    EXPECT_EQ(40, table.capacity);
    EXPECT_EQ(21, table.count);
    EXPECT_EQ(0u, twentyFirst->ifIndex);
    EXPECT_EQ(0, twentyFirst->address[0]);
    for (int n = 0; n < 20; ++n) {
        EXPECT_EQ(static_cast<uint32_t>(n), table.at(n).ifIndex);
        EXPECT_EQ(n, table.at(n).address[15]);
    }
}

// reserve(3) with 5 entries cuts both capacity and count to 3, dropping entries 3 and 4. The next
// append grows the table from 3 to 23, so growth adds 20 to the current capacity rather than
// rounding to a multiple of 20.
TEST(InterfaceAddressTable, ReserveBelowTheCountDropsTheEntriesBeyond)
{
    InterfaceAddressTable table;
    for (int n = 0; n < 5; ++n)
        fill(*table.append(), n);
    ASSERT_TRUE(table.reserve(3));
    EXPECT_EQ(3, table.capacity);
    EXPECT_EQ(3, table.count);
    EXPECT_EQ(2u, table.at(2).ifIndex);
    fill(*table.append(), 7);
    EXPECT_EQ(23, table.capacity);
    EXPECT_EQ(7u, table.at(3).ifIndex);
}

// dadState keeps the low four bits of byte 23 and scopeLevel the high four: 14 << 4 | 4 gives
// 0xE4.
TEST(InterfaceAddressTable, StateAndScopeShareOneByte)
{
    InterfaceAddress entry = {};
    entry.dadState = 4;
    entry.scopeLevel = 14;
    EXPECT_EQ(4, entry.dadState & 15);
    EXPECT_EQ(14, entry.scopeLevel);
    EXPECT_EQ(0xE4, reinterpret_cast<const uint8_t*>(&entry)[23]);
}

// Each entry gives one listing line. It begins with the index, the address and the prefix length,
// then names the prefix origin, the suffix origin and the state. Codes outside the named ones,
// such as 0, 9 or -1, print UNKNOWN texts.
TEST(InterfaceAddressTable, ListingNamesTheCodes)
{
    InterfaceAddressTable table;
    const struct {
        int prefixOrigin, suffixOrigin, dadState;
        const char* names;
    } cases[] = {
        {4, 4, 4, "prefix Rt_Advert suffix LinkLayer Preferred"},
        {3, 5, 3, "prefix Dhcp suffix Random Deprecated"},
        {1, 2, 0, "prefix Manual suffix Well_Known Invalid"},
        {2, 3, 1, "prefix Well_known suffix Dhcp Tentative"},
        {16, 16, 2, "prefix Unchanged suffix Unchanged Duplicate"},
        {0, 9, -1, "prefix UNKNOWN suffix UNKNOWN UNKOWN"},
    };
    for (const auto& c : cases) {
        InterfaceAddress* entry = table.append();
        entry->address[0] = 0x20;
        entry->address[1] = 0x01;
        entry->address[2] = 0x0d;
        entry->address[3] = 0xb8;
        entry->address[15] = 5;
        entry->ifIndex = 7;
        entry->prefixLength = 64;
        entry->prefixOrigin = static_cast<uint8_t>(c.prefixOrigin);
        entry->suffixOrigin = static_cast<uint8_t>(c.suffixOrigin);
        entry->dadState = static_cast<signed char>(c.dadState);
    }
    // The listing goes to standard output, so it is captured there.
    testing::internal::CaptureStdout();
    printAddressTable(table);
    std::string listing = testing::internal::GetCapturedStdout();
    size_t at = 0;
    for (const auto& c : cases) {
        size_t end = listing.find('\n', at);
        ASSERT_NE(std::string::npos, end);
        std::string line = listing.substr(at, end - at);
        EXPECT_EQ(0u, line.find("7 2001:db8::5/64 ")) << line;
        EXPECT_NE(std::string::npos, line.find(c.names)) << line;
        at = end + 1;
    }
    // No text may follow the last expected line.
    EXPECT_EQ(listing.size(), at);
}

// An address that no local interface holds gives index 0, and so does address 0.
TEST(InterfaceIndex, LoopbackHasOneAndAnAddressNoInterfaceHoldsHasNone)
{
    EXPECT_NE(0u, getInterfaceIndex(inet_addr("127.0.0.1")));
    EXPECT_EQ(0u, getInterfaceIndex(inet_addr("192.0.2.222")));
    EXPECT_EQ(0u, getInterfaceIndex(0));
}

// A failed lookup leaves the table as it was, including the entry already in it.
TEST(LocalIpv6Addresses, UnknownInterfaceAddsNothing)
{
    InterfaceAddressTable table;
    fill(*table.append(), 9);
    EXPECT_FALSE(getLocalIpv6Addresses(0x7FFFFFF0, table));
    EXPECT_EQ(1, table.count);
    EXPECT_EQ(9u, table.at(0).ifIndex);
}

}  // namespace
