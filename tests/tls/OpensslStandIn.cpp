// "openssl.exe" for the root certificate generator's tests under Wine. Wine
// starts the host's openssl only by its Unix path, hands it Windows paths
// as they are, does not connect its output to Windows pipes and gives no
// handle that waits for it. This stand-in says on its standard output how it
// was called, then has a shell run the host's openssl with the paths made
// Unix paths and write the exit code to a file, which it waits for.
// NIMB_STAND_IN=empty-key empties the key file afterwards.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using UnixName = char*(CDECL*)(const wchar_t*);

std::string unixPath(const char* windowsPath)
{
    auto convert = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_unix_file_name")));
    wchar_t wide[MAX_PATH];
    if (!convert || !MultiByteToWideChar(CP_ACP, 0, windowsPath, -1, wide, MAX_PATH))
        return windowsPath;
    char* name = convert(wide);
    std::string path = name ? name : windowsPath;
    HeapFree(GetProcessHeap(), 0, name);
    return path;
}

bool start(std::string commandLine)
{
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// The exit code that the shell wrote, or -1 after a minute without one.
int exitCode(const std::string& statusFile)
{
    for (int i = 0; i < 1200; ++i, Sleep(50)) {
        FILE* status = fopen(statusFile.c_str(), "r");
        int code = -1;
        bool read = status && fscanf(status, "%d", &code) == 1;
        if (status)
            fclose(status);
        if (read) {
            DeleteFileA(statusFile.c_str());
            return code;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    printf("stand-in called as: %s\n", GetCommandLineA());
    std::string script = "exec 2>/dev/null; /usr/bin/openssl";
    const char* keyFile = nullptr;
    const char* certificateFile = "openssl";
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i - 1];
        bool path = i > 1 && (!strcmp(option, "-config") || !strcmp(option, "-keyout") || !strcmp(option, "-out"));
        if (i > 1 && !strcmp(option, "-keyout"))
            keyFile = argv[i];
        if (i > 1 && !strcmp(option, "-out"))
            certificateFile = argv[i];
        script += " '" + (path ? unixPath(argv[i]) : std::string(argv[i])) + "'";
    }
    std::string statusFile = std::string(certificateFile) + ".status";
    script += "; echo $? > '" + unixPath(statusFile.c_str()) + "'";
    int code = start("Z:\\bin\\sh -c \"" + script + "\"") ? exitCode(statusFile) : 127;
    const char* mode = getenv("NIMB_STAND_IN");
    if (code == 0 && keyFile && mode && !strcmp(mode, "empty-key"))
        fclose(fopen(keyFile, "w"));
    printf("openssl exit code %d\n", code);
    return code;
}
