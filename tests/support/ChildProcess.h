#pragma once
// Runs a program for a test and collects what it writes.

#include "win/Handles.h"

#include <string>

struct ChildResult {
    int exitCode = -1;   // -1 when the program could not be started
    std::string out;     // standard output
    std::string err;     // standard error
};

// Runs the command line to its end. `environment` lines ("NAME=value") are
// added to the test's own environment for the child (Wine reads WINEDEBUG
// from it, so a test can see a channel's traces on the child's stderr).
ChildResult runChild(const std::string& commandLine, const std::string& environment = "");

// The folder of the running test program, with a trailing backslash.
std::string programFolder();

// Threads of a process, this one by default; -1 when they cannot be listed.
int threadCount(DWORD processId = GetCurrentProcessId());

// A program that a test starts and leaves running; it is ended (terminated)
// at the latest when the object goes.
class TestProcess {
public:
    ~TestProcess() { end(); }
    // Starts the command line in the folder (the test's own when null).
    bool start(const std::string& commandLine, const char* folder = nullptr);
    // True when the process ended within the time, with its exit code.
    bool ended(DWORD milliseconds, DWORD* code = nullptr);
    // Terminates a process that still runs and waits until it is gone.
    void end();
    bool running() const { return process.valid(); }
    DWORD id() const { return processId; }

private:
    Handle process;
    DWORD processId = 0;
};
