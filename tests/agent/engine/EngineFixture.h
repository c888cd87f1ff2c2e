#pragma once
// The fixture of the engine tests: an engine with a recording observer, the
// socket layer started, the provider's controls cleared and its log marked.
// These tests run only inside netns-run with the test provider (zone
// example.test, account myhost.example.test:secret, the machine at
// 192.0.2.10 and every provider name at 127.0.0.1).

#include "engine/DdnsUpdater.h"
#include "DnsTestServer.h"
#include "EngineWorld.h"
#include "sockets/AbSocket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern const char* const testHost;      // myhost.example.test
extern const char* const testPassword;  // its password at the provider
extern const char* const localAddress;  // the namespace's own address
extern const uint8_t noIpv6[16];

using Calls = std::vector<std::string>;

class EngineTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    RecordingObserver observer;
    DdnsUpdater engine{&observer};
    UpdateModeState state;
};
