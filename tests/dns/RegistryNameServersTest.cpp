// The registry road of the name-server discovery: the values it reads, in
// which order, and how it takes hostile ones; then the roads that Windows 95
// and NT 4 take, in a probe given those versions.

#include "dns/DnsResolver.h"

#include "ChildProcess.h"
#include "WineAppVersion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns a network-order address into dotted text; the shared buffer inet_ntoa returns is copied
// into the string at once.
std::string text(uint32_t address)
{
    in_addr a;
    a.s_addr = address;
    return inet_ntoa(a);
}

// Joins the first count entries with single blanks, so a count of 0 gives an empty string.
std::string listText(const uint32_t* list, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (out.empty() ? "" : " ") + text(list[i]);
    return out;
}

TEST(SplitServerList, OnlyBlanksSeparate)
{
    const struct {
        const char* text;
        int room;
        const char* expected;
    } cases[] = {
        {"10.0.0.1 10.0.0.2", 6, "10.0.0.1 10.0.0.2"},
        {"10.0.0.1,10.0.0.2", 6, ""},
        {"  10.0.0.1   10.0.0.2 ", 6, "10.0.0.1 10.0.0.2"},
        {"10.0.0.1 10.0.0.1", 6, "10.0.0.1 10.0.0.1"},
        {"0.0.0.0 255.255.255.255 name 10.0.0.3", 6, "10.0.0.3"},
        {"10.0.0.1 10.0.0.2 10.0.0.3", 2, "10.0.0.1 10.0.0.2"},
        {"10.0.0.1", 0, ""},
        {"", 6, ""},
    };
    for (const auto& c : cases) {
        uint32_t list[6] = {};
        int count = 0;
        splitServerList(c.text, list, c.room, &count);
        EXPECT_EQ(c.expected, listText(list, count)) << c.text;
    }
}

// A room of 3 counts the entry already there, so only two of the four addresses go in behind it,
// and list[3] must stay 0.
TEST(SplitServerList, AppendsBehindTheCount)
{
    uint32_t list[4] = {inet_addr("10.9.9.9")};
    int count = 1;
    splitServerList("10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.4", list, 3, &count);
    EXPECT_EQ(3, count);
    EXPECT_EQ("10.9.9.9 10.0.0.1 10.0.0.2", listText(list, count));
    EXPECT_EQ(0u, list[3]);
}

// A value of a key under HKEY_LOCAL_MACHINE, put back as it was afterwards.
class ScopedValue {
public:
    // The first query passes no buffer and only learns whether the value exists, with its size and
    // type; the second reads its bytes into saved. A key that cannot be opened leaves existed
    // false.
    ScopedValue(const std::string& key, const char* name) : key(key), name(name)
    {
        HKEY k;
        DWORD size = 0;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
            existed = RegQueryValueExA(k, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
            saved.resize(size);
            RegQueryValueExA(k, name, nullptr, &type, saved.data(), &size);
            RegCloseKey(k);
        }
    }
    // Puts the saved bytes back with their own type, or deletes a value that was absent before,
    // whatever the test wrote in between.
    ~ScopedValue()
    {
        if (existed)
            set(type, saved);
        else if (HKEY k; RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &k) == ERROR_SUCCESS) {
            RegDeleteValueA(k, name);
            RegCloseKey(k);
        }
    }
    void set(DWORD valueType, const std::vector<BYTE>& data)
    {
        HKEY k;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                                 nullptr, &k, nullptr));
        RegSetValueExA(k, name, 0, valueType, data.data(), static_cast<DWORD>(data.size()));
        RegCloseKey(k);
    }
    void setString(const std::string& value, DWORD valueType = REG_SZ)
    {
        set(valueType, std::vector<BYTE>(value.c_str(), value.c_str() + value.size() + 1));
    }

private:
    std::string key;
    // Only the pointer is kept; every caller here passes a literal, which outlives the object.
    const char* name;
    bool existed = false;
    DWORD type = 0;
    std::vector<BYTE> saved;
};

// A key path under HKEY_LOCAL_MACHINE; the keys of it that were made here
// go again afterwards.
class ScopedKey {
public:
    // Creates each prefix of the path in turn: for A\B\C the parts are A, A\B and A\B\C, the last
    // taken when find returns npos. Only keys that were newly created are recorded, so keys that
    // already existed are never deleted.
    explicit ScopedKey(const std::string& path)
    {
        for (size_t end = path.find('\\'); ; end = path.find('\\', end + 1)) {
            const std::string part = path.substr(0, end);
            HKEY k;
            DWORD disposition = 0;
            if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, part.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &k,
                                &disposition) == ERROR_SUCCESS) {
                RegCloseKey(k);
                if (disposition == REG_CREATED_NEW_KEY)
                    made.push_back(part);
            }
            if (end == std::string::npos)
                break;
        }
    }
    ~ScopedKey()
    {
        // Deepest key first, as RegDeleteKeyA cannot delete a key that still has subkeys.
        for (auto k = made.rbegin(); k != made.rend(); ++k)
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, k->c_str());
    }

private:
    std::vector<std::string> made;
};

class RegistryNameServers : public ::testing::Test {
protected:
    std::string read(int room = 10) { return readFrom(path, room); }

