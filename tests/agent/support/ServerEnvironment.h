#pragma once
// For a test program that runs the administration server in its own process:
// the server starts once on an empty key, and must stop in order at the end.

#include "AgentTestWorld.h"

#include <gtest/gtest.h>

class ServerEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        clearAgentKey();
        ASSERT_TRUE(server.start());
    }
    void TearDown() override { EXPECT_EQ(server.stop(), 0); }

private:
    ServerThread server;
};
