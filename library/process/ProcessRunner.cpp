#include "process/ProcessRunner.h"

#include <cstring>
#include <string>

namespace {

const DWORD pipeBufferSize = 4096;
const int readChunk = 255;

void closeHandle(HANDLE& h)
{
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
}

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

ProcessRunner::~ProcessRunner()
{
    kill(130);
    // Pipes made for a start that failed, or never made, must not leak.
    closeHandle(childStdin);
    closeHandle(childStdout);
    closeHandle(parentStdin);
    closeHandle(parentStdout);
}

bool ProcessRunner::createPipe(HANDLE* readEnd, HANDLE* writeEnd)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreatePipe(readEnd, writeEnd, &inherit, pipeBufferSize) != 0;
}

// The parent's end stays out of the child: a child that held the write end
// of its own input would never see that input end.
bool ProcessRunner::openStdinPipe()
{
    if (!createPipe(&childStdin, &parentStdin))
        return false;
    SetHandleInformation(parentStdin, HANDLE_FLAG_INHERIT, 0);
    return true;
}

void ProcessRunner::openStdoutPipe()
{
    if (createPipe(&parentStdout, &childStdout))
        SetHandleInformation(parentStdout, HANDLE_FLAG_INHERIT, 0);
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
    bool piped = parentStdin != INVALID_HANDLE_VALUE || parentStdout != INVALID_HANDLE_VALUE;
    if (piped) {
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdInput = childStdin;
        startup.hStdOutput = childStdout;
        startup.hStdError = INVALID_HANDLE_VALUE;
    }
    // CreateProcessA may write into the command line, so it gets a copy.
    std::string command(commandLine ? commandLine : "");
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, piped, creationFlags,
                        environment, directory, &startup, &info)) {
        errorText = systemMessage(GetLastError());
        return false;
    }
    closeHandle(childStdin);
    closeHandle(childStdout);
    CloseHandle(info.hThread);
    process = info.hProcess;
    return true;
}

// The child has ended or is no longer ours: its handle and our pipe ends go.
void ProcessRunner::closeProcess()
{
    closeHandle(process);
    closeHandle(parentStdin);
    closeHandle(parentStdout);
}

void ProcessRunner::kill(UINT exitCode)
{
    if (process == INVALID_HANDLE_VALUE)
        return;
    TerminateProcess(process, exitCode);
    // A wait in progress sees the end and cleans up itself.
    if (!waiting)
        closeProcess();
}

int ProcessRunner::wait(volatile LONG* cancelFlag)
{
    if (process == INVALID_HANDLE_VALUE)
        return noProcess;
    waiting = true;
    int result = 0;
    bool done = cancelFlag && *cancelFlag;
    while (!done) {
        DWORD woke = MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process, &code);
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
    while (parentStdout != INVALID_HANDLE_VALUE &&
           ReadFile(parentStdout, chunk, readChunk, &got, nullptr)) {
        chunk[got] = 0;
        if (got > 0)
            output.append(chunk, static_cast<int>(got));
    }
    volatile LONG never = 0;
    int result = wait(&never);
    kill(130);
    return result;
}
