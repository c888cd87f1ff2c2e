// RegKey against the registry of the test prefix: opening, typed reads and
// writes (checked with Wine's own reg.exe), deletes and enumeration.

#include "RegistryFixture.h"

#include "ChildProcess.h"
#include "registry/RegKey.h"
#include "strings/StringArray.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// std::sort compares bytes, so "Beta" sorts before "alpha".
std::vector<std::string> sortedNames(const StringArray& names)
{
    std::vector<std::string> out;
    for (int i = 0; i < names.size(); ++i)
        out.push_back(text(*names.at(i)));
    std::sort(out.begin(), out.end());
    return out;
}

using Names = std::vector<std::string>;

// The line of `reg query` that shows the value, or "" when reg does not show it.
std::string regQueryLine(const std::string& key, const std::string& value)
{
    ChildResult r = runChild("reg query \"HKCU\\" + key + "\" /v " + value);
    if (r.exitCode != 0)
        return "";
    // reg query prints the value name between runs of four blanks. When no CR or LF follows, the
    // too-large length that npos gives makes substr take the rest of the output.
    size_t at = r.out.find("    " + value + "    ");
    return at == std::string::npos ? "" : r.out.substr(at, r.out.find_first_of("\r\n", at) - at);
}

} // namespace

TEST_F(RegistryTest, OpensFromTheRootOrFromTheOpenKey)
{
    makeKey("A\\Sub");
    makeKey("B");
    setText("A", "where", "a");
    setText("A\\Sub", "where", "sub");
    setText("B", "where", "b");

    RegKey k;
    // A new RegKey has HKEY_CURRENT_USER as its root and no key open.
    EXPECT_EQ(k.root, HKEY_CURRENT_USER);
    EXPECT_EQ(k.key, nullptr);
    // With nothing open, a path without a leading backslash starts at the root.
    ASSERT_TRUE(k.open(below("A").c_str(), false, false));
    EXPECT_EQ(text(k.path), below("A"));
    EXPECT_EQ(text(k.readString("where")), "a");

    // With a key open, a relative path starts at that key, and path grows to match.
    ASSERT_TRUE(k.open("Sub", false, false));
    EXPECT_EQ(text(k.path), below("A\\Sub"));
    EXPECT_EQ(text(k.readString("where")), "sub");

    // A leading backslash starts at the root again, and path keeps no leading backslash.
    ASSERT_TRUE(k.open(("\\" + below("B")).c_str(), false, false));
    EXPECT_EQ(text(k.path), below("B"));
    EXPECT_EQ(text(k.readString("where")), "b");
}

TEST_F(RegistryTest, TheRootIsTheUsersChoice)
{
    RegKey k;
    k.root = HKEY_LOCAL_MACHINE;
    // The test's base key does not exist under HKEY_LOCAL_MACHINE, so this open fails.
    EXPECT_FALSE(k.open(("\\" + base).c_str(), false, false));
    ASSERT_TRUE(k.open("\\Software\\Microsoft", false, false));
    EXPECT_EQ(text(k.path), "Software\\Microsoft");
}

