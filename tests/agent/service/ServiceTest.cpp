// nimbagent's command words under Wine's real service control manager: the
// service installs, starts, serves the administration protocol, pauses,
// stops and uninstalls. The events that the words report are checked by
// service-events.sh, which can read Wine's traces of them.

#include "AdminTestClient.h"
#include "AgentTestWorld.h"
#include "ChildProcess.h"
#include "admin/AdminServer.h"
#include "admin/DomainConfig.h"
#include "service/ServiceInstall.h"
#include "sockets/AbSocket.h"
#include "win/Handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const char usageLine[] = "nimbagent [install|uninstall|start|stop|verify|auto_start|manual_start]\r\n";
const char serviceKey[] = "System\\CurrentControlSet\\Services\\TarvoDDNS";
const char eventSourceKey[] = "System\\CurrentControlSet\\Services\\EventLog\\Application\\TarvoDDNS";

std::string agentPath()
{
    return programFolder() + "nimbagent.exe";
}

ChildResult agent(const std::string& arguments)
{
    return runChild("\"" + agentPath() + "\" " + arguments);
}

std::string readString(const char* key, const char* name, DWORD* type = nullptr)
{
    char data[1024] = "";
    DWORD size = sizeof data - 1;
    DWORD kind = 0;
    HKEY opened;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) != 0)
        return "";
    RegQueryValueExA(opened, name, nullptr, &kind, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(opened);
    if (type)
        *type = kind;
    return data;
}

DWORD readDword(const char* key, const char* name)
{
    DWORD value = 0xFFFFFFFF;
    DWORD size = sizeof value;
    RegGetValueA(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
    return value;
}

int publishedPort()
{
    RegValue port = regQueryValue("", "AdminPort");
    return port.type == "REG_DWORD" ? static_cast<int>(std::strtoul(port.data.c_str(), nullptr, 16)) : 0;
}

class ServiceCommands : public testing::Test {
protected:
    void SetUp() override { removeService(); }
    void TearDown() override { removeService(); }

    static void removeService()
    {
        uninstallService("TarvoDDNS");
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, eventSourceKey);
        clearAgentKey();
    }

    static void install() { ASSERT_EQ(agent("install").exitCode, 0); }
};

} // namespace

TEST_F(ServiceCommands, InstallRegistersTheServiceInAnyCase)
{
    ChildResult run = agent("InStAlL");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");

    std::string commandLine = "\"" + agentPath() + "\" TarvoDDNS";
    EXPECT_EQ(readString(serviceKey, "ImagePath"), commandLine);
    EXPECT_EQ(readString(serviceKey, "DisplayName"), "Agente de atualização de IP do Tarvo DDNS");
    EXPECT_EQ(readDword(serviceKey, "Start"), DWORD(SERVICE_AUTO_START));
    EXPECT_EQ(readDword(serviceKey, "ErrorControl"), DWORD(SERVICE_ERROR_IGNORE));
    EXPECT_EQ(readDword(serviceKey, "Type"), DWORD(SERVICE_WIN32_OWN_PROCESS));
    DWORD type = 0;
    EXPECT_EQ(readString(eventSourceKey, "EventMessageFile", &type), commandLine);
    EXPECT_EQ(type, DWORD(REG_EXPAND_SZ));
    EXPECT_EQ(readDword(eventSourceKey, "TypesSupported"), 7u);

    EXPECT_EQ(agent("install").exitCode, 0);
}

TEST_F(ServiceCommands, OtherWordsPrintTheUsageLine)
{
    for (const char* word : {"installx", "help", "\"\"", "start_"}) {
        SCOPED_TRACE(word);
        ChildResult run = agent(word);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, usageLine);
    }
    EXPECT_FALSE(verifyService("TarvoDDNS"));
}

