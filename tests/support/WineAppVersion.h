#pragma once
// Makes Wine report another Windows version to one program: Wine takes it
// from HKCU\Software\Wine\AppDefaults\<program>.exe, value "Version" (for
// example "win95", "win98", "nt40", "win2k", "winxp", "vista", "win2008",
// "win8"), read when the program starts. The key goes again on destruction.
// Use it for a child program of the test's own, one version at a time.

#include <windows.h>

#include <cstring>
#include <string>

class WineAppVersion {
public:
    WineAppVersion(const char* program, const char* version)
        : key(std::string("Software\\Wine\\AppDefaults\\") + program)
    {
        HKEY k;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &k, nullptr) != ERROR_SUCCESS)
            return;
        RegSetValueExA(k, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                       static_cast<DWORD>(strlen(version) + 1));
        RegCloseKey(k);
    }
    ~WineAppVersion() { RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str()); }
    WineAppVersion(const WineAppVersion&) = delete;
    WineAppVersion& operator=(const WineAppVersion&) = delete;

private:
    std::string key;
};
