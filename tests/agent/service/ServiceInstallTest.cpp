/*
 * Installs, queries, reconfigures and removes a real service named TarvoDDNSInstallTest through
 * the ServiceInstall functions, and checks what the service manager stored by running reg.exe in a
 * child process as well as through queryServiceConfig. Each fixture test uninstalls the service
 * and deletes its event-log source key both before and after it runs, so a failed run leaves
 * nothing for the next. The last two tests check event reporting and the version query without
 * installing anything.
 */
#include "service/ServiceInstall.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const testService = "TarvoDDNSInstallTest";
// The executable path holds a blank, so it is quoted; the stored ImagePath and EventMessageFile
// must match this text exactly.
const char* const commandLine = "\"C:\\Program Files\\Tarvo\\nimbagent.exe\" TarvoDDNSInstallTest";

std::string serviceKey()
{
    return std::string("HKLM\\System\\CurrentControlSet\\Services\\") + testService;
}

std::string eventSourceKey()
{
    return std::string("HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\") + testService;
}

// Wine's own reg.exe reads what the service manager stored.
ChildResult regQuery(const std::string& key, const std::string& value = "")
{
    std::string line = "reg query \"" + key + "\"";
    if (!value.empty())
        line += " /v " + value;
    return runChild(line);
}

// Returns the rest of the value's line from its type onward, such as "REG_DWORD    0x2"; empty
// when reg.exe fails or its output lacks the value name.
std::string regValue(const std::string& key, const std::string& value)
{
    ChildResult r = regQuery(key, value);
    size_t at = r.out.find(value);
    if (r.exitCode != 0 || at == std::string::npos)
        return "";
    std::string line = r.out.substr(at, r.out.find_first_of("\r\n", at) - at);
    return line.substr(line.find_first_not_of(" ", line.find("REG_")));
}

class ServiceInstall : public testing::Test {
protected:
    void SetUp() override { removeLeftovers(); }
    void TearDown() override { removeLeftovers(); }

    static void removeLeftovers()
    {
        // Either removal may fail because nothing was left; their results are ignored.
        uninstallService(testService);
        runChild("reg delete \"" + eventSourceKey() + "\" /f");
    }

    static bool install(bool automaticStart = true)
    {
        return installService(testService, "Agente de atualização de IP do Tarvo DDNS", commandLine, nullptr,
                              nullptr, automaticStart, false, false, true);
    }
};

} // namespace

TEST_F(ServiceInstall, RegistersServiceAndEventSource)
{
    ASSERT_TRUE(install());
    EXPECT_EQ(regValue(serviceKey(), "ImagePath"), std::string("REG_SZ    ") + commandLine);
    // Start 2 is automatic start and Type 0x10 a service in its own process, as the service
    // manager numbers them.
    EXPECT_EQ(regValue(serviceKey(), "Start"), "REG_DWORD    0x2");
    EXPECT_EQ(regValue(serviceKey(), "ErrorControl"), "REG_DWORD    0x0");
    EXPECT_EQ(regValue(serviceKey(), "Type"), "REG_DWORD    0x10");
    EXPECT_EQ(regValue(serviceKey(), "ObjectName"), "REG_SZ    LocalSystem");
    EXPECT_EQ(regValue(eventSourceKey(), "EventMessageFile"), std::string("REG_EXPAND_SZ    ") + commandLine);
    EXPECT_EQ(regValue(eventSourceKey(), "TypesSupported"), "REG_DWORD    0x7");

    ServiceConfig config;
    ASSERT_TRUE(queryServiceConfig(testService, &config));
    EXPECT_STREQ(config.binaryPath, commandLine);
    EXPECT_TRUE(config.automaticStart);
    EXPECT_FALSE(config.interactive);
    EXPECT_STREQ(config.reservedA, "");
}

TEST_F(ServiceInstall, SecondInstallFails)
{
    ASSERT_TRUE(install());
    EXPECT_FALSE(install());
}

TEST_F(ServiceInstall, StartTypeChangesAlone)
{
    ASSERT_TRUE(install());
    // Only Start changes, to 3 (demand start); ImagePath and ErrorControl are checked to stay as
    // installed.
    ASSERT_TRUE(setServiceStartType(testService, false));
    EXPECT_EQ(regValue(serviceKey(), "Start"), "REG_DWORD    0x3");
    EXPECT_EQ(regValue(serviceKey(), "ImagePath"), std::string("REG_SZ    ") + commandLine);
    EXPECT_EQ(regValue(serviceKey(), "ErrorControl"), "REG_DWORD    0x0");
    ASSERT_TRUE(setServiceStartType(testService, true));
    EXPECT_EQ(regValue(serviceKey(), "Start"), "REG_DWORD    0x2");
    // A missing service makes the change fail.
    EXPECT_FALSE(setServiceStartType("TarvoDDNSNoSuchService", true));
}

TEST_F(ServiceInstall, VerifyAndUninstall)
{
    // With nothing installed, both verifying and uninstalling fail.
    EXPECT_FALSE(verifyService(testService));
    EXPECT_FALSE(uninstallService(testService));
    ASSERT_TRUE(install());
    EXPECT_TRUE(verifyService(testService));
    EXPECT_EQ(queryServiceState(testService), DWORD(SERVICE_STOPPED));
    // Installed but stopped: the stop is refused, the service is deleted all the same.
    EXPECT_TRUE(uninstallService(testService));
    EXPECT_FALSE(verifyService(testService));
    // After the deletion the service key is gone, so reg query exits with a nonzero code, and
    // queryServiceState gives 0 for a service that does not exist.
    EXPECT_NE(regQuery(serviceKey()).exitCode, 0);
    EXPECT_EQ(queryServiceState(testService), 0u);
}

TEST_F(ServiceInstall, ControlsOfAStoppedServiceFail)
{
    ASSERT_TRUE(install());
    // A stopped service refuses stop, pause and continue, and stopping a missing service fails
    // too.
    EXPECT_FALSE(stopService(testService));
    EXPECT_FALSE(pauseService(testService));
    EXPECT_FALSE(continueService(testService));
    EXPECT_FALSE(stopService("TarvoDDNSNoSuchService"));
}

TEST(ServiceEvents, ReportKeepsTheLastError)
{
    // lastReportedError must hold the error code that was current when reportEvent was called,
    // here ERROR_ACCESS_DENIED.
    SetLastError(ERROR_ACCESS_DENIED);
    reportEvent(testService, "message", true, 0);
    EXPECT_EQ(lastReportedError, DWORD(ERROR_ACCESS_DENIED));
}

TEST(OsVersion, MatchesTheSystem)
{
    // getOsVersion must report an NT system and the same major and minor numbers as GetVersionExA.
    bool isNt = false;
    DWORD major = 0, minor = 0;
    ASSERT_TRUE(getOsVersion(&isNt, &major, &minor));
    EXPECT_TRUE(isNt);
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(GetVersionExA(&version));
    EXPECT_EQ(major, version.dwMajorVersion);
    EXPECT_EQ(minor, version.dwMinorVersion);
}