TEST_F(ServiceCommands, VerifyTellsByItsExitCode)
{
    EXPECT_EQ(agent("verify").exitCode, 0);
    install();
    EXPECT_EQ(agent("VERIFY").exitCode, 1);
}

TEST_F(ServiceCommands, StartTypeWordsChangeOnlyTheStartType)
{
    install();
    std::string imagePath = readString(serviceKey, "ImagePath");
    EXPECT_EQ(agent("manual_start").exitCode, 0);
    EXPECT_EQ(readDword(serviceKey, "Start"), DWORD(SERVICE_DEMAND_START));
    EXPECT_EQ(readString(serviceKey, "ImagePath"), imagePath);
    EXPECT_EQ(readDword(serviceKey, "ErrorControl"), DWORD(SERVICE_ERROR_IGNORE));
    EXPECT_EQ(agent("Auto_Start").exitCode, 0);
    EXPECT_EQ(readDword(serviceKey, "Start"), DWORD(SERVICE_AUTO_START));
}

TEST_F(ServiceCommands, UninstallOfAStoppedService)
{
    install();
    EXPECT_EQ(agent("uninstall").exitCode, 0);
    EXPECT_FALSE(verifyService("TarvoDDNS"));
    EXPECT_EQ(agent("uninstall").exitCode, 0);
}

TEST_F(ServiceCommands, ServiceNameOutsideTheServiceManager)
{
    EXPECT_EQ(agent("tarvoddns").exitCode, 1);
}

TEST_F(ServiceCommands, RunsServesPausesAndStops)
{
    install();
    ASSERT_EQ(queryServiceState("TarvoDDNS"), DWORD(SERVICE_STOPPED));
    agent("start");
    ASSERT_EQ(queryServiceState("TarvoDDNS"), DWORD(SERVICE_RUNNING));

    int port = 0;
    ASSERT_TRUE(eventually([&] { return (port = publishedPort()) != 0; }));
    AdminTestClient client;
    ASSERT_TRUE(client.open(port));
    EXPECT_EQ(client.requestList("LIST_DOMAINS").at(0), "+OK Listing configured domains");

    // Pausing changes only the state that the service reports.
    EXPECT_TRUE(pauseService("TarvoDDNS"));
    EXPECT_EQ(queryServiceState("TarvoDDNS"), DWORD(SERVICE_PAUSED));
    EXPECT_EQ(client.request("UPDATE_MODE X"), "+OK UPDATE_MODE");
    EXPECT_TRUE(continueService("TarvoDDNS"));
    EXPECT_EQ(queryServiceState("TarvoDDNS"), DWORD(SERVICE_RUNNING));

    agent("STOP");
    EXPECT_EQ(queryServiceState("TarvoDDNS"), DWORD(SERVICE_STOPPED));
    EXPECT_TRUE(client.closedByPeer());
    AdminTestClient late;
    EXPECT_FALSE(late.connect(port));
}

TEST_F(ServiceCommands, UninstallStopsARunningService)
{
    install();
    agent("start");
    ASSERT_EQ(queryServiceState("TarvoDDNS"), DWORD(SERVICE_RUNNING));
    EXPECT_EQ(agent("uninstall").exitCode, 0);
    EXPECT_FALSE(verifyService("TarvoDDNS"));
}

TEST_F(ServiceCommands, TwoArgumentsRunTheServerInTheConsole)
{
    AgentProcess console;
    ASSERT_TRUE(console.start("start stop"));
    AdminTestClient client;
    EXPECT_TRUE(client.open(console.port()));
    EXPECT_FALSE(verifyService("TarvoDDNS"));
}

namespace {

// The provider's log lines of DNS updates for the test account.
int providerUpdates()
{
    return providerLines({"\"kind\": \"update\"", "\"host\": \"myhost.example.test\""});
}

// The service with an active subdomain, inside netns-run with the test
// provider, where the engine's traffic reaches only the provider.
class ServiceInNamespace : public ServiceCommands {
protected:
    void SetUp() override
    {
        if (!std::getenv("NIMB_PROVIDER_LOG"))
            GTEST_SKIP() << "runs only inside netns-run with the test provider";
        ServiceCommands::SetUp();
    }

