#pragma once
// One child process from a command line, optionally with pipes for its
// standard input and output, waited for while the calling thread's window
// messages keep flowing.

#include <windows.h>

#include <cstdint>

#include "strings/RefString.h"
#include "win/Handles.h"

class ProcessRunner {
public:
    // Creation-flag bit of our own: show the new console's window.
    static constexpr uint32_t showWindow = 0x80000000;
    // Results of wait and runAndCollect besides the child's exit code.
    static constexpr int noProcess = -16;
    static constexpr int cancelled = 999999;
    static constexpr int notStarted = -15;

    ProcessRunner();
    ~ProcessRunner();
    ProcessRunner(const ProcessRunner&) = delete;
    ProcessRunner& operator=(const ProcessRunner&) = delete;

    bool createPipe(FileHandle& readEnd, FileHandle& writeEnd);
    bool openStdinPipe();
    void openStdoutPipe();
    bool start(const char* commandLine);
    void kill(UINT exitCode);
    int wait(volatile LONG* cancelFlag);
    int runAndCollect(const char* commandLine, RefString& output);

    // Every handle is INVALID_HANDLE_VALUE while there is none.
    FileHandle process;
    bool waiting = false;
    FileHandle childStdin;
    FileHandle childStdout;
    uint32_t creationFlags = 0;
    RefString errorText;
    void* environment = nullptr;
    const char* directory = nullptr;
    FileHandle parentStdin;
    FileHandle parentStdout;

private:
    void closeProcess();
};