TEST_F(RegistryTest, AFailedOpenClosesThePreviousKey)
{
    makeKey("A");
    setDword("", "number", 7);
    RegKey k;
    ASSERT_TRUE(k.open(base.c_str(), false, false));
    ASSERT_EQ(k.readDword("number"), 7u);
    HKEY previous = k.key;

    // A failed open closes the previous key, empties path, and makes later reads return 0 or an
    // empty string.
    EXPECT_FALSE(k.open("Missing", false, false));
    EXPECT_EQ(k.key, nullptr);
    EXPECT_TRUE(k.path.isEmpty());
    EXPECT_EQ(k.readDword("number"), 0u);
    EXPECT_TRUE(k.readString("number").isEmpty());
    DWORD subkeys;
    // The old handle no longer works, which shows it was closed and not just forgotten.
    EXPECT_NE(RegQueryInfoKeyA(previous, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);

    // With nothing open a relative path starts from the root again.
    ASSERT_TRUE(k.open(below("A").c_str(), false, false));
    EXPECT_EQ(text(k.path), below("A"));
}

TEST_F(RegistryTest, CreateMakesMissingKeysAndOpensExistingOnes)
{
    RegKey k;
    ASSERT_TRUE(k.open(below("New\\Nested").c_str(), true, false));
    EXPECT_TRUE(keyExists("New\\Nested"));
    k.writeDword("made", 1);  // created keys are writable whatever `write` says
    EXPECT_EQ(k.readDword("made"), 1u);

    // With create set, an existing key is opened as it is, value included.
    ASSERT_TRUE(k.open(("\\" + below("New\\Nested")).c_str(), true, false));
    EXPECT_EQ(k.readDword("made"), 1u);
    ASSERT_TRUE(k.open("Deeper", true, false));
    EXPECT_EQ(text(k.path), below("New\\Nested\\Deeper"));
    EXPECT_TRUE(keyExists("New\\Nested\\Deeper"));
}

TEST_F(RegistryTest, WriteAccessOnlyWhenAskedFor)
{
    RegKey k;
    ASSERT_TRUE(k.open(base.c_str(), false, false));
    // On a key opened without write access the write has no effect, and wideValue gives an empty
    // string for the missing value.
    k.writeDword("readOnly", 1);
    EXPECT_EQ(wideValue("", "readOnly"), L"");

    ASSERT_TRUE(k.open(("\\" + base).c_str(), false, true));
    k.writeDword("writable", 1);
    EXPECT_EQ(k.readDword("writable"), 1u);
}

TEST_F(RegistryTest, TypedReadsAndTheirFallBacks)
{
    // Each row stores raw bytes of one type and gives the expected readString and readDword
    // results. readString returns text only for REG_SZ and REG_EXPAND_SZ, leaves %..% as it is,
    // cuts at an embedded NUL and ends text that has no terminator. readDword reads only
    // REG_DWORD, takes the 2 bytes 34 12 as 0x1234, and never parses digits from text.
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
        const char* asString;
        DWORD asDword;
    } cases[] = {
        {"text", REG_SZ, std::string("text", 5), "text", 0},
        {"number", REG_DWORD, std::string("\x2A\0\0\0", 4), "", 42},
        {"expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\x", 15), "%SystemRoot%\\x", 0},
        {"digits", REG_SZ, std::string("42", 3), "42", 0},
        {"binary", REG_BINARY, std::string("\x01\0\0\0", 4), "", 0},
        {"qword", REG_QWORD, std::string("\x07\0\0\0\0\0\0\0", 8), "", 0},
        {"short dword", REG_DWORD, std::string("\x34\x12", 2), "", 0x1234},
        {"unterminated", REG_SZ, std::string("abc", 3), "abc", 0},
        {"embedded nul", REG_SZ, std::string("ab\0cd", 6), "ab", 0},
        {"empty", REG_SZ, std::string("", 1), "", 0},
        {"no bytes", REG_SZ, std::string(), "", 0},
        {"multi", REG_MULTI_SZ, std::string("a\0b\0", 5), "", 0},
        {"latin", REG_SZ, std::string("S\xE3o Jo\xE3o", 9), "S\xE3o Jo\xE3o", 0},
        {"", REG_SZ, std::string("default", 8), "default", 0},
    };
    for (const Case& c : cases)
        setValue("", c.name, c.type, c.data.data(), static_cast<DWORD>(c.data.size()));

    RegKey k;
    ASSERT_TRUE(k.open(base.c_str(), false, false));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefString s = k.readString(c.name);
        EXPECT_EQ(text(s), c.asString);
        // The result is terminated at its length even for the unterminated value.
        EXPECT_EQ(s.c_str()[s.length()], '\0');
        EXPECT_EQ(k.readDword(c.name), c.asDword);
    }
    EXPECT_TRUE(k.readString("missing").isEmpty());
    EXPECT_EQ(k.readDword("missing"), 0u);
}

TEST_F(RegistryTest, ReadsALongString)
{
    std::string longText(100000, 'x');
    // The 'y' at position 54321 checks that the whole text arrives in order, not just its length.
    longText[54321] = 'y';
    setText("", "long", longText.c_str());
    RegKey k;
    ASSERT_TRUE(k.open(base.c_str(), false, false));
    EXPECT_TRUE(text(k.readString("long")) == longText);
}

TEST_F(RegistryTest, WritesAsRegSeesThem)
{
    RegKey k;
    ASSERT_TRUE(k.open(base.c_str(), false, true));
    k.writeString("Text", "valor simples");
    k.writeDword("Number", 0x1234ABCD);
    k.writeString("Accent", "ação");
    k.writeString("Empty", "");
    // The empty name writes the key's default value.
    k.writeString("", "padrão");

    std::string textLine = regQueryLine(base, "Text");
    EXPECT_NE(textLine.find("REG_SZ"), std::string::npos) << textLine;
    EXPECT_NE(textLine.find("valor simples"), std::string::npos) << textLine;
    std::string numberLine = regQueryLine(base, "Number");
    EXPECT_NE(numberLine.find("REG_DWORD"), std::string::npos) << numberLine;
    // reg prints the DWORD in lowercase hex.
    EXPECT_NE(numberLine.find("0x1234abcd"), std::string::npos) << numberLine;

    // The ANSI texts reach the registry as the right characters, with their terminator.
    DWORD type = 0;
    // The stored wide text counts its terminator: 4 characters plus 1 make 5, the empty text is a
    // single NUL, and "padrão" takes 6 plus 1 for 7.
    EXPECT_EQ(wideValue("", "Accent", &type), std::wstring(L"ação", 5));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(wideValue("", "Empty", &type), std::wstring(1, L'\0'));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(wideValue("", ""), std::wstring(L"padrão", 7));
    EXPECT_EQ(text(k.readString("Accent")), "ação");
}

