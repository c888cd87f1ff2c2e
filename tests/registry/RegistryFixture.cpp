/*
 * Gives each test its own key below HKEY_CURRENT_USER, named from the process id and the test
 * name, and cleans it up on both sides of the test. SetUp clears the key and then recreates it.
 * TearDown deletes its whole subtree. Every helper builds its path with below() and opens keys
 * through openDirect. wideValue reads back through the UTF-16 API, so a value written as ANSI
 * comes back widened.
 */
#include "RegistryFixture.h"

#include <shlwapi.h>

#include <vector>

namespace {

const char testRoot[] = "Software\\NimbTest";

// Yields nullptr on any failure, so callers test for null and close only a key they got.
HKEY openDirect(const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

std::wstring widened(const char* text)
{
    // Widens each char to one wchar_t, which matches the registry's own conversion only for ASCII
    // names.
    return std::wstring(text, text + strlen(text));
}

} // namespace

void RegistryTest::SetUp()
{
    // With process 1234 and test "Foo" this gives Software\NimbTest\1234-Foo, so test programs
    // running side by side never share a key.
    base = std::string(testRoot) + "\\" + std::to_string(GetCurrentProcessId()) + "-" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    // Parameterized test names such as "Case/0" become "Case-0".
    for (char& c : base) {
        if (c == '/')
            c = '-';
    }
    // Clears what a crashed earlier run left behind. The result is ignored because the key is
    // normally absent.
    SHDeleteKeyA(HKEY_CURRENT_USER, base.c_str());
    makeKey("");
}

void RegistryTest::TearDown()
{
    EXPECT_EQ(SHDeleteKeyA(HKEY_CURRENT_USER, base.c_str()), ERROR_SUCCESS);
    RegDeleteKeyA(HKEY_CURRENT_USER, testRoot);  // only when no other test program uses it
}

std::string RegistryTest::below(const std::string& sub) const
{
    return sub.empty() ? base : base + "\\" + sub;
}

void RegistryTest::makeKey(const std::string& sub)
{
    HKEY key;
    // RegCreateKeyExA also opens a key that already exists and creates any missing keys on the
    // way. ASSERT_EQ returns from this void helper at once on failure.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, below(sub).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

bool RegistryTest::keyExists(const std::string& sub) const
{
    HKEY key = openDirect(below(sub));
    if (key)
        RegCloseKey(key);
    return key != nullptr;
}

void RegistryTest::setValue(const std::string& sub, const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = openDirect(below(sub));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void RegistryTest::setText(const std::string& sub, const char* name, const char* text, DWORD type)
{
    // The size counts the terminating NUL, so "abc" is stored as 4 bytes.
    setValue(sub, name, type, text, static_cast<DWORD>(strlen(text) + 1));
}

void RegistryTest::setDword(const std::string& sub, const char* name, DWORD value)
{
    setValue(sub, name, REG_DWORD, &value, sizeof value);
}

std::wstring RegistryTest::wideValue(const std::string& sub, const char* name, DWORD* type) const
{
    HKEY key = openDirect(below(sub));
    if (!key)
        return L"";
    std::wstring wideName = widened(name);
    DWORD size = 0;
    std::vector<wchar_t> data;
    if (RegQueryValueExW(key, wideName.c_str(), nullptr, type, nullptr, &size) == ERROR_SUCCESS) {
        // The first query gives the size in bytes; one extra slot covers an odd byte count. For
        // example, 6 bytes gives 4 slots.
        data.resize(size / 2 + 1);
        RegQueryValueExW(key, wideName.c_str(), nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size);
        // Setting "ab" with setText stores L"ab\0" as 6 bytes, which is trimmed to 3 characters
        // here.
        data.resize(size / 2);
    }
    RegCloseKey(key);
    return std::wstring(data.begin(), data.end());
}
