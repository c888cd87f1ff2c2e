#include "process/ProcessRunner.h"

#include <cstring>
#include <string>

namespace {

const DWORD pipeBufferSize = 4096;
const int readChunk = 255;

// The system's text for an error, cut at its first CR; empty when it has none.
RefString systemMessage(DWORD error)
{
    char text[255];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                  text, sizeof text, nullptr);
    if (length == 0 || length >= sizeof text)
        return RefString();
    text[length] = 0;
    text[strcspn(text, "\r\n")] = 0;
    return RefString(text);
}

} // namespace

ProcessRunner::ProcessRunner() = default;

// The owners close the pipes of a start that failed, or never came.
ProcessRunner::~ProcessRunner()
{
    kill(130);
}

bool ProcessRunner::createPipe(FileHandle& readEnd, FileHandle& writeEnd)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE reading, writing;
    if (!CreatePipe(&reading, &writing, &inherit, pipeBufferSize))
        return false;
    readEnd.reset(reading);
    writeEnd.reset(writing);
    return true;
}

// The parent's end stays out of the child: a child that held the write end
// of its own input would never see that input end.
bool ProcessRunner::openStdinPipe()
{
    if (!createPipe(childStdin, parentStdin))
        return false;
    SetHandleInformation(parentStdin.get(), HANDLE_FLAG_INHERIT, 0);
    return true;
}

void ProcessRunner::openStdoutPipe()
{
    if (createPipe(parentStdout, childStdout))
        SetHandleInformation(parentStdout.get(), HANDLE_FLAG_INHERIT, 0);
}

bool ProcessRunner::start(const char* commandLine)
{
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!(creationFlags & CREATE_NEW_CONSOLE)) {
        creationFlags = DETACHED_PROCESS;
    } else {
        startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEOFFFEEDBACK;
        startup.wShowWindow = (creationFlags & showWindow) ? SW_SHOWNORMAL : SW_HIDE;
        creationFlags &= ~showWindow;
    }
    bool piped = parentStdin || parentStdout;
    if (piped) {
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdInput = childStdin.get();
        startup.hStdOutput = childStdout.get();
        startup.hStdError = INVALID_HANDLE_VALUE;
    }
    // CreateProcessA may write into the command line, so it gets a copy.
    std::string command(commandLine ? commandLine : "");
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, piped, creationFlags,
                        environment, directory, &startup, &info)) {
        errorText = systemMessage(GetLastError());
        return false;
    }
    Handle thread(info.hThread);  // not needed: closed on return
    process.reset(info.hProcess);
    childStdin.reset();
    childStdout.reset();
    return true;
}

// The child has ended or is no longer ours: its handle and our pipe ends go.
void ProcessRunner::closeProcess()
{
    process.reset();
    parentStdin.reset();
    parentStdout.reset();
}

void ProcessRunner::kill(UINT exitCode)
{
    if (!process)
        return;
    TerminateProcess(process.get(), exitCode);
    // A wait in progress sees the end and cleans up itself.
    if (!waiting)
        closeProcess();
}

int ProcessRunner::wait(volatile LONG* cancelFlag)
{
    if (!process)
        return noProcess;
    waiting = true;
    int result = 0;
    bool done = cancelFlag && *cancelFlag;
    while (!done) {
        HANDLE child = process.get();
        DWORD woke = MsgWaitForMultipleObjects(1, &child, FALSE, INFINITE, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(child, &code);
            result = static_cast<int>(code);
            closeProcess();
            done = true;
        } else if (woke == WAIT_OBJECT_0 + 1) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
            if (cancelFlag && *cancelFlag) {
                result = cancelled;
                done = true;
            }
        } else if (woke == WAIT_FAILED) {
            result = noProcess;
            done = true;
        }
    }
    waiting = false;
    return result;
}

int ProcessRunner::runAndCollect(const char* commandLine, RefString& output)
{
    output.reserve(4096, 20);
    openStdoutPipe();
    output.clear();
    if (!start(commandLine))
        return notStarted;
    char chunk[readChunk + 1];
    DWORD got = 0;
    while (parentStdout && ReadFile(parentStdout.get(), chunk, readChunk, &got, nullptr)) {
        chunk[got] = 0;
        if (got > 0)
            output.append(chunk, static_cast<int>(got));
    }
    volatile LONG never = 0;
    int result = wait(&never);
    kill(130);
    return result;
}
