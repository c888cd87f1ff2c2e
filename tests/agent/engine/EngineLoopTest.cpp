// The engine's loop, run pass by pass on a stepped clock.

#include "engine/AgentLog.h"
#include "EngineFixture.h"

#include <string>

namespace {

// The value the tests answer the loop's first read with. Later passes are offsets from it in
// seconds, so start + 3600 is one hour on.
const int32_t start = 1700000000;

// Runs the engine's thread on the fixture's SteppedClock, so each pass of the loop goes on only
// when the test answers the read at its top. Calls and waits can then be checked pass by pass.
class Loop : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The clock, credentials and real-IP setting are given before any test starts the thread.
        // Tests that want other values set them again before startEngine.
        engine.setClock(&clock);
        engine.setCredentials(testHost, testPassword);
        engine.setRealIp(false);
    }

    void TearDown() override
    {
        // The clock is freed before stop, since otherwise the thread could sit in a stepped read,
        // waiting for an answer no test will give.
        clock.freeRun();
        engine.stop();
        EngineTest::TearDown();
    }

    // Starts the thread and waits for the read at the top of its first pass.
    void startEngine()
    {
        ASSERT_TRUE(engine.start());
        // clock.pass relies on the thread being parked at this first read.
        ASSERT_TRUE(clock.awaitRead());
    }

    // The success line expected for a pass answered with at. For example, updated(start) ends in
    // timeText(1700000000).
    static std::string updated(int32_t at) { return std::string("log:DDNS atualizado ") + timeText(at).c_str(); }

    SteppedClock clock;
};

// Entries as RecordingObserver writes them: the kind, a colon, then the engine's text.
const char* const discovering = "log:Verificando endereço IP atual";
const char* const updating = "log:Atualizando IP no servidor DDNS";
const char* const viaDns = "log:Atualizando IP atual via DNS";
const char* const askingNs = "log:Perguntando NS de example.test";
const char* const status0 = "log:DDNS server retornou status 0";
const char* const rejected = "error:Subdomínio ou senha inválidos";
const char* const toHttp = "log:Alternando para modo HTTP";

TEST_F(Loop, FirstUpdateOfAThreadAndTheIntervalsThatFollow)
{
    startEngine();
    ASSERT_TRUE(clock.pass(start));
    EXPECT_EQ(observer.take(), (Calls{discovering, updating, viaDns, askingNs, status0, updated(start),
                                      "ipv4:192.0.2.10"}));
    EXPECT_EQ(clock.waits(), (std::vector<uint32_t>{30000}));
    std::vector<std::string> updates = provider::events("\"kind\": \"update\"");
    ASSERT_EQ(updates.size(), 1u);
    // localAddress is what RecordingObserver::getLocalIPv4 hands the engine, so the provider
    // received exactly the discovered address.
    EXPECT_EQ(provider::field(updates[0], "ipv4"), localAddress);

    // Less than 30 s after the last discovery: nothing at all.
    ASSERT_TRUE(clock.pass(start + 29));
    EXPECT_TRUE(observer.take().empty());
    // Then a discovery; the addresses are the registered ones.
    ASSERT_TRUE(clock.pass(start + 30));
    EXPECT_EQ(observer.take(), (Calls{discovering}));
    ASSERT_TRUE(clock.pass(start + 3599));
    EXPECT_EQ(observer.take(), (Calls{discovering}));
    // An hour after the last success the same addresses go again, straight
    // to the remembered server, though that pass discovers nothing.
    ASSERT_TRUE(clock.pass(start + 3600));
    EXPECT_EQ(observer.take(), (Calls{updating, viaDns, status0, updated(start + 3600), "ipv4:192.0.2.10"}));
    // Five passes, each ending in one wait: start, +29, +30, +3599 and +3600. Only the first and
    // the last sent an update.
    EXPECT_EQ(clock.waits().size(), 5u);
    EXPECT_EQ(provider::events("\"kind\": \"update\"").size(), 2u);
}

