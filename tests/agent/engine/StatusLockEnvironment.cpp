// The agent's status lock, initialised for the whole of a test program as the
// administration server initialises it for its life.

#include "engine/AgentLog.h"

#include <gtest/gtest.h>

namespace {

class StatusLockEnvironment : public testing::Environment {
public:
    void SetUp() override { initStatusLock(); }
    void TearDown() override { deleteStatusLock(); }
};

const testing::Environment* const statusLockEnvironment =
    testing::AddGlobalTestEnvironment(new StatusLockEnvironment);

}  // namespace
