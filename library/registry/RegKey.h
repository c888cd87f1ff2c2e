#pragma once
// One open registry key. Paths with a leading backslash, and paths opened
// while no key is open, start from `root`; other paths start from the open key.
// Reads fall back to "" and 0; the other operations report only success.

#include "strings/RefString.h"

#include <windows.h>

class StringArray;

class RegKey {
public:
    RegKey();
    ~RegKey();
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    bool open(const RefString& path, bool create, bool write);
    void close();

    RefString readString(const RefString& name);
    DWORD readDword(const RefString& name);
    void writeString(const RefString& name, const RefString& value);
    void writeDword(const RefString& name, DWORD value);
    bool deleteKey(const RefString& name);
    bool deleteValue(const RefString& name);
    bool queryValue(const RefString& name, BYTE* data, DWORD* size, DWORD* type);
    void enumKeys(StringArray& names);
    void enumValues(StringArray& names);

    // Moves the open key to `newPath` (from the root: it must begin with a
    // backslash), replacing a key of that name, and keeps it open there.
    bool renameKey(const RefString& newPath);
    // RegRenameKey on parent\leaf; the system's error code, 0 on success.
    static LONG renameKeyByApi(HKEY base, const RefString& parent, const RefString& leaf,
                               const RefString& newName);
    // For tests: renameKey then copies and deletes as on systems without RegRenameKey.
    static void ignoreRenameApi(bool ignore);

    // Kept for the interface; they do nothing and report failure.
    bool reservedOperation();
    bool reservedOperation(const RefString& argument);

    HKEY key;        // the open key, or 0
    HKEY root;       // HKEY_CURRENT_USER unless the user sets another before opening
    RefString path;  // of the open key below root, without a leading backslash

private:
    bool renameByCopy(const RefString& target);
    bool renameInParent(const RefString& target);
    void reopen(HKEY newKey, const RefString& newPath);
};
