// RegKey::renameKey by both of its roads: RegRenameKey, and the copy and
// delete that systems without it take.

#include "RegistryFixture.h"

#include "registry/RegKey.h"
#include "strings/StringArray.h"

#include <string>

namespace {

enum class Road { api, copy };

} // namespace

// Each test runs once for each Road. Every test starts with P\\Old holding the value v and the
// subkey Child, and Child holding the value n.
class RenameTest : public RegistryTest, public testing::WithParamInterface<Road> {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        // Under Road::copy, renameKey takes the copy road even on a system that has RegRenameKey.
        RegKey::ignoreRenameApi(GetParam() == Road::copy);
        makeKey("P\\Old\\Child");
        setText("P\\Old", "v", "moved");
        setDword("P\\Old\\Child", "n", 7);
    }
    void TearDown() override
    {
        // ignoreRenameApi is a static switch, so it is reset here or later tests would take the
        // copy road too.
        RegKey::ignoreRenameApi(false);
        RegistryTest::TearDown();
    }

    // A leading backslash makes open and renameKey start at the root instead of at the open key.
    std::string fromRoot(const std::string& sub) const { return "\\" + below(sub); }

    // The key still open where it was, with everything in it.
    void expectUntouched(RegKey& k)
    {
        EXPECT_EQ(text(k.path), below("P\\Old"));
        EXPECT_EQ(text(k.readString("v")), "moved");
        EXPECT_TRUE(keyExists("P\\Old\\Child"));
    }

    // Everything of the old key under its new path, the old one gone, and
    // the open key the new one.
    void expectMoved(RegKey& k, const std::string& sub)
    {
        EXPECT_EQ(text(k.path), below(sub));
        EXPECT_FALSE(keyExists("P\\Old"));
        EXPECT_EQ(text(k.readString("v")), "moved");
        // A write through k after the rename must land under the new path, which shows that k
        // holds the new key. The DWORD's 4 bytes read back as 2 wide characters.
        k.writeDword("written", 9);
        EXPECT_EQ(wideValue(sub, "written").size(), 2u);
        RegKey child;
        ASSERT_TRUE(child.open((fromRoot(sub) + "\\Child").c_str(), false, false));
        EXPECT_EQ(child.readDword("n"), 7u);
    }
};

TEST_P(RenameTest, MovesValuesAndSubkeysAndStaysOpen)
{
    RegKey k;
    ASSERT_TRUE(k.open(fromRoot("P\\Old").c_str(), false, true));
    ASSERT_TRUE(k.renameKey(fromRoot("P\\New").c_str()));
    expectMoved(k, "P\\New");
}

TEST_P(RenameTest, ReplacesAKeyOfTheNewName)
{
    // A key already under the new name, with its own value and subkey, is made first so the rename
    // must replace it.
    makeKey("P\\New\\Stale");
    setText("P\\New", "v", "stale");
    RegKey k;
    ASSERT_TRUE(k.open(fromRoot("P\\Old").c_str(), false, true));
    ASSERT_TRUE(k.renameKey(fromRoot("P\\New").c_str()));
    expectMoved(k, "P\\New");
    EXPECT_FALSE(keyExists("P\\New\\Stale"));

    // Nothing is left of the key that was set aside.
    RegKey parent;
    ASSERT_TRUE(parent.open(fromRoot("P").c_str(), false, false));
    StringArray names;
    parent.enumKeys(names);
    // Only New is left under P, so no key set aside on the way remains.
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(text(*names.at(0)), "New");
}

TEST_P(RenameTest, NewNameInTheAnsiCodePage)
{
    RegKey k;
    ASSERT_TRUE(k.open(fromRoot("P\\Old").c_str(), false, true));
    ASSERT_TRUE(k.renameKey(fromRoot("P\\Ação").c_str()));
    expectMoved(k, "P\\Ação");
    HKEY wide;
    // Each char of base is widened as it is, which keeps its meaning for ASCII characters only.
    std::wstring widePath(base.begin(), base.end());
    // Opening through the wide API checks that the ANSI name reached the registry as the right
    // characters.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (widePath + L"\\P\\Ação").c_str(), 0, KEY_READ, &wide), ERROR_SUCCESS);
    RegCloseKey(wide);
}

