/*
 * Defines the shared account and addresses, and brings the socket layer up and the provider to
 * cleared, marked controls around each engine test.
 */
#include "EngineFixture.h"

const char* const testHost = "myhost.example.test";
const char* const testPassword = "secret";
const char* const localAddress = "192.0.2.10";
const uint8_t noIpv6[16] = {};

void EngineTest::SetUp()
{
    AbSocket::startup(0);
    provider::control("{}");
    provider::mark();
}

void EngineTest::TearDown()
{
    AbSocket::cleanup();
}
