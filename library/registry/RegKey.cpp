#include "registry/RegKey.h"

#include "strings/StringArray.h"
#include "win/EntryPoint.h"
#include "win/Handles.h"

#include <shlwapi.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

using RenameFunction = LONG(WINAPI*)(HKEY, LPCWSTR, LPCWSTR);

std::atomic<bool> renameApiIgnored{false};

// Looked up once: older systems have no RegRenameKey.
RenameFunction renameApi()
{
    static const RenameFunction found = entryPoint<RenameFunction>(LoadLibraryA("Advapi32.dll"), "RegRenameKey");
    return renameApiIgnored ? nullptr : found;
}

// Where a key of the new name waits while a rename runs.
RefString temporaryKeyName()
{
    static std::atomic<unsigned> counter{static_cast<unsigned>(std::time(nullptr))};
    RefString name;
    name.format("{{temp.key.%u}}", counter++);
    return name;
}

RefString joined(const RefString& parent, const RefString& child)
{
    if (parent.isEmpty())
        return child;
    if (child.isEmpty())
        return parent;
    return parent + "\\" + child;
}

// Key names compare without regard to case, as the registry compares them.
RefString folded(const RefString& name)
{
    RefString upper;
    upper.setLength(name.length());
    if (name.isEmpty() ||
        !LCMapStringA(LOCALE_INVARIANT, LCMAP_UPPERCASE, name.c_str(), name.length(), upper.getBuffer(),
                      name.length()))
        return name;
    return upper;
}

bool sameName(const RefString& a, const RefString& b)
{
    return std::strcmp(folded(a).c_str(), folded(b).c_str()) == 0;
}

// True when one path names the other or a key inside it: replacing the one
// would then delete the other.
bool overlapping(const RefString& a, const RefString& b)
{
    RefString x = folded(a) + "\\";
    RefString y = folded(b) + "\\";
    int n = x.length() < y.length() ? x.length() : y.length();
    return std::memcmp(x.c_str(), y.c_str(), n) == 0;
}

// A path below the root with no empty component: the rename deletes whole
// subtrees by these paths, and an empty one would name the root itself.
bool wellFormed(const RefString& path)
{
    int n = path.length();
    return n > 0 && path.c_str()[0] != '\\' && path.c_str()[n - 1] != '\\' && path.find("\\\\") == 0;
}

// Value names may be up to 16383 characters, two bytes each in a multibyte code page.
const size_t longestName = 32768;

// Adds the name that `next` gives for index 0, 1, ... until the enumeration
// ends. A name that does not fit is fetched again with a larger buffer.
template <class Next>
void collectNames(StringArray& names, Next next)
{
    names.clear();
    std::vector<char> buffer(256);
    for (DWORD index = 0;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        LONG result = next(index, buffer.data(), &size);
        if (result == ERROR_MORE_DATA && buffer.size() < longestName) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA)
            return;
        if (result == ERROR_SUCCESS && size < buffer.size())
            names.add(RefString(buffer.data(), static_cast<int>(size)));
        ++index;
    }
}

bool isText(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// The access with which RegOpenKeyA opens a key.
const REGSAM plainOpen = MAXIMUM_ALLOWED;

// A key opened below base; none when the system refused, with its error code
// in *error when asked.
RegistryKey openKey(HKEY base, const RefString& name, REGSAM access, LONG* error = nullptr)
{
    HKEY opened;
    LONG result = RegOpenKeyExA(base, name.c_str(), 0, access, &opened);
    if (error)
        *error = result;
    return RegistryKey(result == ERROR_SUCCESS ? opened : nullptr);
}

// An existing key is opened.
RegistryKey createKey(HKEY base, const RefString& name)
{
    char noClass[] = "";
    HKEY created;
    LONG result = RegCreateKeyExA(base, name.c_str(), 0, noClass, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr);
    return RegistryKey(result == ERROR_SUCCESS ? created : nullptr);
}

} // namespace

RegKey::RegKey() : key(nullptr), root(HKEY_CURRENT_USER) {}

RegKey::~RegKey()
{
    close();
}

bool RegKey::open(const RefString& keyPath, bool create, bool write)
{
    bool absolute = keyPath.c_str()[0] == '\\';
    bool fromRoot = absolute || !key;
    RefString name = absolute ? keyPath.mid(2) : keyPath;
    HKEY base = fromRoot ? root : key;
    RegistryKey opened = create ? createKey(base, name)
                                : openKey(base, name, write ? KEY_ALL_ACCESS : KEY_READ);
    if (!opened) {
        reopen(nullptr, RefString());
        return false;
    }
    reopen(opened.release(), fromRoot ? name : joined(path, name));
    return true;
}

void RegKey::close()
{
    if (key)
        RegCloseKey(key);
    key = nullptr;
}