TEST_F(Loop, Ipv6ThatCannotBeFoundIsLoggedAndIPv4GoesOn)
{
    // IPv6 is wanted, but none is found here. The IPv4 update still goes out, and the IPv6
    // callback reports "::".
    engine.setIPv6Enabled(true);
    startEngine();
    ASSERT_TRUE(clock.pass(start));
    EXPECT_EQ(observer.take(), (Calls{discovering, "log:Não foi possível encontrar um endereço IPv6 válido.",
                                      updating, viaDns, askingNs, status0, updated(start), "ipv6:::",
                                      "ipv4:192.0.2.10"}));
}

TEST_F(Loop, NoAddressAtAllIsSoughtAgainInTheNextPass)
{
    engine.setIPv4Enabled(false);
    engine.setIPv6Enabled(true);
    startEngine();
    const Calls nothingFound = {discovering, "log:Não foi possível encontrar um endereço IPv6 válido.",
                                "log:Não foi possível endereços válidos. Tentando novamente em 30 segundos."};
    ASSERT_TRUE(clock.pass(start));
    EXPECT_EQ(observer.take(), nothingFound);
    // One second is well inside 30 s, yet the whole search runs again: a pass that finds nothing
    // does not start the hold that follows a discovery.
    ASSERT_TRUE(clock.pass(start + 1));
    EXPECT_EQ(observer.take(), nothingFound);
    EXPECT_TRUE(provider::events("\"kind\": \"update\"").empty());
}

// A rejection by the DNS update (the HTTP update failing otherwise) holds
// further updates back for 600 s from the moment of the rejection.
const Calls dnsRejection = {viaDns, askingNs, status0, rejected, toHttp, "error:Erro contactando servidor MEMBERS"};

// An update attempt that ends in the calls given holds further updates back
// for 600 s from the moment of the refusal.
void expectTenMinutePause(SteppedClock& clock, RecordingObserver& observer, const Calls& rejection = dnsRejection)
{
    // The refusal reads the time.
    ASSERT_TRUE(clock.pass(start, 1));
    Calls first = {discovering, updating};
    first.insert(first.end(), rejection.begin(), rejection.end());
    EXPECT_EQ(observer.take(), first);
    ASSERT_TRUE(clock.pass(start + 30));
    EXPECT_EQ(observer.take(), (Calls{discovering}));
    // 599 s after the refusal is still inside the pause, so this pass only discovers.
    ASSERT_TRUE(clock.pass(start + 599));
    EXPECT_EQ(observer.take(), (Calls{discovering}));
    // That pass discovered; this one only tries again.
    ASSERT_TRUE(clock.pass(start + 600, 1));
    Calls again = {updating};
    again.insert(again.end(), rejection.begin(), rejection.end());
    EXPECT_EQ(observer.take(), again);
}

TEST_F(Loop, WrongPasswordPausesTenMinutes)
{
    engine.setCredentials(testHost, "wrong");
    // The HTTP fallback answers 500, so the second error is the failed contact with the server.
    provider::control("{\"http_update_status\": 500}");
    startEngine();
    expectTenMinutePause(clock, observer);
    // The provider logged rcode 5 for the DNS update it received first.
    EXPECT_EQ(provider::field(provider::events("\"kind\": \"update\"").at(0), "rcode"), "5");
}

TEST_F(Loop, UnknownHostPausesTenMinutes)
{
    // The same pause follows a different DNS reply code, with the HTTP step again failing with
    // 500.
    provider::control("{\"dns_update_rcode\": 3, \"http_update_status\": 500}");
    startEngine();
    expectTenMinutePause(clock, observer);
}

// A provider word that is neither a registration nor a rejected password:
// the provider is not asked again every 30 s.
TEST_F(Loop, RefusingProviderWordPausesTenMinutes)
{
    provider::control("{\"dns_update_rcode\": 2, \"http_update_body\": \"nohost\"}");
    startEngine();
    expectTenMinutePause(clock, observer,
                         {viaDns, askingNs, status0, toHttp, "error:Erro 'nohost' retornando pelo servidor MEMBERS"});
    // Two update requests in all, at start and at start + 600, with none in between.
    EXPECT_EQ(provider::events("\"route\": \"update\"").size(), 2u);
}

