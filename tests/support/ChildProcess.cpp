/*
 * Starts child programs for tests. runChild gives the child pipes for its stdout and stderr, drops
 * its own write ends so the reads end when the child does, and drains stderr on a second thread
 * while reading stdout, so a full pipe cannot stall the child. TestProcess keeps one process
 * handle, always ending the previous process before starting another. threadCount counts a
 * process's threads from a system-wide snapshot.
 */
#include "ChildProcess.h"

#include <windows.h>

#include <tlhelp32.h>

#include <thread>
#include <vector>

namespace {

std::string drain(HANDLE pipe)
{
    std::string text;
    char chunk[4096];
    DWORD got;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0)
        text.append(chunk, got);
    return text;
}

// The caller's environment block with extra NUL-separated lines added.
std::vector<char> environmentWith(const std::string& extra)
{
    std::vector<char> block;
    char* own = GetEnvironmentStringsA();
    // An environment block is a run of NUL-terminated strings; each one is copied together with
    // its NUL.
    for (const char* p = own; *p; p += strlen(p) + 1)
        block.insert(block.end(), p, p + strlen(p) + 1);
    FreeEnvironmentStringsA(own);
    size_t start = 0;
    while (start < extra.size()) {
        size_t end = extra.find('\n', start);
        if (end == std::string::npos)
            end = extra.size();
        block.insert(block.end(), extra.begin() + start, extra.begin() + end);
        block.push_back('\0');
        start = end + 1;
    }
    // The final NUL ends the block.
    block.push_back('\0');
    return block;
}

// A pipe whose read end stays with the test and whose write end the child
// inherits.
bool childPipe(Handle& readEnd, Handle& writeEnd)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE reading, writing;
    if (!CreatePipe(&reading, &writing, &inherit, 0))
        return false;
    readEnd.reset(reading);
    writeEnd.reset(writing);
    // Only the write end may be inherited; the read end stays with this process alone.
    SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
    return true;
}

} // namespace

ChildResult runChild(const std::string& commandLine, const std::string& environment)
{
    ChildResult result;
    Handle outRead, outWrite, errRead, errWrite;
    if (!childPipe(outRead, outWrite) || !childPipe(errRead, errWrite))
        return result;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite.get();
    startup.hStdError = errWrite.get();
    PROCESS_INFORMATION process;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    std::vector<char> block = environmentWith(environment);
    BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0,
                                  environment.empty() ? nullptr : block.data(), nullptr, &startup, &process);
    // Only the child holds the write ends now, so the reads end with it.
    outWrite.reset();
    errWrite.reset();
    if (!started)
        return result;
    Handle thread(process.hThread);
    Handle child(process.hProcess);
    // stderr is read on its own thread so that a child filling that pipe is never blocked while
    // this thread waits on stdout.
    std::thread errReader([&] { result.err = drain(errRead.get()); });
    result.out = drain(outRead.get());
    errReader.join();
    // Both pipes have closed by now; the wait makes sure the exit code is final.
    WaitForSingleObject(child.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.get(), &code);
    result.exitCode = static_cast<int>(code);
    return result;
}

std::string programFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, n);
    // Without a backslash, npos + 1 wraps to 0 and the result is empty.
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

int threadCount(DWORD processId)
{
    FileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot)
        return -1;
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    // The snapshot lists the threads of every process, so only the ones owned by processId are
    // counted.
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry))
        if (entry.th32OwnerProcessID == processId)
            ++count;
    return count;
}

bool TestProcess::start(const std::string& commandLine, const char* folder)
{
    // A process already started by this object is terminated first, so the object never holds two.
    end();
    std::string line = commandLine;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // line is a copy because CreateProcessA may write into the command line buffer.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &started))
        return false;
    CloseHandle(started.hThread);
    process.reset(started.hProcess);
    processId = started.dwProcessId;
    return true;
}

bool TestProcess::ended(DWORD milliseconds, DWORD* code)
{
    // A timeout or a failed wait reports false, and code is left unwritten.
    if (WaitForSingleObject(process.get(), milliseconds) != WAIT_OBJECT_0)
        return false;
    if (code)
        GetExitCodeProcess(process.get(), code);
    return true;
}

void TestProcess::end()
{
    if (!process)
        return;
    // The process is given exit code 1, and the wait makes sure it is gone before the handle is
    // dropped.
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    process.reset();
    processId = 0;
}
