// The engine thread's life: started and stopped by its subdomain, outliving
// a stop that gave up waiting without touching what was freed, and ended by
// anything that escapes its loop.

#include "engine/AgentLog.h"
#include "ChildProcess.h"
#include "EngineFixture.h"
#include "engine/MyDdnsUpdater.h"
#include "SilentTcpServer.h"

#include <memory>
#include <string>

namespace {

void statusOf(MyDdnsUpdater& updater, RefString& ipv4, RefString& error, RefString& status)
{
    RefString ipv6;
    updater.getStatus(ipv4, ipv6, error, status);
}

// Waits until the subdomain's status text begins with `prefix`.
bool awaitStatus(MyDdnsUpdater& updater, const char* prefix, int milliseconds = 90000)
{
    for (int waited = 0; waited < milliseconds; waited += 100) {
        RefString ipv4, error, status;
        statusOf(updater, ipv4, error, status);
        if (strncmp(status.c_str(), prefix, strlen(prefix)) == 0)
            return true;
        Sleep(100);
    }
    return false;
}

using Lifetime = EngineTest;

TEST_F(Lifetime, ActiveSubdomainRegistersAndStops)
{
    MyDdnsUpdater updater(testHost);
    updater.getEngine()->setCredentials(testHost, testPassword);
    updater.getEngine()->setRealIp(false);
    updater.onError("Erro contactando servidor MEMBERS");
    int threads = threadCount();

    ASSERT_TRUE(updater.setActive(true));
    EXPECT_TRUE(updater.isActive());
    EXPECT_EQ(threadCount(), threads + 1);
    ASSERT_TRUE(awaitStatus(updater, "Atualizado "));
    RefString ipv4, error, status;
    statusOf(updater, ipv4, error, status);
    EXPECT_STREQ(ipv4.c_str(), localAddress);
    EXPECT_STREQ(error.c_str(), "");

    // Once more: no second thread, the status says so again.
    ASSERT_TRUE(updater.setActive(true));
    EXPECT_EQ(threadCount(), threads + 1);
    statusOf(updater, ipv4, error, status);
    EXPECT_STREQ(status.c_str(), "Em execução");

    ASSERT_TRUE(updater.setActive(false));
    EXPECT_FALSE(updater.isActive());
    EXPECT_EQ(threadCount(), threads);
    statusOf(updater, ipv4, error, status);
    EXPECT_STREQ(status.c_str(), "Parado");
    EXPECT_EQ(provider::events("\"kind\": \"update\"").size(), 1u);
}

// stop gives up after its 10 s while the thread sits in a request to a
// server that never answers (members.silent.test). The thread must neither
// call the observer nor touch the engine after that, and it ends by itself
// once its request gives up.
TEST_F(Lifetime, ThreadStuckInARequestOutlivesItsEngineHarmlessly)
{
    SilentTcpServer silent("127.0.0.3", 80);
    ASSERT_TRUE(silent.listening());
    int sockets = AbSocket::startupCount();
    auto watched = std::make_unique<RecordingObserver>();
    SteppedClock clock;
    clock.freeRun();
    auto stuck = std::make_unique<DdnsUpdater>(watched.get());
    stuck->setClock(&clock);
    stuck->setCredentials("stuck.silent.test", testPassword);
    stuck->setRealIp(false);
    ASSERT_TRUE(stuck->start());
    ASSERT_TRUE(silent.awaitConnection(60000));
    DWORD thread = clock.engineThread();

    stuck.reset();
    watched->markDead();
    EXPECT_TRUE(threadRuns(thread));
    EXPECT_EQ(watched->take(), (Calls{"log:Verificando endereço IP atual", "log:Atualizando IP no servidor DDNS",
                                      "log:Atualizando IP atual via DNS", "log:Perguntando NS de silent.test",
                                      "error:Name server de silent.test não encontrado",
                                      "log:Alternando para modo HTTP"}));
    ASSERT_TRUE(threadEnds(thread, 150000));
    EXPECT_EQ(watched->callsAfterDeath(), 0);
    EXPECT_EQ(AbSocket::startupCount(), sockets);
    EXPECT_EQ(silent.connections(), 1);
}

// An engine stopped while the name server leaves its update unanswered sends
// no more of the update, which carries digests of its password: it gives up
// before the next attempt, so that stop finds its thread ended.
TEST_F(Lifetime, StoppedEngineSendsNoMoreUpdates)
{
    provider::control("{\"dns_update_reply\": \"silent\"}");
    SteppedClock clock;
    clock.freeRun();
    engine.setClock(&clock);
    engine.setCredentials(testHost, testPassword);
    engine.setRealIp(false);
    ASSERT_TRUE(engine.start());
    const std::string update = "\"kind\": \"update\"";
    for (int waited = 0; provider::events(update).empty() && waited < 30000; waited += 50)
        Sleep(50);
    ASSERT_FALSE(provider::events(update).empty());
    DWORD thread = clock.engineThread();

    size_t asked = provider::events(update).size();
    ULONGLONG start = GetTickCount64();
    engine.stop();
    EXPECT_LT(GetTickCount64() - start, DdnsUpdater::stopWaitMs);
    EXPECT_FALSE(threadRuns(thread));
    // Only an attempt that began while the stop was being asked may follow.
    size_t sent = provider::events(update).size();
    EXPECT_LE(sent, asked + 1);
    Sleep(5000);
    EXPECT_EQ(provider::events(update).size(), sent);
    // Nor does it report anything after the question it was stopped in.
    Calls calls = observer.take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "log:Perguntando NS de example.test");
}

