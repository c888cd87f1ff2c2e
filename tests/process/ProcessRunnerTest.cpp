// ProcessRunner with real children: cmd.exe and the small test child that
// sits beside this program.

#include "process/ProcessRunner.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// The command line of the test child with the given arguments.
std::string child(const std::string& arguments)
{
    // The child sits in programFolder. Its path is quoted, and the arguments follow after one
    // blank.
    return "\"" + programFolder() + "nimb_testchild.exe\" " + arguments;
}

// Builds the same bytes as the child's fill command, 'a' to 'z' repeating, so the two can be
// compared.
std::string pattern(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

// A second handle on the runner's child, to watch it after the runner let go.
HANDLE watch(const ProcessRunner& runner)
{
    HANDLE copy = nullptr;
    // The copy gets the same rights as the runner's handle. If duplication fails, copy stays null.
    DuplicateHandle(GetCurrentProcess(), runner.process.get(), GetCurrentProcess(), &copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return copy;
}

// The exit code of a watched child once it has ended (-1 if it does not end).
int endedWith(HANDLE watched)
{
    DWORD code = 0;
    // The wait is at most 10 seconds, and the handle is closed either way, so each watched handle
    // may be passed here only once.
    bool ended = WaitForSingleObject(watched, 10000) == WAIT_OBJECT_0;
    GetExitCodeProcess(watched, &code);
    CloseHandle(watched);
    return ended ? static_cast<int>(code) : -1;
}

// The timer callback sets this flag, and runner.wait reads it through a pointer. It is volatile to
// match the volatile LONG that wait takes.
volatile LONG timerCancel = 0;

// A timer with no window is delivered through the thread's message queue. So this runs only while
// the waiting thread dispatches messages.
void CALLBACK cancelFromTimer(HWND, UINT, UINT_PTR, DWORD)
{
    timerCancel = 1;
}

} // namespace

TEST(ProcessRunner, CollectsTheOutputOfCmdEcho)
{
    ProcessRunner runner;
    RefString output("old text");
    EXPECT_EQ(runner.runAndCollect("cmd /c echo hello there", output), 0);
    // The old text is replaced, not appended to.
    EXPECT_STREQ(output.c_str(), "hello there\r\n");
    // After the run, creationFlags reads DETACHED_PROCESS and the process and pipe handles are
    // back at INVALID_HANDLE_VALUE.
    EXPECT_EQ(runner.creationFlags, static_cast<uint32_t>(DETACHED_PROCESS));
    EXPECT_EQ(runner.process.get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(runner.parentStdout.get(), INVALID_HANDLE_VALUE);
}

TEST(ProcessRunner, CollectsMoreThanOnePipeBufferWhole)
{
    ProcessRunner runner;
    RefString output;
    // 100000 bytes is more than one pipe buffer holds, so the runner must keep reading while the
    // child writes, or the child would block on a full pipe.
    EXPECT_EQ(runner.runAndCollect(child("fill 100000").c_str(), output), 0);
    ASSERT_EQ(output.length(), 100000);
    EXPECT_TRUE(output == pattern(100000).c_str());
}

TEST(ProcessRunner, SilentCommandGivesEmptyOutputAndItsExitCode)
{
    ProcessRunner runner;
    RefString output("x");
    // The child's exit code 7 is returned, and the output given as "x" comes back empty.
    EXPECT_EQ(runner.runAndCollect(child("exit 7").c_str(), output), 7);
    EXPECT_TRUE(output.isEmpty());
}

TEST(ProcessRunner, EchoesStandardInput)
{
    ProcessRunner runner;
    ASSERT_TRUE(runner.openStdinPipe());
    runner.openStdoutPipe();
    DWORD info = 0;
    ASSERT_TRUE(GetHandleInformation(runner.parentStdin.get(), &info));
    EXPECT_EQ(info & HANDLE_FLAG_INHERIT, 0u); // else the child never sees its input end
    ASSERT_TRUE(runner.start(child("echo").c_str()));
    // start closes the child's pipe ends in this process, so the reader sees end of file once the
    // child ends.
    EXPECT_EQ(runner.childStdin.get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(runner.childStdout.get(), INVALID_HANDLE_VALUE);

    std::string sent = pattern(30000) + "\r\nend\n";
    // A second thread does the writing, because 30000 bytes can fill the stdin pipe while the
    // child waits on a full stdout pipe. With one thread, the write and the read would each wait
    // on the other.
    std::thread writer([&] {
        DWORD written = 0;
        WriteFile(runner.parentStdin.get(), sent.data(), static_cast<DWORD>(sent.size()), &written, nullptr);
        // Closing the write end is what lets the child's fread see the end of its input.
        runner.parentStdin.reset();
    });
    std::string received;
    char chunk[512];
    DWORD got = 0;
    // ReadFile fails or returns 0 bytes once every write end of the stdout pipe is closed.
    while (ReadFile(runner.parentStdout.get(), chunk, sizeof chunk, &got, nullptr) && got)
        received.append(chunk, got);
    writer.join();
    EXPECT_EQ(runner.wait(nullptr), 0);
    // The child's binary mode keeps the mixed "\r\n" and "\n" line ends byte for byte.
    EXPECT_EQ(received, sent);
}

TEST(ProcessRunner, MissingCommandGivesTheSystemText)
{
    ProcessRunner runner;
    EXPECT_FALSE(runner.start("nimb_no_such_program_here.exe"));
    EXPECT_FALSE(runner.errorText.isEmpty());
    EXPECT_EQ(runner.errorText.findChar("\r\n"), 0);
    RefString output("kept?");
    // runAndCollect returns notStarted when start fails.
    EXPECT_EQ(runner.runAndCollect("nimb_no_such_program_here.exe", output), ProcessRunner::notStarted);
}

TEST(ProcessRunner, WaitWithoutChildOrWithTheFlagSet)
{
    ProcessRunner runner;
    // With no child started, wait returns noProcess.
    EXPECT_EQ(runner.wait(nullptr), ProcessRunner::noProcess);
    ASSERT_TRUE(runner.start(child("hang").c_str()));
    volatile LONG flag = 1;
    // A flag that is already set makes wait return 0 without ending the child, and the process
    // handle stays open.
    EXPECT_EQ(runner.wait(&flag), 0);
    EXPECT_NE(runner.process.get(), INVALID_HANDLE_VALUE);
}

TEST(ProcessRunner, KillEndsAHangingChild)
{
    ProcessRunner runner;
    runner.openStdoutPipe();
    ASSERT_TRUE(runner.start(child("hang").c_str()));
    HANDLE watched = watch(runner);
    // kill ends the child with the given code and closes both the process handle and the pipe.
    runner.kill(5);
    EXPECT_EQ(runner.process.get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(runner.parentStdout.get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(endedWith(watched), 5);
    runner.kill(6); // nothing left to end
}

TEST(ProcessRunner, DestructionEndsTheChildWith130)
{
    HANDLE watched;
    {
        ProcessRunner runner;
        ASSERT_TRUE(runner.start(child("hang").c_str()));
        watched = watch(runner);
    }
    // The runner's destructor ends a child that is still running, with exit code 130.
    EXPECT_EQ(endedWith(watched), 130);
}

TEST(ProcessRunner, KillDuringAWaitLetsTheWaitCleanUp)
{
    ProcessRunner runner;
    ASSERT_TRUE(runner.start(child("hang").c_str()));
    std::thread killer([&] {
        // The loop polls until wait has set waiting, so the kill arrives during the wait and not
        // before it.
        while (!runner.waiting)
            Sleep(10);
        runner.kill(9);
    });
    // wait returns the code that kill gave the child and closes the process handle itself.
    EXPECT_EQ(runner.wait(nullptr), 9);
    killer.join();
    EXPECT_EQ(runner.process.get(), INVALID_HANDLE_VALUE);
}

TEST(ProcessRunner, PumpedTimerCancelsTheWait)
{
    ProcessRunner runner;
    ASSERT_TRUE(runner.start(child("hang").c_str()));
    timerCancel = 0;
    UINT_PTR timer = SetTimer(nullptr, 0, 100, cancelFromTimer);
    // The cancelled wait returns at once, and the child is left running with its handle still
    // held.
    EXPECT_EQ(runner.wait(&timerCancel), ProcessRunner::cancelled);
    KillTimer(nullptr, timer);
    HANDLE watched = watch(runner);
    EXPECT_EQ(WaitForSingleObject(watched, 0), static_cast<DWORD>(WAIT_TIMEOUT)); // still running
    runner.kill(1);
    EXPECT_EQ(endedWith(watched), 1);
}

TEST(ProcessRunner, NewConsoleFlagsNeverPassTheShowBit)
{
    ProcessRunner runner;
    // showWindow is the runner's own bit, mixed into the creation flags.
    runner.creationFlags = CREATE_NEW_CONSOLE | ProcessRunner::showWindow;
    ASSERT_TRUE(runner.start("cmd /c exit 3"));
    // start removes the showWindow bit from creationFlags.
    EXPECT_EQ(runner.creationFlags, static_cast<uint32_t>(CREATE_NEW_CONSOLE));
    EXPECT_EQ(runner.wait(nullptr), 3);
}