    // Installs and starts the service, and connects to it.
    void runAndConnect(AdminTestClient& client)
    {
        install();
        agent("start");
        ASSERT_EQ(queryServiceState("TarvoDDNS"), DWORD(SERVICE_RUNNING));
        int port = 0;
        ASSERT_TRUE(eventually([&] { return (port = publishedPort()) != 0; }));
        ASSERT_TRUE(client.open(port));
    }
};

} // namespace

TEST_F(ServiceInNamespace, StopEndsTheServiceWithItsEngines)
{
    AdminTestClient client;
    ASSERT_NO_FATAL_FAILURE(runAndConnect(client));
    ASSERT_EQ(client.request("SET_DOMAIN myhost.example.test RUNNING ANY_IP IPV6_OFF secret"),
              "+OK Domain set/updated");
    ASSERT_TRUE(eventually([] { return providerUpdates() > 0; }, 60000));

    agent("stop");
    EXPECT_EQ(queryServiceState("TarvoDDNS"), DWORD(SERVICE_STOPPED));
    EXPECT_TRUE(client.closedByPeer());

    // The subdomain stays configured for the next run, which registers it again.
    int updates = providerUpdates();
    agent("start");
    ASSERT_EQ(queryServiceState("TarvoDDNS"), DWORD(SERVICE_RUNNING));
    EXPECT_TRUE(eventually([&] { return providerUpdates() > updates; }, 60000));
    agent("stop");
    EXPECT_EQ(queryServiceState("TarvoDDNS"), DWORD(SERVICE_STOPPED));
}

namespace {

// One report of the service as a query saw it, and when.
struct StopReport {
    DWORD state;
    DWORD checkPoint;
    DWORD waitHint;
    ULONGLONG seenAt;
};

StopReport queryReport(SC_HANDLE service)
{
    SERVICE_STATUS status{};
    QueryServiceStatus(service, &status);
    return {status.dwCurrentState, status.dwCheckPoint, status.dwWaitHint, GetTickCount64()};
}

// The reports of one stop word's run, in order, each change seen once.
struct StopSeen {
    std::vector<StopReport> reports;

    void add(const StopReport& report)
    {
        const StopReport* last = reports.empty() ? nullptr : &reports.back();
        if (!last || last->state != report.state || last->checkPoint != report.checkPoint ||
            last->waitHint != report.waitHint)
            reports.push_back(report);
    }

    // The check point in force at a moment; 0 before any report.
    DWORD checkPointAt(ULONGLONG moment) const
    {
        DWORD checkPoint = 0;
        for (const StopReport& report : reports) {
            if (report.seenAt <= moment)
                checkPoint = report.checkPoint;
        }
        return checkPoint;
    }
};

// Runs the stop word and queries the service meanwhile, from this thread
// alone: under Wine, a service handle of one thread came back invalid while
// another thread of the process used one of its own. `whilePending` runs on
// a thread of its own from the first STOP_PENDING seen.
StopSeen stopAndWatch(const std::function<void()>& whilePending = [] {})
{
    StopSeen seen;
    std::atomic<bool> over{false};
    std::thread stopper([&] {
        agent("stop");
        over = true;
    });
    std::thread during;
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    ServiceHandle service(OpenServiceA(manager.get(), "TarvoDDNS", SERVICE_QUERY_STATUS));
    for (bool last = false; !last; Sleep(20)) {
        last = over;
        seen.add(queryReport(service.get()));
        if (!during.joinable() && seen.reports.back().state == SERVICE_STOP_PENDING)
            during = std::thread(whilePending);
    }
    stopper.join();
    if (during.joinable())
        during.join();
    return seen;
}

// STOP_PENDING from the control, then progress with a rising check point and
// a wait hint of 2 s, and STOPPED last.
void expectStopReports(const std::vector<StopReport>& reports)
{
    std::string seen = "reports (state, check point, wait hint):";
    for (const StopReport& report : reports)
        seen += " (" + std::to_string(report.state) + ", " + std::to_string(report.checkPoint) + ", " +
                std::to_string(report.waitHint) + ")";
    SCOPED_TRACE(seen);
    size_t first = 0;
    while (first < reports.size() && reports[first].state != SERVICE_STOP_PENDING)
        ++first;
    ASSERT_LT(first + 2, reports.size()) << "no progress reported";
    for (size_t i = first + 1; i + 1 < reports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reports[i].state, DWORD(SERVICE_STOP_PENDING));
        EXPECT_GT(reports[i].checkPoint, reports[i - 1].checkPoint);
        EXPECT_EQ(reports[i].waitHint, 2000u);
    }
    EXPECT_EQ(reports.back().state, DWORD(SERVICE_STOPPED));
    EXPECT_EQ(reports.back().checkPoint, 0u);
}