TEST_F(RegistryTest, ReadsWhatRegWrote)
{
    ChildResult r = runChild("reg add \"HKCU\\" + base + "\" /v FromReg /t REG_EXPAND_SZ /d %TEMP%\\x /f");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = runChild("reg add \"HKCU\\" + base + "\" /v Count /t REG_DWORD /d 300 /f");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    RegKey k;
    ASSERT_TRUE(k.open(base.c_str(), false, false));
    EXPECT_EQ(text(k.readString("FromReg")), "%TEMP%\\x");
    // The decimal 300 given to reg reads back as 300.
    EXPECT_EQ(k.readDword("Count"), 300u);
}

TEST_F(RegistryTest, DeletesValuesAndKeys)
{
    makeKey("Leaf");
    makeKey("Branch\\Twig");
    setDword("", "value", 1);

    RegKey k;
    ASSERT_TRUE(k.open(base.c_str(), false, true));
    EXPECT_TRUE(k.deleteValue("value"));
    EXPECT_EQ(wideValue("", "value"), L"");
    // A second delete of the same value fails.
    EXPECT_FALSE(k.deleteValue("value"));

    EXPECT_TRUE(k.deleteKey("Leaf"));
    EXPECT_FALSE(keyExists("Leaf"));
    EXPECT_FALSE(k.deleteKey("Leaf"));
    EXPECT_FALSE(k.deleteKey("Branch"));  // a key with subkeys stays
    EXPECT_TRUE(keyExists("Branch\\Twig"));
    // deleteKey takes a path below the open key, so the deepest key can go first and its parent
    // after it.
    EXPECT_TRUE(k.deleteKey("Branch\\Twig"));
    EXPECT_TRUE(k.deleteKey("Branch"));
}

TEST_F(RegistryTest, QueryValueWithTheCallersBuffers)
{
    setText("", "text", "hello");
    RegKey k;
    ASSERT_TRUE(k.open(base.c_str(), false, false));

    BYTE data[16] = {};
    DWORD size = sizeof data;
    DWORD type = 0;
    ASSERT_TRUE(k.queryValue("text", data, &size, &type));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // A size of 6 is "hello" plus its terminator.
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(reinterpret_cast<char*>(data), "hello");

    size = 3;
    // A buffer that is too small fails, and size is set to at least the 6 bytes the value needs.
    EXPECT_FALSE(k.queryValue("text", data, &size, &type));
    EXPECT_GE(size, 6u);
    size = sizeof data;
    EXPECT_FALSE(k.queryValue("missing", data, &size, &type));
}

TEST_F(RegistryTest, EnumeratesSubkeys)
{
    makeKey("E\\alpha");
    makeKey("E\\Beta\\deep");
    makeKey("E\\gamma");
    RegKey k;
    ASSERT_TRUE(k.open(below("E").c_str(), false, false));
    StringArray names;
    // The stale entry checks that enumKeys replaces what the array held.
    names.add("stale");
    k.enumKeys(names);
    // Only direct subkeys are listed, so deep under Beta is not there.
    EXPECT_EQ(sortedNames(names), (Names{"Beta", "alpha", "gamma"}));

    ASSERT_TRUE(k.open("alpha", false, false));
    k.enumKeys(names);
    // A key with no subkeys leaves the array empty.
    EXPECT_EQ(names.size(), 0);
}

TEST_F(RegistryTest, EnumeratesValuesWithNamesOfAnyLength)
{
    // The names run from the empty default name to 5000 characters, so enumValues must handle
    // names past 255 and 256 characters.
    Names expected = {"", "one", "two", std::string(255, 'a'), std::string(256, 'b'), std::string(300, 'c'),
                      std::string(5000, 'd')};
    for (const std::string& name : expected)
        setDword("", name.c_str(), 1);
    std::sort(expected.begin(), expected.end());

    RegKey k;
    ASSERT_TRUE(k.open(base.c_str(), false, false));
    StringArray names;
    names.add("stale");
    k.enumValues(names);
    EXPECT_EQ(sortedNames(names), expected);

    makeKey("Empty");
    ASSERT_TRUE(k.open("Empty", false, false));
    // A key with no values empties the array as well.
    k.enumValues(names);
    EXPECT_EQ(names.size(), 0);
}

TEST_F(RegistryTest, TheReservedOperationsReportFailure)
{
    RegKey k;
    ASSERT_TRUE(k.open(base.c_str(), false, false));
    EXPECT_FALSE(k.reservedOperation());
    EXPECT_FALSE(k.reservedOperation("anything"));
    // The reserved operations leave the key open and path unchanged.
    EXPECT_NE(k.key, nullptr);
    EXPECT_EQ(text(k.path), base);
}
