#pragma once
// Runs a program for a test and collects what it writes.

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
