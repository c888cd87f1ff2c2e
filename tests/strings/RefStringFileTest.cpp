// RefString's whole-file load and save, in a folder of the test's own.

#include "StringBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace fs = std::filesystem;

// Each test gets its own folder under the system temp directory with a random suffix, so
// concurrent runs cannot share files; TearDown deletes it with everything inside.
class RefStringFile : public testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("nimb-refstring-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string path(const char* name) const { return (folder / name).string(); }

    // Binary mode returns NUL, CR and LF bytes exactly as stored, which the byte-for-byte
    // comparisons need.
    static std::string readFile(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static void writeFile(const std::string& file, const std::string& content)
    {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before the next line reads it.
        std::ofstream(file, std::ios::binary) << content;
    }

    fs::path folder;
};

// false truncates the file and true appends to it. The explicit length 3 makes the embedded NUL
// part of what is written.
TEST_F(RefStringFile, SaveReplacesOrAppends)
{
    std::string file = path("out.txt");
    EXPECT_TRUE(RefString("abc").saveToFile(file.c_str(), false));
    EXPECT_TRUE(RefString("d\0f", 3).saveToFile(file.c_str(), true));
    EXPECT_EQ(readFile(file), std::string("abcd\0f", 6));
    EXPECT_TRUE(RefString("xy").saveToFile(file.c_str(), false));
    EXPECT_EQ(readFile(file), "xy");
}

// Saving an empty string with replace still creates a zero-length file, while with append it
// leaves the existing bytes alone.
TEST_F(RefStringFile, SavingAnEmptyStringWritesNothing)
{
    std::string file = path("empty.txt");
    EXPECT_TRUE(RefString().saveToFile(file.c_str(), false));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);

    writeFile(file, "kept");
    EXPECT_TRUE(RefString().saveToFile(file.c_str(), true));
    EXPECT_EQ(readFile(file), "kept");
}

// A missing parent folder makes both save and load fail, and a failed load keeps the string's
// previous contents.
TEST_F(RefStringFile, MissingPlacesFail)
{
    std::string nowhere = (folder / "no-such-folder" / "f.txt").string();
    EXPECT_FALSE(RefString("abc").saveToFile(nowhere.c_str(), false));

    RefString s("unchanged");
    EXPECT_FALSE(s.loadFromFile(nowhere.c_str()));
    EXPECT_EQ(bytes(s), "unchanged");
}

TEST_F(RefStringFile, LoadTakesEveryByteAcrossTheChunks)
{
    // The sizes sit just below, at and just above 4040 and its double, so a byte lost or doubled
    // at a chunk edge shows up.
    for (int size : {1, 4039, 4040, 4041, 8080, 10000, 100000}) {
        SCOPED_TRACE(size);
        std::string content;
        // i*7 cut to char starts at NUL and runs through high bytes, so a text-mode read or one
        // that stops at NUL would fail.
        for (int i = 0; i < size; ++i)
            content += static_cast<char>(i * 7);
        std::string file = path("data.bin");
        writeFile(file, content);

        RefString s("previous contents");
        ASSERT_TRUE(s.loadFromFile(file.c_str()));
        EXPECT_EQ(s.length(), size);
        EXPECT_TRUE(bytes(s) == content);
        EXPECT_TRUE(terminated(s));
    }
}

// Unlike the blockless empty string, a loaded empty file leaves a real block of length 0 that
// still compares equal to "".
TEST_F(RefStringFile, AnEmptyFileGivesALengthZeroBlock)
{
    std::string file = path("empty.bin");
    writeFile(file, "");
    RefString s("old");
    ASSERT_TRUE(s.loadFromFile(file.c_str()));
    EXPECT_EQ(s.length(), 0);
    EXPECT_GT(s.capacity(), 0);
    EXPECT_TRUE(s == "");
}

// Loading into a shared string detaches it first: the copy keeps the old text and is left the
// block's only owner.
TEST_F(RefStringFile, LoadLeavesASharerAlone)
{
    std::string file = path("new.txt");
    writeFile(file, "new contents");
    RefString s("old contents");
    RefString copy(s);
    ASSERT_TRUE(s.loadFromFile(file.c_str()));
    EXPECT_EQ(bytes(s), "new contents");
    EXPECT_EQ(bytes(copy), "old contents");
    EXPECT_EQ(copy.referenceCount(), 1);

    EXPECT_TRUE(s.saveToFile(path("copy.txt").c_str(), false));
    EXPECT_EQ(readFile(path("copy.txt")), "new contents");
}
