// Version, architecture, rotating buffers, object names and file tests.

#include "os/OsHelpers.h"
#include "process/ProcessRunner.h"
#include "OsTree.h"
#include "ChildProcess.h"
#include "WineAppVersion.h"

#include <cstring>
#include <string>

namespace {

// This one name picks the executable that probe runs and the program that WineAppVersion sets a
// version for, so both uses must stay the same.
const char* probeName = "nimb_versionprobe.exe";

// "code name" as the probe prints it.
std::string probe()
{
    ProcessRunner runner;
    RefString output;
    // The path is quoted so that a folder name with blanks stays one program path.
    std::string command = "\"" + programFolder() + probeName + "\"";
    // runAndCollect returns the child's exit code, which is 0 when the probe finishes normally.
    EXPECT_EQ(runner.runAndCollect(command.c_str(), output), 0);
    return output.c_str();
}

} // namespace

TEST(WindowsVersion, WineDefaultIsWindows7)
{
    EXPECT_EQ(getWindowsVersion(), 12);
    EXPECT_EQ(probe(), "12 Global\\__TV_x__");
}

TEST(WindowsVersion, OlderAndNewerSystemsThroughWine)
{
    struct Case {
        const char* wine;
        const char* expected;
    } cases[] = {
        {"win95", "2 __TV_x__"},        {"win98", "4 __TV_x__"},
        {"winme", "5 __TV_x__"},        {"nt40", "6 __TV_x__"},
        {"win2k", "7 Global\\__TV_x__"}, {"winxp", "8 Global\\__TV_x__"},
        {"win2003", "9 Global\\__TV_x__"}, {"vista", "10 Global\\__TV_x__"},
        {"win2008", "11 Global\\__TV_x__"}, {"win8", "13 Global\\__TV_x__"},
        // As on Windows, a program without a compatibility manifest is told 6.2
        // from Windows 8.1 on.
        {"win81", "13 Global\\__TV_x__"}, {"win10", "13 Global\\__TV_x__"},
    };
    for (const Case& c : cases) {
        // pretend lives only for this loop pass, so each case's setting ends before the next case
        // starts.
        WineAppVersion pretend(probeName, c.wine);
        EXPECT_EQ(probe(), c.expected) << c.wine;
    }
}

TEST(ProcessorArchitecture, SixtyFourBit)
{
    EXPECT_EQ(getProcessorArchitecture(), 2);
}

TEST(RotatingFormat, FourBuffersInTurnAndCutAt255)
{
    // rotatingFormat formats into one of four buffers taken in turn. A returned pointer stays
    // valid only until four more calls have been made.
    const char* first = rotatingFormat("%d-%s", 1, "one");
    const char* second = rotatingFormat("two");
    const char* third = rotatingFormat("three");
    const char* fourth = rotatingFormat("four");
    EXPECT_STREQ(first, "1-one");
    EXPECT_STREQ(second, "two");
    EXPECT_NE(first, second);
    EXPECT_NE(third, fourth);
    const char* fifth = rotatingFormat("%s", std::string(1000, 'L').c_str());
    // The fifth call reuses the first buffer, so "1-one" is overwritten.
    EXPECT_EQ(fifth, first);
    // A 1000-character result is cut to 255 characters plus the terminator.
    EXPECT_EQ(strlen(fifth), 255u);
    EXPECT_STREQ(second, "two"); // the others are untouched
}

TEST(MachineObjectName, FitsOrFails)
{
    char out[32];
    // The name is 7 characters for Global\\, 5 for __TV_, 5 for agent and 2 for the closing __,
    // which makes 19.
    ASSERT_TRUE(machineObjectName(out, sizeof out, "agent"));
    EXPECT_STREQ(out, "Global\\__TV_agent__");
    char exact[20]; // 19 characters and the terminator
    EXPECT_TRUE(machineObjectName(exact, sizeof exact, "agent"));
    char guarded[24];
    memset(guarded, 'G', sizeof guarded);
    // One byte too few fails. The buffer is still emptied at index 0, and nothing is written at or
    // past the given size of 19.
    EXPECT_FALSE(machineObjectName(guarded, 19, "agent"));
    EXPECT_EQ(guarded[0], '\0');
    EXPECT_EQ(guarded[19], 'G');
    // A size of zero or a null text fails without any result.
    EXPECT_FALSE(machineObjectName(out, 0, "agent"));
    EXPECT_FALSE(machineObjectName(out, sizeof out, nullptr));
}

using FileTests = OsTree;

TEST_F(FileTests, ExistsDirectoryAndChange)
{
    EXPECT_TRUE(fileExists(path("ten.txt").c_str()));
    EXPECT_FALSE(isDirectory(path("ten.txt").c_str()));
    EXPECT_TRUE(isDirectory(path("sub").c_str()));
    EXPECT_FALSE(fileExists(path("missing").c_str()));
    EXPECT_FALSE(isDirectory(path("missing").c_str()));
    EXPECT_FALSE(fileExists(nullptr));

    // changeDirectory returns 0 on success and nonzero on failure. After it succeeds, relative
    // names resolve inside root.
    EXPECT_EQ(changeDirectory(root.c_str()), 0);
    EXPECT_TRUE(fileExists("ten.txt"));
    EXPECT_NE(changeDirectory(path("missing").c_str()), 0);
}

TEST_F(FileTests, DirectorySizeOneLevelDown)
{
    // 30 is 10 plus 20 for the two files directly in root. The 5 bytes of sub\\inner.txt are not
    // counted.
    EXPECT_EQ(directorySize(root.c_str()), 30u);
    // A file path gives the size of that file.
    EXPECT_EQ(directorySize(path("twenty.log").c_str()), 20u);
    EXPECT_EQ(directorySize(path("sub").c_str()), 5u);
    // A missing path and a null path both give 0.
    EXPECT_EQ(directorySize(path("missing").c_str()), 0u);
    EXPECT_EQ(directorySize(nullptr), 0u);
}
