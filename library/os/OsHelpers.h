#pragma once
// Operating-system facts and file tests: the Windows version code, the
// processor architecture, formatting into rotating buffers, machine-wide
// object names, the current directory and stat-based file checks.

#include <cstdint>

// A code of VersionCode.h for the running system.
int getWindowsVersion();

// 1 for x86, 2 for x64, 0 for anything else.
int getProcessorArchitecture();

// printf into one of four static 256-byte buffers used in turn; a longer
// result is cut to 255 characters. Not for concurrent use.
const char* rotatingFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "Global\__TV_<name>__" from Windows 2000 on, else "__TV_<name>__".
// False, with an empty text, when it does not fit the buffer.
bool machineObjectName(char* out, int size, const char* name);

int changeDirectory(const char* path);
bool fileExists(const char* path);
bool isDirectory(const char* path);

// A file's size; for a directory the sum of its files one level down.
uint32_t directorySize(const char* path);
