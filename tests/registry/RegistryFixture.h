#pragma once
// A key of the test's own below HKEY_CURRENT_USER\Software\NimbTest, made
// before each test and removed with its subtree after it. The helpers reach
// the registry directly, never through RegKey, so they can check it.

#include "strings/RefString.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

// A RefString's bytes, for comparisons that print what differs.
inline std::string text(const RefString& s)
{
    return std::string(s.c_str(), s.length());
}

class RegistryTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Path of a key below the test's key ("" for the test's key), from HKEY_CURRENT_USER.
    std::string below(const std::string& sub) const;
    void makeKey(const std::string& sub);
    bool keyExists(const std::string& sub) const;
    void setValue(const std::string& sub, const char* name, DWORD type, const void* data, DWORD size);
    void setText(const std::string& sub, const char* name, const char* text, DWORD type = REG_SZ);
    void setDword(const std::string& sub, const char* name, DWORD value);
    // The value's stored UTF-16 data, terminator included; "" when missing.
    std::wstring wideValue(const std::string& sub, const char* name, DWORD* type = nullptr) const;

    std::string base;  // the test's key, without a leading backslash
};
