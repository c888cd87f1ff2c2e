#pragma once
// Directory listing and the process-wide file search with wildcards.

#include "win/Handles.h"

#include <windows.h>

struct DirectoryHandle {
    WIN32_FIND_DATAA found; // the entry found last
    FindHandle search;
    bool firstPending;      // true until the entry found by opening is read
};

struct DirectoryEntry {
    static constexpr int file = 8;
    static constexpr int directory = 4;
    static constexpr int other = 0;

    char name[260];
    int type;
};

// Lists path\*; null when the path is too long or cannot be listed.
DirectoryHandle* openDirectory(const char* path);
// Always 0; *result is the filled entry, or null at the end of the listing.
int readDirectory(DirectoryHandle* handle, DirectoryEntry* entry, DirectoryEntry** result);
DirectoryEntry* readDirectoryStatic(DirectoryHandle* handle);
void closeDirectory(DirectoryHandle* handle);

// One search at a time for the whole process. globNext writes the matching
// entry's path and name (each cut to fit its buffer; either may be null) and
// gives false at the end, where the search closes itself.
bool globOpen(const char* pattern);
bool globNext(char* path, int pathSize, char* name, int nameSize);
