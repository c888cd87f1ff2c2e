// A stop requested before the server runs, when there is no port to wake
// yet, is seen at the loop's first test: the server sets up, publishes its
// port and returns in order. Its own process, as the stop flag stays raised.

#include "admin/AdminServer.h"
#include "AgentTestWorld.h"

#include <gtest/gtest.h>

TEST(AdminEarlyStop, StopBeforeTheLoopEndsItAtOnce)
{
    clearAgentKey();
    requestAdminServerStop();
    EXPECT_EQ(runAdminServer(), 0);
    EXPECT_NE(adminPort, 0);
    EXPECT_EQ(regQueryValue("", "AdminPort").type, "REG_DWORD");
    EXPECT_TRUE(domainList.isEmpty());
    EXPECT_TRUE(clientList.isEmpty());
}