TEST_P(RenameTest, NeedsAnOpenKeyAndAPathFromTheRoot)
{
    RegKey closed;
    EXPECT_FALSE(closed.renameKey(fromRoot("P\\New").c_str()));

    RegKey k;
    ASSERT_TRUE(k.open(fromRoot("P\\Old").c_str(), false, true));
    // A relative new name is refused, and so is a full path without its leading backslash.
    EXPECT_FALSE(k.renameKey("New"));
    EXPECT_FALSE(k.renameKey((below("P") + "\\New").c_str()));
    expectUntouched(k);
    EXPECT_FALSE(keyExists("P\\New"));
}

TEST_P(RenameTest, RefusesPathsThatWouldDeleteTheKeyItself)
{
    RegKey k;
    ASSERT_TRUE(k.open(fromRoot("P\\Old").c_str(), false, true));
    // The targets are the key itself, its name in another case, paths inside it, its parent, the
    // root, and paths with a trailing backslash, a doubled backslash or two leading ones. Each
    // must fail and leave the key as it was.
    const std::string targets[] = {
        fromRoot("P\\Old"), fromRoot("P\\OLD"),      fromRoot("P\\Old\\Child"), fromRoot("P\\Old\\New"),
        fromRoot("P"),      fromRoot(""),            fromRoot("P\\Old\\"),     fromRoot("P\\\\Old"),
        "\\\\" + below("P\\X"),
    };
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(k.renameKey(target.c_str()));
        expectUntouched(k);
    }
}

TEST_P(RenameTest, AccentedNamesDifferingInCaseAreTheSameKey)
{
    makeKey("P\\Ção\\Child");
    setText("P\\Ção", "v", "kept");
    RegKey k;
    ASSERT_TRUE(k.open(fromRoot("P\\Ção").c_str(), false, true));
    // Case folding covers the accented letters too, so this target is the key itself and is
    // refused.
    EXPECT_FALSE(k.renameKey(fromRoot("P\\çãO").c_str()));
    EXPECT_EQ(text(k.readString("v")), "kept");
    EXPECT_TRUE(keyExists("P\\Ção\\Child"));
}

TEST_P(RenameTest, AnotherParentOnlyByCopying)
{
    makeKey("Q");
    RegKey k;
    ASSERT_TRUE(k.open(fromRoot("P\\Old").c_str(), false, true));
    bool moved = k.renameKey(fromRoot("Q\\Old").c_str());
    // The API road refuses a new parent and changes nothing, while the copy road moves the key.
    if (GetParam() == Road::api) {
        EXPECT_FALSE(moved);
        expectUntouched(k);
        EXPECT_FALSE(keyExists("Q\\Old"));
    } else {
        EXPECT_TRUE(moved);
        expectMoved(k, "Q\\Old");
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, RenameTest, testing::Values(Road::api, Road::copy),
                         [](const testing::TestParamInfo<Road>& info) {
                             // These names make up each instance's test name.
                             return info.param == Road::api ? "RegRenameKey" : "CopyAndDelete";
                         });

TEST_F(RegistryTest, RenameKeyByApiReportsTheSystemsError)
{
    makeKey("P\\Old");
    // The parent path ends in a backslash, and the old and new names are bare names under it.
    RefString parent = (below("P") + "\\").c_str();
    // The system's error code is returned as it is.
    EXPECT_EQ(RegKey::renameKeyByApi(HKEY_CURRENT_USER, parent, "Missing", "Other"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegKey::renameKeyByApi(HKEY_CURRENT_USER, parent, "Old", "New"), ERROR_SUCCESS);
    EXPECT_TRUE(keyExists("P\\New"));
    EXPECT_FALSE(keyExists("P\\Old"));

    RegKey::ignoreRenameApi(true);
    // With the API ignored, renameKeyByApi returns ERROR_PROC_NOT_FOUND and renames nothing.
    EXPECT_EQ(RegKey::renameKeyByApi(HKEY_CURRENT_USER, parent, "New", "Old"), ERROR_PROC_NOT_FOUND);
    RegKey::ignoreRenameApi(false);
    EXPECT_TRUE(keyExists("P\\New"));
}
