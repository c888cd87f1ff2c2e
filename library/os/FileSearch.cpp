/*
 * Wraps FindFirstFileA and FindNextFileA in a directory handle, and builds a single process-wide
 * wildcard search on top of it. The first entry, found when the handle opens, is handed out by the
 * first read. globOpen splits the pattern into directory and name parts, opens a listing of the
 * directory and stores a path prefix and the name pattern in the static search. globNext reads
 * entries, skips "." and "..", matches names with wildcardMatch and closes the search when the
 * listing ends. Opening a search first closes any earlier one.
 */
#include "os/FileSearch.h"
#include "os/TextScan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The one file search of the process; all null when none is open.
struct Search {
    DirectoryHandle* listing = nullptr;
    char* pattern = nullptr; // file-name part
    char* prefix = nullptr;  // directory part ending in '\' or ':'
} search;

// Size of the directory buffer in splitPattern and globOpen, terminator included.
const size_t maxDirectoryPart = 128;

void closeSearch()
{
    if (search.listing)
        closeDirectory(search.listing);
    free(search.pattern);
    free(search.prefix);
    // Nulling the fields lets a later closeSearch or globNext see that no search is open.
    search = Search();
}

int entryType(DWORD attributes)
{
    // Checked first, so an entry with both the archive and the directory bit gets the file type.
    if (attributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL))
        return DirectoryEntry::file;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return DirectoryEntry::directory;
    return DirectoryEntry::other;
}

// Copies text into out, cut to fit; nothing when out is null.
void copyCut(char* out, int size, const char* text)
{
    if (out && size > 0)
        snprintf(out, size, "%s", text);
}

// Splits a search pattern into its directory part (into dir, of 128 bytes)
// and its file-name part; false when the pattern has no usable form.
bool splitPattern(const char* pattern, char* dir, const char** name)
{
    const char* slash = strrchr(pattern, '\\');
    const char* colon = strchr(pattern, ':');
    size_t length;
    if (slash) {
        length = static_cast<size_t>(slash - pattern);
        // Example: "C:\*.txt" has its slash at 2 with a colon before it, so length 3, dir "C:\"
        // and name "*.txt"; "dir\sub\a*" gives "dir\sub" and "a*".
        if (length == 2 && pattern[1] == ':')
            ++length; // "C:\" keeps its backslash
        *name = slash + 1;
    } else if (colon) {
        // "C:*.txt" gives dir "C:" and name "*.txt"; a colon anywhere but second, as in "ab:c",
        // fails.
        if (colon != pattern + 1)
            return false;
        length = 2;
        *name = colon + 1;
    } else {
        *name = pattern;
        pattern = ".";
        length = 1;
    }
    // A length of 128 or more would leave no room for the terminator in the 128-byte dir.
    if (length >= maxDirectoryPart)
        return false;
    memcpy(dir, pattern, length);
    dir[length] = 0;
    return true;
}

} // namespace

DirectoryHandle* openDirectory(const char* path)
{
    char all[MAX_PATH];
    if (!path)
        return nullptr;
    // "C:" lists the drive's current directory, "C:\" its root.
    size_t end = strlen(path);
    // "C:" becomes "C:*" and "C:\" becomes "C:\*", while "dir" becomes "dir\*".
    bool bare = end > 0 && (path[end - 1] == ':' || path[end - 1] == '\\');
    int length = snprintf(all, sizeof all, bare ? "%s*" : "%s\\*", path);
    if (length < 0 || length >= static_cast<int>(sizeof all))
        return nullptr;
    // The unique_ptr frees the handle on each early return; release passes ownership to the
    // caller, who ends it with closeDirectory.
    std::unique_ptr<DirectoryHandle> handle(new (std::nothrow) DirectoryHandle());
    if (!handle)
        return nullptr;
    handle->search.reset(FindFirstFileA(all, &handle->found));
    if (!handle->search)
        return nullptr;
    // FindFirstFileA has already filled found with the first entry, so the next readDirectory
    // hands it out instead of advancing.
    handle->firstPending = true;
    return handle.release();
}

int readDirectory(DirectoryHandle* handle, DirectoryEntry* entry, DirectoryEntry** result)
{
    *result = nullptr;
    if (!handle || !entry)
        return 0;
    if (handle->firstPending)
        handle->firstPending = false;
    else if (!FindNextFileA(handle->search.get(), &handle->found))
        return 0;
    copyCut(entry->name, sizeof entry->name, handle->found.cFileName);
    entry->type = entryType(handle->found.dwFileAttributes);
    *result = entry;
    return 0;
}

DirectoryEntry* readDirectoryStatic(DirectoryHandle* handle)
{
    // Shared by every call, so each call overwrites the entry returned before.
    static DirectoryEntry entry;
    DirectoryEntry* result;
    readDirectory(handle, &entry, &result);
    return result;
}

// The handle's owner ends the search.
void closeDirectory(DirectoryHandle* handle)
{
    delete handle;
}

bool globOpen(const char* pattern)
{
    closeSearch();
    char dir[maxDirectoryPart];
    const char* name;
    if (!pattern || !splitPattern(pattern, dir, &name))
        return false;
    DirectoryHandle* listing = openDirectory(dir);
    if (!listing)
        return false;
    size_t length = strlen(dir);
    bool ended = length > 0 && (dir[length - 1] == '\\' || dir[length - 1] == ':');
    search.listing = listing;
    search.prefix = static_cast<char*>(malloc(length + 2));
    // An empty name or "." lists everything: "C:\" and "dir\." both search with "*".
    search.pattern = strdup(!*name || strcmp(name, ".") == 0 ? "*" : name);
    if (!search.prefix || !search.pattern) {
        closeSearch();
        return false;
    }
    // A backslash is added unless the directory already ends in one or a colon; length + 2 fits it
    // and the terminator, so "." gives the prefix ".\".
    snprintf(search.prefix, length + 2, ended ? "%s" : "%s\\", dir);
    return true;
}

bool globNext(char* path, int pathSize, char* name, int nameSize)
{
    if (!search.listing)
        return false;
    DirectoryEntry entry;
    DirectoryEntry* found;
    while (readDirectory(search.listing, &entry, &found) == 0 && found) {
        if (strcmp(entry.name, ".") == 0 || strcmp(entry.name, "..") == 0)
            continue;
        if (!wildcardMatch(entry.name, search.pattern, false))
            continue;
        if (path && pathSize > 0)
            snprintf(path, pathSize, "%s%s", search.prefix, entry.name);
        copyCut(name, nameSize, entry.name);
        return true;
    }
    // After the last entry the search is closed, so further globNext calls give false until
    // globOpen runs again.
    closeSearch();
    return false;
}