    // Fills the list with 0xFFFFFFFF so that any entry the reader leaves alone shows, then counts
    // up to the first zero. The checks require a true result exactly when an address was found,
    // and a closing zero, which the room has to hold as well.
    std::string readFrom(const std::string& key, int room = 10)
    {
        uint32_t list[16];
        std::fill(std::begin(list), std::end(list), 0xFFFFFFFF);
        bool found = readRegistryNameServers(key.c_str(), list, room);
        int count = 0;
        while (count < room && list[count])
            ++count;
        EXPECT_EQ(count > 0, found);
        EXPECT_EQ(0u, list[count]);
        return listText(list, count);
    }

    const std::string path = "Software\\NimbTest\\NameServers" + std::to_string(GetCurrentProcessId());
    // Declared before the values, so destroyed after them: the values are put back while their
    // keys still exist, and only then are the newly created keys removed.
    ScopedKey keys{path + "\\Transient"};
    ScopedValue transient{path + "\\Transient", "NameServer"};
    ScopedValue nameServer{path, "NameServer"};
    ScopedValue dhcp{path, "DhcpNameServer"};
};

TEST_F(RegistryNameServers, TransientFirstThenNameServerThenDhcp)
{
    transient.setString("10.1.1.1");
    nameServer.setString("10.2.2.2 10.3.3.3");
    dhcp.setString("10.4.4.4 10.2.2.2");
    EXPECT_EQ("10.1.1.1 10.2.2.2 10.3.3.3 10.4.4.4 10.2.2.2", read());
}

// Seven servers, room 6: five addresses and the closing zero fit; room 1 holds only the zero.
TEST_F(RegistryNameServers, RoomSixOnSevenServersKeepsFive)
{
    nameServer.setString("10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.4");
    dhcp.setString("10.0.0.5 10.0.0.6 10.0.0.7");
    EXPECT_EQ("10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.4 10.0.0.5", read(6));
    EXPECT_EQ("", read(1));
}

TEST_F(RegistryNameServers, MissingKeyFindsNothing)
{
    EXPECT_EQ("", read());
    EXPECT_EQ("", readFrom(path + "\\Missing"));
}

TEST_F(RegistryNameServers, ValuesThatAreNoTextsAreSkipped)
{
    const std::string address = "10.5.5.5";
    const struct {
        const char* what;
        DWORD type;
        std::vector<BYTE> data;
        const char* expected;
    } cases[] = {
        {"DWORD", REG_DWORD, {10, 5, 5, 5}, "10.6.6.6"},
        {"binary", REG_BINARY, std::vector<BYTE>(address.begin(), address.end()), "10.6.6.6"},
        {"multi-string", REG_MULTI_SZ, {'1', '.', '2', '.', '3', '.', '4', 0, 0}, "10.6.6.6"},
        {"expandable", REG_EXPAND_SZ, {'1', '0', '.', '5', '.', '5', '.', '5', 0}, "10.5.5.5 10.6.6.6"},
        {"without terminator", REG_SZ, std::vector<BYTE>(address.begin(), address.end()), "10.5.5.5 10.6.6.6"},
        {"empty", REG_SZ, {}, "10.6.6.6"},
    };
    dhcp.setString("10.6.6.6");
    for (const auto& c : cases) {
        nameServer.set(c.type, c.data);
        EXPECT_EQ(c.expected, read()) << c.what;
    }
}

// About 300000 bytes of repeated addresses still give just three entries for room 4. A single
// 200000-character word is skipped, and both the address behind it and the DHCP value are still
// read.
TEST_F(RegistryNameServers, HugeValuesAreBounded)
{
    std::string many;
    while (many.size() < 300000)
        many += "10.7.7.7 ";
    nameServer.setString(many);
    EXPECT_EQ("10.7.7.7 10.7.7.7 10.7.7.7", read(4));
    nameServer.setString(std::string(200000, '1') + " 10.8.8.8");
    dhcp.setString("10.6.6.6");
    EXPECT_EQ("10.8.8.8 10.6.6.6", read());
}

// Each old version's own key gets the three values, and the probe runs as that version. Every road
// the probe reports must give the three servers in registry order.
TEST(OldestVersions, DiscoverTheNameServersInTheRegistry)
{
    const struct {
        const char* version;
        const char* key;
        const char* expected;
    } cases[] = {
        {"nt40", "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters",
         "version=6 dns=10.1.1.1 10.2.2.2 10.3.3.3 udp=10.1.1.1 10.2.2.2 10.3.3.3 first=10.1.1.1\r\n"},
        {"win95", "System\\CurrentControlSet\\Services\\VxD\\MSTCP",
         "version=2 dns=10.1.1.1 10.2.2.2 10.3.3.3 udp=10.1.1.1 10.2.2.2 10.3.3.3 first=10.1.1.1\r\n"},
    };
    const std::string probe = "\"" + programFolder() + "nimb_netinfoprobe.exe\" servers";
    for (const auto& c : cases) {
        const std::string key = c.key;
        // Declared inside the loop, so each version's values and keys are put back before the next
        // version's are written.
        ScopedKey keys(key + "\\Transient");
        ScopedValue transient(key + "\\Transient", "NameServer");
        ScopedValue nameServer(key, "NameServer");
        ScopedValue dhcp(key, "DhcpNameServer");
        transient.setString("10.1.1.1");
        nameServer.setString("10.2.2.2");
        dhcp.setString("10.3.3.3");
        WineAppVersion version("nimb_netinfoprobe.exe", c.version);
        EXPECT_EQ(c.expected, runChild(probe).out) << c.version;
    }
}

}  // namespace