void RegKey::reopen(HKEY newKey, const RefString& newPath)
{
    close();
    key = newKey;
    path = newPath;
}

RefString RegKey::readString(const RefString& name)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || !isText(type))
        return RefString();
    // Sized by the stored bytes, so a value without its terminator still ends in one.
    RefString value;
    value.setLength(static_cast<int>(size));
    BYTE* data = reinterpret_cast<BYTE*>(value.getBuffer());
    if (!data || RegQueryValueExA(key, name.c_str(), nullptr, &type, data, &size) != ERROR_SUCCESS ||
        !isText(type))
        return RefString();
    value.setLength(static_cast<int>(size));
    value.releaseBuffer();
    return value;
}

DWORD RegKey::readDword(const RefString& name)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return 0;
    return value;
}

void RegKey::writeString(const RefString& name, const RefString& value)
{
    RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), value.length() + 1);
}

void RegKey::writeDword(const RefString& name, DWORD value)
{
    RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

bool RegKey::deleteKey(const RefString& name)
{
    return RegDeleteKeyA(key, name.c_str()) == ERROR_SUCCESS;
}

bool RegKey::deleteValue(const RefString& name)
{
    return RegDeleteValueA(key, name.c_str()) == ERROR_SUCCESS;
}

bool RegKey::queryValue(const RefString& name, BYTE* data, DWORD* size, DWORD* type)
{
    return RegQueryValueExA(key, name.c_str(), nullptr, type, data, size) == ERROR_SUCCESS;
}

void RegKey::enumKeys(StringArray& names)
{
    collectNames(names, [this](DWORD index, char* name, DWORD* size) {
        return RegEnumKeyExA(key, index, name, size, nullptr, nullptr, nullptr, nullptr);
    });
}

void RegKey::enumValues(StringArray& names)
{
    collectNames(names, [this](DWORD index, char* name, DWORD* size) {
        return RegEnumValueA(key, index, name, size, nullptr, nullptr, nullptr, nullptr);
    });
}

bool RegKey::renameKey(const RefString& newPath)
{
    if (!key || newPath.c_str()[0] != '\\')
        return false;
    RefString target = newPath.mid(2);
    if (!wellFormed(path) || !wellFormed(target) || overlapping(path, target))
        return false;
    return renameApi() ? renameInParent(target) : renameByCopy(target);
}

// Without RegRenameKey: copy the key with its subtree, then delete the original.
bool RegKey::renameByCopy(const RefString& target)
{
    SHDeleteKeyA(root, target.c_str());
    RegistryKey created = createKey(root, target);
    if (!created || SHCopyKeyA(key, nullptr, created.get(), 0) != ERROR_SUCCESS)
        return false;
    SHDeleteKeyA(root, path.c_str());
    reopen(created.release(), target);
    return true;
}

// With RegRenameKey: a key gets a new name only within its own parent. A key
// that has the new name already is set aside, and deleted once the rename worked.
bool RegKey::renameInParent(const RefString& target)
{
    int p = path.findChar("\\");
    if (p == 0 || p != target.findChar("\\") || !sameName(path.mid(1, p), target.mid(1, p)))
        return false;
    RefString parent = path.mid(1, p);
    RefString newLeaf = target.mid(p + 1);
    RefString aside = temporaryKeyName();
    bool setAside = renameKeyByApi(root, parent, newLeaf, aside) == ERROR_SUCCESS;
    if (renameKeyByApi(root, parent, path.mid(p + 1), newLeaf) != ERROR_SUCCESS) {
        if (setAside)
            renameKeyByApi(root, parent, aside, newLeaf);
        return false;
    }
    if (setAside)
        SHDeleteKeyA(root, (parent + aside).c_str());
    reopen(openKey(root, target, plainOpen).release(), target);
    return true;
}

LONG RegKey::renameKeyByApi(HKEY base, const RefString& parent, const RefString& leaf, const RefString& newName)
{
    RenameFunction rename = renameApi();
    if (!rename)
        return ERROR_PROC_NOT_FOUND;
    LONG result;
    RegistryKey opened = openKey(base, parent + leaf, plainOpen, &result);
    if (!opened)
        return result;
    std::vector<wchar_t> wide(newName.length() + 1);
    if (!MultiByteToWideChar(CP_ACP, 0, newName.c_str(), -1, wide.data(), static_cast<int>(wide.size())))
        return static_cast<LONG>(GetLastError());
    return rename(opened.get(), nullptr, wide.data());
}

void RegKey::ignoreRenameApi(bool ignore)
{
    renameApiIgnored = ignore;
}

bool RegKey::reservedOperation()
{
    return false;
}

bool RegKey::reservedOperation(const RefString&)
{
    return false;
}
