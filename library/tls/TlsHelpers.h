#pragma once
// Small helpers of the TLS code: running a command for its output, wide
// texts to 8-bit ones, and the MD5 text of bytes.

#include "strings/RefString.h"

#include <cstddef>

// Runs the command line and collects its standard output into output; false
// when it cannot be started.
bool runCommand(const char* commandLine, RefString& output);

// The wide text in the code page (0: UTF-8): the bytes converted with their
// terminating zero, or -1 (out left alone) when nothing can be converted.
int wideToNarrow(RefString& out, const wchar_t* wide, unsigned codePage);

// The MD5 digest of the bytes as 32 upper-case hex digits and a NUL; out
// holds at least 33 bytes.
bool md5Hex(const void* data, size_t length, char* out);
