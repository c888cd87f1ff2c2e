// nimbagent.exe in the console: it publishes its port, serves, and after it
// has been stopped and started again every subdomain comes back from the
// registry. Inactive subdomains only, so no engine thread runs.

#include "AdminTestClient.h"
#include "AgentTestWorld.h"
#include "admin/PasswordScrambler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class AgentConsole : public testing::Test {
protected:
    void SetUp() override { clearAgentKey(); }
    void TearDown() override
    {
        agent.kill();
        clearAgentKey();
    }

    void startAndConnect(const std::string& arguments = "")
    {
        ASSERT_TRUE(agent.start(arguments));
        ASSERT_TRUE(client.open(agent.port()));
    }

    // The listing without its first line, in name order: the order of
    // loading is the registry's.
    std::vector<std::string> sortedListing()
    {
        std::vector<std::string> lines = client.requestList("LIST_DOMAINS");
        EXPECT_EQ(lines.at(0), "+OK Listing configured domains");
        lines.erase(lines.begin());
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    AgentProcess agent;
    AdminTestClient client;
};

// A subkey made by hand, as an older agent or an administrator may leave it.
void writeSubkey(const std::string& name, const char* password, DWORD families)
{
    HKEY key;
    std::string path = std::string(agentSubkey) + "\\" + name;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              0);
    if (password)
        RegSetValueExA(key, "Password", 0, REG_SZ, reinterpret_cast<const BYTE*>(password),
                       static_cast<DWORD>(strlen(password) + 1));
    DWORD zero = 0;
    RegSetValueExA(key, "Active", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
    RegSetValueExA(key, "EnableIPv6", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&families), sizeof families);
    RegCloseKey(key);
}

TEST_F(AgentConsole, ServesWithAnyButOneArgument)
{
    for (const char* arguments : {"", "two words", "a b c"}) {
        SCOPED_TRACE(arguments);
        startAndConnect(arguments);
        EXPECT_EQ(client.request("UPDATE_MODE x"), "+OK UPDATE_MODE");
        agent.kill();
    }
}

TEST_F(AgentConsole, EverySubdomainComesBackAfterARestart)
{
    startAndConnect();
    int idleThreads = threadCount(agent.id());
    const char* requests[] = {
        "SET_DOMAIN casa.example STOPPED VALID_IP IPV6_ON senha um",
        "SET_DOMAIN loja.example stopped any_ip IPV6_OFF s\xe9nha",
        "SET_DOMAIN sitio.example STOPPED ANY_IP ipv6_off x",
        "SET_DOMAIN escritorio.example STOPPED VALID_IP IPV6_ONLY",
        "SET_DOMAIN escritorio.example STOPPED VALID_IP IPV6_ONLY  com blanks",
        "SET_DOMAIN apagado.example STOPPED VALID_IP IPV6_ON pw",
        "DEL_DOMAIN apagado.example",
    };
    for (const char* request : requests)
        ASSERT_EQ(client.request(request).substr(0, 4), "+OK ") << request;
    std::vector<std::string> before = sortedListing();
    ASSERT_EQ(before.size(), 4u);
    EXPECT_EQ(threadCount(agent.id()), idleThreads) << "an inactive subdomain runs a thread";

    agent.kill();
    startAndConnect();
    EXPECT_EQ(sortedListing(), before);
    EXPECT_EQ(unscramblePassword(regQueryValue("escritorio.example", "Password").data.c_str()), " com blanks");
    EXPECT_EQ(threadCount(agent.id()), idleThreads);
}

// Names that differ only in case are one subdomain with one key, in every
// command and after a restart; it keeps the spelling it was made with.
TEST_F(AgentConsole, NamesDifferingOnlyInCaseAreOneSubdomain)
{
    startAndConnect();
    ASSERT_EQ(client.request("SET_DOMAIN Mixed.Example STOPPED ANY_IP IPV6_ON um"), "+OK Domain set/updated");
    ASSERT_EQ(client.request("SET_DOMAIN mixed.example STOPPED VALID_IP IPV6_ONLY dois"), "+OK Domain set/updated");
    const std::vector<std::string> one = {"Mixed.Example STOPPED VALID_IP 0.0.0.0 IPV6_ONLY :: STATUS=Parado"};
    EXPECT_EQ(sortedListing(), one);

    agent.kill();
    startAndConnect();
    EXPECT_EQ(sortedListing(), one);
    EXPECT_EQ(unscramblePassword(regQueryValue("Mixed.Example", "Password").data.c_str()), "dois");
    EXPECT_EQ(client.request("DEL_DOMAIN MIXED.EXAMPLE"), "+OK Domain deleted");
    EXPECT_TRUE(sortedListing().empty());
    EXPECT_EQ(client.request("DEL_DOMAIN mixed.example"), "-ERR Domain not found");

    agent.kill();
    startAndConnect();
    EXPECT_TRUE(sortedListing().empty());
    EXPECT_FALSE(regKeyExists("mixed.example"));
}

TEST_F(AgentConsole, LoadingSkipsSubkeysWithoutPassword)
{
    writeSubkey("sem-senha.example", nullptr, 1);
    writeSubkey("vazia.example", "", 1);
    writeSubkey("antiga.example", scramblePasswordUnsalted("velha").c_str(), 7);
    writeSubkey("nova.example", scramblePassword("nova").c_str(), 2);
    startAndConnect();
    std::vector<std::string> expected = {
        "antiga.example STOPPED ANY_IP 0.0.0.0 IPV6_OFF :: STATUS=Parado",
        "nova.example STOPPED ANY_IP 0.0.0.0 IPV6_ONLY :: STATUS=Parado",
    };
    EXPECT_EQ(sortedListing(), expected);
    // Loading writes nothing: the skipped subkeys keep their values.
    EXPECT_EQ(regQueryValue("sem-senha.example", "EnableIPv6").data, "0x1");
    EXPECT_EQ(regQueryValue("antiga.example", "EnableIPv6").data, "0x7");
    EXPECT_EQ(regQueryValue("antiga.example", "Password").data, scramblePasswordUnsalted("velha").c_str());
}

} // namespace
