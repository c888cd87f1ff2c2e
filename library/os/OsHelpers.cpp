/*
 * Answers questions about the running system and about files through Win32 and the C runtime. The
 * version code comes from GetVersionExA through windowsVersionCode. The architecture prefers
 * GetNativeSystemInfo, looked up by name. directorySize walks one level with the listing functions
 * of FileSearch.
 */
#include "os/OsHelpers.h"
#include "os/FileSearch.h"
#include "os/VersionCode.h"
#include "win/EntryPoint.h"

#include <windows.h>

#include <direct.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

int getWindowsVersion()
{
    OSVERSIONINFOEXA info = {};
    info.dwOSVersionInfoSize = sizeof info;
    // With the size set to that of OSVERSIONINFOEXA, the call also fills wProductType and the
    // service-pack text; 0 when it fails.
    if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info)))
        return 0;
    return windowsVersionCode(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion,
                              info.wProductType, info.szCSDVersion);
}

int getProcessorArchitecture()
{
    using NativeInfo = void(WINAPI*)(SYSTEM_INFO*);
    // GetNativeSystemInfo reports the machine's architecture even to a 32-bit process on 64-bit
    // Windows, where GetSystemInfo reports x86; looking it up by name lets systems without it fall
    // back.
    auto native = loadedEntryPoint<NativeInfo>("kernel32.dll", "GetNativeSystemInfo");
    SYSTEM_INFO info = {};
    if (native)
        native(&info);
    else
        GetSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_INTEL:
        return 1;
    case PROCESSOR_ARCHITECTURE_AMD64:
        return 2;
    default:
        return 0;
    }
}

const char* rotatingFormat(const char* format, ...)
{
    static char buffers[4][256];
    static int next = 0;
    char* out = buffers[next];
    // The index cycles 0, 1, 2, 3, so a result stays intact until four more calls; the fifth call
    // writes buffers[0] again.
    next = (next + 1) % 4;
    va_list args;
    va_start(args, format);
    // On a formatting error the buffer is emptied.
    if (vsnprintf(out, sizeof buffers[0], format, args) < 0)
        out[0] = 0;
    va_end(args);
    return out;
}

bool machineObjectName(char* out, int size, const char* name)
{
    if (!out || size < 1 || !name)
        return false;
    // Sessions and the Global namespace exist from Windows 2000 on.
    const char* form = getWindowsVersion() >= 7 ? "Global\\__TV_%s__" : "__TV_%s__";
    int length = snprintf(out, size, form, name);
    // A failed or cut-off result leaves an empty text instead of a partial name.
    if (length < 0 || length >= size) {
        out[0] = 0;
        return false;
    }
    return true;
}

int changeDirectory(const char* path)
{
    return _chdir(path);
}

bool fileExists(const char* path)
{
    struct _stat info;
    return path && _stat(path, &info) == 0;
}

bool isDirectory(const char* path)
{
    struct _stat info;
    return path && _stat(path, &info) == 0 && (info.st_mode & _S_IFDIR);
}

uint32_t directorySize(const char* path)
{
    struct _stat info;
    if (!path || _stat(path, &info) != 0)
        return 0;
    // A plain file's size is cut to 32 bits.
    if (!(info.st_mode & _S_IFDIR))
        return static_cast<uint32_t>(info.st_size);
    DirectoryHandle* listing = openDirectory(path);
    if (!listing)
        return 0;
    uint32_t total = 0;
    DirectoryEntry found;
    DirectoryEntry* entry;
    while (readDirectory(listing, &found, &entry) == 0 && entry) {
        // An entry whose path does not fit cannot be looked at by the runtime either.
        char full[MAX_PATH];
        int length = snprintf(full, sizeof full, "%s\\%s", path, entry->name);
        // Entries that are directories, "." and ".." among them, are skipped; for a file the
        // recursive call only returns its stat size.
        if (length > 0 && length < static_cast<int>(sizeof full) && !isDirectory(full))
            total += directorySize(full);
    }
    closeDirectory(listing);
    return total;
}