// "nochg": the provider holds the addresses already. They count as
// registered, and are sent again only when the hour is over.
TEST_F(Loop, UnchangedAtTheProviderCountsAsRegistered)
{
    // The DNS update fails with code 2, which sends the engine to HTTP. There the provider answers
    // "nochg" with the registered address.
    provider::control("{\"dns_update_rcode\": 2, \"http_update_body\": \"nochg 192.0.2.10\"}");
    startEngine();
    ASSERT_TRUE(clock.pass(start));
    EXPECT_EQ(observer.take(), (Calls{discovering, updating, viaDns, askingNs, status0, toHttp, updated(start),
                                      "ipv4:192.0.2.10"}));
    ASSERT_TRUE(clock.pass(start + 30));
    EXPECT_EQ(observer.take(), (Calls{discovering}));
    ASSERT_TRUE(clock.pass(start + 3600));
    // The last discovery was at +30, so the pass at +3600 discovers again before updating. It
    // updates over HTTP only, with no DNS update or NS question.
    EXPECT_EQ(observer.take(), (Calls{discovering, updating, updated(start + 3600), "ipv4:192.0.2.10"}));
    EXPECT_EQ(provider::events("\"route\": \"update\"").size(), 2u);
}

TEST_F(Loop, BadauthPausesAndAnySettingLiftsThePause)
{
    engine.setCredentials(testHost, "wrong");
    startEngine();
    // This pass reads the time three times, two more than a plain pass, and each read is answered
    // with start.
    ASSERT_TRUE(clock.pass(start, 2));
    EXPECT_EQ(observer.take(), (Calls{discovering, updating, viaDns, askingNs, status0, rejected, toHttp, rejected}));
    ASSERT_TRUE(clock.pass(start + 40));
    // 40 s on, with the same credentials, the pause holds and only discovery runs.
    EXPECT_EQ(observer.take(), (Calls{discovering}));

    // Any setter lifts the pause. The next pass, one second later, updates at once and succeeds
    // with the right password.
    engine.setCredentials(testHost, testPassword);
    ASSERT_TRUE(clock.pass(start + 41));
    EXPECT_EQ(observer.take(),
              (Calls{discovering, updating, viaDns, askingNs, status0, updated(start + 41), "ipv4:192.0.2.10"}));
}

TEST_F(Loop, SuccessInHttpModeKeepsTheEngineThere)
{
    // Code 2 to the DNS update turns the engine to HTTP, where the update succeeds.
    provider::control("{\"dns_update_rcode\": 2}");
    startEngine();
    ASSERT_TRUE(clock.pass(start));
    EXPECT_EQ(observer.take(), (Calls{discovering, updating, viaDns, askingNs, status0, toHttp, updated(start),
                                      "ipv4:192.0.2.10"}));
    // Empty controls would let a DNS update succeed again. mark hides the earlier log lines, so
    // the checks below see only what the hour's update sent.
    provider::control("{}");
    provider::mark();
    ASSERT_TRUE(clock.pass(start + 3600));
    EXPECT_EQ(observer.take(), (Calls{discovering, updating, updated(start + 3600), "ipv4:192.0.2.10"}));
    EXPECT_EQ(provider::events("\"route\": \"update\"").size(), 1u);
    EXPECT_TRUE(provider::events("\"event\": \"dns\"").empty());
}

TEST_F(Loop, BehindTranslationTheCheckIntervalIsFiveMinutes)
{
    // With the real IP wanted, discovery asks the provider over DNS, which answers with the
    // external address set next.
    engine.setRealIp(true);
    provider::control("{\"external_ip\": \"203.0.113.7\"}");
    startEngine();
    ASSERT_TRUE(clock.pass(start));
    EXPECT_EQ(observer.take(),
              (Calls{discovering, "log:Verificando IP atual via DNS", askingNs, status0, updating, viaDns, status0,
                     updated(start), "ipv4:203.0.113.7"}));
    std::vector<std::string> updates = provider::events("\"kind\": \"update\"");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(provider::field(updates[0], "ipv4"), "203.0.113.7");

    ASSERT_TRUE(clock.pass(start + 30));
    ASSERT_TRUE(clock.pass(start + 299));
    // Neither +30 nor +299 brings any call: with a real IP the check waits 300 s, not 30.
    EXPECT_TRUE(observer.take().empty());
    ASSERT_TRUE(clock.pass(start + 300));
    // At +300 the address is checked and found unchanged, so no update follows.
    EXPECT_EQ(observer.take(), (Calls{discovering, "log:Verificando IP atual via DNS", status0}));
}

