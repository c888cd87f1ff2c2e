// Directory listing and the process-wide file search on a small tree.

#include "os/FileSearch.h"
#include "os/OsHelpers.h"
#include "OsTree.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Runs one whole search. It opens the pattern and collects each result path, plus the bare name
// when asked, until globNext reports the end. Only the paths are sorted, so the tests do not
// depend on directory order; the names keep the order they were found. A pattern that fails to
// open gives an empty vector, the same as a pattern with no matches.
std::vector<std::string> globAll(const char* pattern, std::vector<std::string>* names = nullptr)
{
    std::vector<std::string> paths;
    if (!globOpen(pattern))
        return paths;
    char path[MAX_PATH];
    char name[MAX_PATH];
    // Both sizes are the full arrays, so each result must fit in MAX_PATH characters with its
    // terminator.
    while (globNext(path, sizeof path, name, sizeof name)) {
        paths.push_back(path);
        if (names)
            names->push_back(name);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

using Listing = OsTree;

TEST_F(Listing, EntriesWithTheirTypes)
{
    DirectoryHandle* handle = openDirectory(root.c_str());
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(handle->firstPending);
    std::map<std::string, int> types;
    // The loop ends when readDirectoryStatic returns null. Opening already holds the first entry,
    // as firstPending shows, and that entry must still be counted here.
    while (DirectoryEntry* entry = readDirectoryStatic(handle))
        types[entry->name] = entry->type;
    closeDirectory(handle);
    // Five entries are the two files, sub, "." and "..". inner.txt is not there because the
    // listing does not go into sub.
    EXPECT_EQ(types.size(), 5u);
    EXPECT_EQ(types["ten.txt"], DirectoryEntry::file);
    EXPECT_EQ(types["twenty.log"], DirectoryEntry::file);
    EXPECT_EQ(types["sub"], DirectoryEntry::directory);
    EXPECT_EQ(types.count("."), 1u);
    EXPECT_EQ(types.count(".."), 1u);
}

TEST_F(Listing, RefusedPaths)
{
    EXPECT_EQ(openDirectory(path("missing").c_str()), nullptr);
    EXPECT_EQ(openDirectory(nullptr), nullptr);
    // With "\*" the path must stay below 260 characters.
    EXPECT_EQ(openDirectory(std::string(257, 'd').c_str()), nullptr);
    DirectoryEntry entry;
    DirectoryEntry* result = &entry;
    // A null handle gives 0 and also sets the result pointer to null, so a caller looping until
    // result is null stops.
    EXPECT_EQ(readDirectory(nullptr, &entry, &result), 0);
    EXPECT_EQ(result, nullptr);
}

using Glob = OsTree;

TEST_F(Glob, PatternWithDirectory)
{
    // Changing into root lets the relative patterns below resolve inside the tree; TearDown puts
    // the old directory back.
    ASSERT_EQ(changeDirectory(root.c_str()), 0);
    std::vector<std::string> names;
    // Matching ignores case, so .TXT finds inner.txt. The path keeps the pattern's directory part,
    // while the name is the bare entry.
    EXPECT_EQ(globAll("sub\\*.TXT", &names), std::vector<std::string>{"sub\\inner.txt"});
    EXPECT_EQ(names, std::vector<std::string>{"inner.txt"});
    std::string full = root + "\\*.txt";
    // An absolute pattern gives absolute paths, and twenty.log is left out because it does not
    // match *.txt.
    EXPECT_EQ(globAll(full.c_str()), std::vector<std::string>{root + "\\ten.txt"});
    // An empty file-name part and "." both mean every entry; "." and ".." never come.
    std::string all = root + "\\";
    // The three entries are ten.txt, twenty.log and sub.
    EXPECT_EQ(globAll(all.c_str()).size(), 3u);
    std::string dot = root + "\\.";
    EXPECT_EQ(globAll(dot.c_str()).size(), 3u);
}

TEST_F(Glob, DriveAndCurrentDirectoryForms)
{
    ASSERT_EQ(changeDirectory(root.c_str()), 0);
    // The drive form below takes the first two characters of root as drive and colon, so root must
    // start that way.
    ASSERT_EQ(root[1], ':');
    std::string drive = root.substr(0, 2) + "t*";
    // "C:t*" searches the drive's current directory and keeps "C:" as prefix.
    EXPECT_EQ(globAll(drive.c_str()),
              (std::vector<std::string>{root.substr(0, 2) + "ten.txt", root.substr(0, 2) + "twenty.log"}));
    // With no directory part, the current directory is searched and each path gets a ".\\" prefix.
    EXPECT_EQ(globAll("*.log"), std::vector<std::string>{".\\twenty.log"});
    // A colon at the third character, as in ab:c, makes globOpen fail.
    EXPECT_FALSE(globOpen("ab:c"));
    // A 130-character directory plus "\\*" is already refused at 132 characters.
    EXPECT_FALSE(globOpen((std::string(130, 'p') + "\\*").c_str()));
    // A missing directory fails at globOpen itself, not at the first globNext.
    EXPECT_FALSE(globOpen("missing\\*"));
    EXPECT_FALSE(globOpen(nullptr));
    EXPECT_FALSE(globNext(nullptr, 0, nullptr, 0)); // no search open
}

TEST_F(Glob, SmallOutputBuffersAreCutNotOverrun)
{
    std::string pattern = root + "\\twenty.*";
    ASSERT_TRUE(globOpen(pattern.c_str()));
    // The arrays are larger than the sizes passed, so the bytes beyond those sizes can show
    // whether anything was written there.
    char path[12];
    char name[6];
    memset(path, 'P', sizeof path);
    memset(name, 'N', sizeof name);
    // Each output takes at most size minus one characters and a terminator. A path size of 8
    // leaves 7 characters of the full path, and a name size of 4 leaves "twe".
    ASSERT_TRUE(globNext(path, 8, name, 4));
    EXPECT_EQ(std::string(path), (root + "\\twenty.log").substr(0, 7));
    EXPECT_STREQ(name, "twe");
    // The fill bytes just past each given size are still there, so the cut never writes beyond the
    // size.
    EXPECT_EQ(path[8], 'P');
    EXPECT_EQ(name[4], 'N');
    EXPECT_FALSE(globNext(nullptr, 0, nullptr, 0)); // the end closes the search
    // A further call after the end still returns false, even with full-size buffers.
    EXPECT_FALSE(globNext(path, sizeof path, name, sizeof name));
}