TEST_F(Lifetime, DeletingAStuckSubdomainFreesItWhileItsThreadWaits)
{
    SilentTcpServer silent("127.0.0.3", 80);
    ASSERT_TRUE(silent.listening());
    SteppedClock clock;
    clock.freeRun();
    auto updater = std::make_unique<MyDdnsUpdater>("stuck.silent.test");
    updater->getEngine()->setClock(&clock);
    updater->getEngine()->setCredentials("stuck.silent.test", testPassword);
    updater->getEngine()->setRealIp(false);
    ASSERT_TRUE(updater->setActive(true));
    ASSERT_TRUE(silent.awaitConnection(60000));
    DWORD thread = clock.engineThread();
    RefString before;
    appendLogSince(0, before);

    updater.reset();
    EXPECT_TRUE(threadRuns(thread));
    ASSERT_TRUE(threadEnds(thread, 150000));
    RefString after;
    appendLogSince(0, after);
    EXPECT_STREQ(after.c_str(), before.c_str());
}

// Anything that escapes the loop ends the thread with a line on the standard
// output. The child runs the disabled test below; the parent reads its output.
TEST_F(Lifetime, EscapeFromTheLoopEndsTheThreadWithALine)
{
    ChildResult child = runChild("\"" + programFolder() + "test_engine.exe\" --gtest_also_run_disabled_tests "
                                 "--gtest_filter=Lifetime.DISABLED_ObserverThatThrows");
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    // The standard output is in text mode: the line ends in CR LF.
    EXPECT_NE(child.out.find("exeption in main window thread\r\n"), std::string::npos) << child.out;
}

TEST_F(Lifetime, DISABLED_ObserverThatThrows)
{
    SteppedClock clock;
    clock.freeRun();
    observer.throwOnLog = "Atualizando IP no servidor DDNS";
    engine.setClock(&clock);
    engine.setCredentials(testHost, testPassword);
    engine.setRealIp(false);
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(observer.awaitCall("log:Atualizando IP no servidor DDNS"));
    ASSERT_TRUE(threadEnds(clock.engineThread(), 30000));
    fflush(stdout);
    // The observer's lock was let go: stop returns at once, and the engine
    // runs again.
    engine.stop();
    observer.throwOnLog.clear();
    observer.take();
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(observer.awaitCall("ipv4:192.0.2.10"));
    engine.stop();
}

}  // namespace
