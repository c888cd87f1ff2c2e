/*
 * Gives each test a fresh tree of known sizes under the temporary folder and removes it
 * afterwards. SetUp builds root, its sub directory and three files with exact byte counts, then
 * records the current directory. TearDown puts that directory back and deletes the files before
 * the directories that hold them, since RemoveDirectoryA removes only empty directories. Tests
 * reach entries through root and path(), and may change directory freely because TearDown restores
 * it.
 */
#pragma once
// A small directory tree in the temporary folder, removed again at the end:
//   <root>\ten.txt (10 bytes)  twenty.log (20)  sub\inner.txt (5)

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

class OsTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        // The process id keeps test processes that run at the same time apart. GetTempPathA's
        // result already ends in a backslash, so none is added here.
        root = std::string(temp) + "nimb_ostree_" + std::to_string(GetCurrentProcessId());
        // CreateDirectoryA fails, and so stops the test, if this directory already exists.
        ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((root + "\\sub").c_str(), nullptr));
        write("ten.txt", 10);
        write("twenty.log", 20);
        write("sub\\inner.txt", 5);
        // The directory is recorded before any test calls changeDirectory.
        GetCurrentDirectoryA(sizeof previous, previous);
    }
    void TearDown() override
    {
        // It is restored before deleting, because a directory that is a process's current
        // directory cannot be removed.
        SetCurrentDirectoryA(previous);
        DeleteFileA((root + "\\sub\\inner.txt").c_str());
        RemoveDirectoryA((root + "\\sub").c_str());
        DeleteFileA((root + "\\ten.txt").c_str());
        DeleteFileA((root + "\\twenty.log").c_str());
        RemoveDirectoryA(root.c_str());
    }
    void write(const std::string& name, int size)
    {
        FILE* f = fopen((root + "\\" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Writes exactly size bytes of 'b', which gives the sizes that directorySize is checked
        // against.
        fwrite(std::string(size, 'b').data(), 1, size, f);
        fclose(f);
    }
    std::string path(const std::string& name) const { return root + "\\" + name; }

    // root has no trailing backslash; path() adds one before the name.
    std::string root;
    char previous[MAX_PATH];
};
