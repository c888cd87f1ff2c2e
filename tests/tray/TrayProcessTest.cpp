// nimbpanel.exe as whole processes on the private display: one instance at
// a time, "/show" and "/close" in any case, and the program's own folder as
// the current directory, where it finds "wizard.exe".

#include "AgentTestWorld.h"
#include "ChildProcess.h"
#include "ScriptedAgent.h"
#include "SvcConnector.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>

namespace {

const char windowClass[] = "TDdnsAdminForm";
const char title[] = "Tarvo - Cliente de DDNS";
const int criarButton = 1006;  // IDC_MAIN_CRIAR

BOOL CALLBACK countForm(HWND window, LPARAM count)
{
    char name[64] = "";
    GetClassNameA(window, name, sizeof name);
    if (lstrcmpA(name, windowClass) == 0)
        ++*reinterpret_cast<int*>(count);
    return TRUE;
}

int formCount()
{
    int count = 0;
    EnumWindows(countForm, reinterpret_cast<LPARAM>(&count));
    return count;
}

HWND runningForm()
{
    return FindWindowA(windowClass, title);
}

// nimbpanel.exe with its arguments, from the test's folder unless another
// program and current directory are given.
class Panel : public TestProcess {
public:
    bool start(const std::string& arguments, const std::string& program = programFolder() + "nimbpanel.exe",
               const char* folder = nullptr)
    {
        return TestProcess::start("\"" + program + "\" " + arguments, folder);
    }
};

class TrayProcess : public testing::Test {
protected:
    void TearDown() override
    {
        first.end();
        second.end();
        eventually([] { return formCount() == 0; });
    }
    Panel first;
    Panel second;
};

TEST_F(TrayProcess, SecondInstanceClosesTheFirst)
{
    ASSERT_TRUE(first.start(""));
    ASSERT_TRUE(eventually([] { return runningForm() != nullptr; }));
    EXPECT_FALSE(IsWindowVisible(runningForm())) << "only the tray icon at start";
    ASSERT_TRUE(second.start("/show"));
    DWORD code = 1;
    EXPECT_TRUE(first.ended(10000, &code));
    EXPECT_EQ(code, 0u);
    ASSERT_TRUE(eventually([] { return runningForm() && IsWindowVisible(runningForm()); }));
    EXPECT_EQ(formCount(), 1);
    EXPECT_FALSE(second.ended(500));
}

TEST_F(TrayProcess, CloseWithoutAnEarlierInstanceEndsAtOnce)
{
    ASSERT_TRUE(first.start("/close"));
    DWORD code = 1;
    EXPECT_TRUE(first.ended(10000, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(formCount(), 0);
}

// "/close" still loads the list, once, before it ends: the program may take
// its start and the request's waits, for the greeting and for the reply.
TEST_F(TrayProcess, CloseLoadsTheListOnce)
{
    const char listing[] = "+OK Listing configured domains\r\n.\r\n";
    ScriptedAgent peer("+OK DDNS Agent Ready\r\n", {listing, listing});
    ASSERT_TRUE(first.start("/close"));
    EXPECT_TRUE(first.ended(10000 + 2 * ServiceConnector::defaultReplyTimeoutMs));
    EXPECT_EQ(peer.requests(), "LIST_DOMAINS\r\n");
    clearAgentKey();
}

TEST_F(TrayProcess, CloseEndsARunningTray)
{
    ASSERT_TRUE(first.start(""));
    ASSERT_TRUE(eventually([] { return runningForm() != nullptr; }));
    ASSERT_TRUE(second.start("/CLOSE"));
    EXPECT_TRUE(first.ended(10000));
    EXPECT_TRUE(second.ended(10000));
    EXPECT_EQ(formCount(), 0);
}

TEST_F(TrayProcess, ShowInCapitalsAndASecondArgumentIgnored)
{
    ASSERT_TRUE(first.start("/SHOW /close"));
    ASSERT_TRUE(eventually([] { return runningForm() && IsWindowVisible(runningForm()); }));
    EXPECT_FALSE(first.ended(500));
}

// Started from another folder, the tray makes its own folder current: the
// "wizard.exe" beside it runs with "/fromtray" from there.
TEST_F(TrayProcess, StartsTheWizardFromItsOwnFolder)
{
    char temp[MAX_PATH] = "";
    GetTempPathA(sizeof temp, temp);
    std::string folder = std::string(temp) + "nimbpanel-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    ASSERT_TRUE(CopyFileA((programFolder() + "nimbpanel.exe").c_str(), (folder + "\\nimbpanel.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA((programFolder() + "test_wizard.exe").c_str(), (folder + "\\wizard.exe").c_str(), FALSE));
    std::string record = folder + "\\wizard.txt";
    SetEnvironmentVariableA("NIMB_WIZARD_RECORD", record.c_str());

    ASSERT_TRUE(first.start("/show", folder + "\\nimbpanel.exe", "C:\\windows"));
    ASSERT_TRUE(eventually([] { return runningForm() && IsWindowVisible(runningForm()); }));
    PostMessageA(GetDlgItem(runningForm(), criarButton), BM_CLICK, 0, 0);
    ASSERT_TRUE(eventually([&] { return GetFileAttributesA(record.c_str()) != INVALID_FILE_ATTRIBUTES; }));
    Sleep(200);
    std::ifstream in(record);
    std::string commandLine, current;
    std::getline(in, commandLine);
    std::getline(in, current);
    EXPECT_EQ(commandLine, "wizard.exe /fromtray");
    EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, current.c_str(), -1, folder.c_str(), -1),
              CSTR_EQUAL)
        << current << " is not " << folder;
}

} // namespace