// Engines whose update requests the provider holds (see provider.py): their
// DNS update is refused, and the HTTP one is answered only once released.
void startHeldEngines(AdminTestClient& client, int engines)
{
    setProviderControls("{\"dns_update_rcode\": 2, \"http_update_reply\": \"held\"}");
    for (int i = 0; i < engines; ++i)
        ASSERT_EQ(client.request("SET_DOMAIN held" + std::to_string(i) + ".example.test RUNNING ANY_IP IPV6_OFF pw"),
                  "+OK Domain set/updated");
    ASSERT_TRUE(eventually([&] { return providerLines({"\"route\": \"update\"", "\"hostname\": \"held"}) == engines; },
                           60000));
}

void releaseHeldEngines(int count)
{
    std::string hosts;
    for (int i = 0; i < count; ++i)
        hosts += std::string(i ? ", " : "") + "\"held" + std::to_string(i) + ".example.test\"";
    setProviderControls("{\"dns_update_rcode\": 2, \"http_update_reply\": \"held\", \"released_hosts\": [" +
                        hosts + "]}");
}

} // namespace

// Many engines inside requests that the provider accepts and never answers.
// The stop asks them all at once and waits for them together, reporting its
// progress meanwhile: the service is stopped within about one engine's 10 s,
// and the stop word waits for that.
TEST_F(ServiceInNamespace, StopOfManyStuckEnginesTakesOneEnginesWait)
{
    setProviderControls("{\"dns_update_rcode\": 2, \"http_update_reply\": \"silent\"}");
    AdminTestClient client;
    ASSERT_NO_FATAL_FAILURE(runAndConnect(client));
    const int engines = 8;
    for (int i = 0; i < engines; ++i)
        ASSERT_EQ(client.request("SET_DOMAIN stuck" + std::to_string(i) + ".example.test RUNNING ANY_IP IPV6_OFF pw"),
                  "+OK Domain set/updated");
    ASSERT_TRUE(eventually([] { return providerLines({"\"route\": \"update\""}) == engines; }, 60000));

    ULONGLONG start = GetTickCount64();
    StopSeen seen = stopAndWatch();
    ULONGLONG stopping = GetTickCount64() - start;
    EXPECT_EQ(queryServiceState("TarvoDDNS"), DWORD(SERVICE_STOPPED));
    expectStopReports(seen.reports);
    EXPECT_GE(stopping, 9000u);
    EXPECT_LT(stopping, 20000u);
    EXPECT_TRUE(client.closedByPeer());
}