TEST_F(Loop, HostNameWithoutADot)
{
    // A name without a dot has no zone to ask for name servers, and the HTTP step then refuses the
    // name.
    engine.setCredentials("myhost", testPassword);
    startEngine();
    ASSERT_TRUE(clock.pass(start));
    EXPECT_EQ(observer.take(), (Calls{discovering, updating, viaDns, "log:Perguntando NS de myhost",
                                      "error:Name server de myhost não encontrado", toHttp,
                                      "error:Hostname inválido"}));
    // No HTTP request reached the provider.
    EXPECT_TRUE(provider::events("\"event\": \"http\"").empty());
    EXPECT_TRUE(provider::events("\"kind\": \"update\"").empty());
}

TEST_F(Loop, TwoSettersBeforeAPassAreOneChange)
{
    startEngine();
    ASSERT_TRUE(clock.pass(start));
    observer.take();
    // The two setters fall between passes. The pass at +1 sends one update, and the pass at +2
    // does nothing, so the two settings counted as a single change.
    engine.setIPv4Enabled(true);
    engine.setRealIp(false);
    ASSERT_TRUE(clock.pass(start + 1));
    EXPECT_EQ(observer.take(), (Calls{discovering, updating, viaDns, status0, updated(start + 1), "ipv4:192.0.2.10"}));
    ASSERT_TRUE(clock.pass(start + 2));
    EXPECT_TRUE(observer.take().empty());
}

TEST_F(Loop, ASetterWakesTheWaitingLoop)
{
    startEngine();
    ASSERT_TRUE(clock.pass(start));
    observer.take();
    // From here the loop waits for real, for 30 s at most.
    clock.freeRun();
    // The setter signals the event the loop waits on, so the ipv4 callback arrives before the 30 s
    // run out.
    engine.setRealIp(false);
    ASSERT_TRUE(observer.awaitCall("ipv4:192.0.2.10"));
    // The wait ended through its wake event, not through its timeout.
    EXPECT_TRUE(clock.lastWaitWoken());
}

TEST_F(Loop, StopEndsTheThreadAndTheEngineStartsAgainFresh)
{
    int sockets = AbSocket::startupCount();
    startEngine();
    // A running engine holds one more socket start-up, which stop gives back.
    EXPECT_EQ(AbSocket::startupCount(), sockets + 1);
    ASSERT_TRUE(clock.pass(start));
    DWORD first = clock.engineThread();
    // Frees the thread from its stepped read so that stop can end it.
    clock.freeRun();
    engine.stop();
    EXPECT_FALSE(threadRuns(first));
    EXPECT_EQ(AbSocket::startupCount(), sockets);
    // Stopping an engine whose thread has ended is checked to be harmless.
    engine.stop();
    observer.take();

    // A new thread starts from scratch: DNS mode, no server known.
    SteppedClock second;
    engine.setClock(&second);
    ASSERT_TRUE(engine.start());
    // The new thread's first read is answered with start + 5, and its calls match a first pass, NS
    // question included.
    ASSERT_TRUE(second.pass(start + 5));
    EXPECT_EQ(observer.take(), (Calls{discovering, updating, viaDns, askingNs, status0, updated(start + 5),
                                      "ipv4:192.0.2.10"}));
    second.freeRun();
    engine.stop();
    // TearDown frees and stops through the fixture's clock, so the engine is given that clock
    // back.
    engine.setClock(&clock);
}

TEST_F(Loop, StoppingAnEngineThatNeverRanDoesNothing)
{
    int sockets = AbSocket::startupCount();
    // A stop before any start leaves the socket start-up count and the observer untouched.
    engine.stop();
    EXPECT_EQ(AbSocket::startupCount(), sockets);
    EXPECT_TRUE(observer.take().empty());
}

}  // namespace