// Engines that end one after another, each well within a second of the one
// before, for longer than the stop word waits without progress: the check
// point still rises while they end, and the stop word waits to the end.
TEST_F(ServiceInNamespace, StopOfEnginesThatEndOneByOneShowsProgress)
{
    AdminTestClient client;
    ASSERT_NO_FATAL_FAILURE(runAndConnect(client));
    const int engines = 14;
    ASSERT_NO_FATAL_FAILURE(startHeldEngines(client, engines));

    ULONGLONG firstReleased = 0;
    ULONGLONG lastReleased = 0;
    StopSeen seen = stopAndWatch([&] {
        for (int i = 1; i <= engines; ++i) {
            if (i > 1)
                Sleep(600);
            (i == 1 ? firstReleased : lastReleased) = GetTickCount64();
            releaseHeldEngines(i);
        }
    });
    EXPECT_EQ(queryServiceState("TarvoDDNS"), DWORD(SERVICE_STOPPED));
    expectStopReports(seen.reports);
    EXPECT_GT(seen.checkPointAt(lastReleased), seen.checkPointAt(firstReleased));
    EXPECT_TRUE(client.closedByPeer());
}

namespace {

// Inside netns-run --no-loopback4 --trace-services +eventlog: 127.0.0.1 does
// not exist, so the administration listener cannot be set up.
class ServiceWithoutListener : public ServiceCommands {
protected:
    void SetUp() override
    {
        AbSocket probe(SOCK_STREAM, 0, 0);
        sockaddr_in loopback{};
        loopback.sin_family = AF_INET;
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        AbSocket::startup(0);
        bool listens = probe.listen(0, &loopback);
        AbSocket::cleanup();
        if (listens || !std::getenv("NIMB_SERVICE_TRACE"))
            GTEST_SKIP() << "runs only inside netns-run --no-loopback4 --trace-services +eventlog";
        ServiceCommands::SetUp();
        // An active subdomain, so that a start has an engine to undo.
        storeDomain("myhost.example.test", "secret", true, false, ipv4Only);
        // The prefix of the world may have come with the service installed,
        // which the service manager then started on its own.
        tracedBefore = namespaceLines("NIMB_SERVICE_TRACE").size();
    }

    // The events that the services reported since the test began.
    int newEvents(const std::string& text)
    {
        return linesHolding("NIMB_SERVICE_TRACE", {"ReportEventW L\"" + text}, tracedBefore);
    }

    size_t tracedBefore = 0;
};

// The whole status, exit codes included.
SERVICE_STATUS serviceStatus(const char* name)
{
    SERVICE_STATUS status{};
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    ServiceHandle service(manager ? OpenServiceA(manager.get(), name, SERVICE_QUERY_STATUS) : nullptr);
    if (service)
        QueryServiceStatus(service.get(), &status);
    return status;
}

} // namespace

TEST_F(ServiceWithoutListener, ServerUndoesWhatItStarted)
{
    int threads = threadCount();
    int sockets = AbSocket::startupCount();
    EXPECT_EQ(runAdminServer(), -1);
    EXPECT_EQ(GetLastError(), DWORD(WSAEADDRNOTAVAIL));
    EXPECT_TRUE(domainList.isEmpty());
    EXPECT_EQ(threadCount(), threads);
    EXPECT_EQ(AbSocket::startupCount(), sockets);
}

TEST_F(ServiceWithoutListener, FailedStartIsReportedWithItsReason)
{
    install();
    agent("start");
    // The service stops the subdomain's engine before it reports STOPPED.
    SERVICE_STATUS status{};
    EXPECT_TRUE(eventually([&] {
        status = serviceStatus("TarvoDDNS");
        return status.dwCurrentState == SERVICE_STOPPED;
    }, engineStopStepMs));
    EXPECT_EQ(status.dwWin32ExitCode, DWORD(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(status.dwServiceSpecificExitCode, 1u);
    // The event's head line carries the reason's code: no such address.
    EXPECT_EQ(newEvents("TarvoDDNS error: 10049 ("), 1);
    EXPECT_EQ(newEvents("Cannot set up the administration listener on 127.0.0.1\""), 1);
}
