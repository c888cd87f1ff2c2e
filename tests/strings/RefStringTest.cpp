// Construction, sharing, assignment and the reading operations of RefString.

#include "StringBytes.h"

#include <gtest/gtest.h>

#include <string>

// All four empty forms are blockless, yet c_str never returns null, so callers can always read "".
TEST(RefStringConstruct, EmptyFormsHaveNoBlock)
{
    const RefString forms[] = {RefString(), RefString(nullptr), RefString(""), RefString("", 0)};
    for (const RefString& s : forms) {
        EXPECT_EQ(s.capacity(), 0);
        EXPECT_EQ(s.length(), 0);
        EXPECT_TRUE(s.isEmpty());
        ASSERT_NE(s.c_str(), nullptr);
        EXPECT_STREQ(s.c_str(), "");
    }
}

// A new block is text length + 36: 5 + 36 = 41 for "hello", and 37 for one character.
TEST(RefStringConstruct, NewBlockHas36BytesOverItsText)
{
    RefString s("hello");
    EXPECT_EQ(bytes(s), "hello");
    EXPECT_EQ(s.capacity(), 5 + 36);
    EXPECT_EQ(s.referenceCount(), 1);
    EXPECT_EQ(s.growthHint(), 0);
    EXPECT_TRUE(terminated(s));

    RefString one('x');
    EXPECT_EQ(bytes(one), "x");
    EXPECT_EQ(one.capacity(), 37);
}

// An explicit length copies exactly that many bytes, NULs included, and ignores the rest: 3 + 36 =
// 39.
TEST(RefStringConstruct, ExplicitLengthCopiesExactlyThatMany)
{
    RefString cut("abcdef", 3);
    EXPECT_EQ(bytes(cut), "abc");
    EXPECT_EQ(cut.capacity(), 39);

    RefString withNuls("a\0b\0", 4);
    EXPECT_EQ(withNuls.length(), 4);
    EXPECT_EQ(bytes(withNuls), std::string("a\0b\0", 4));
    EXPECT_TRUE(terminated(withNuls));
}

// Copies share one pointer and one count; leaving the scope drops the count from 3 back to 1.
TEST(RefStringShare, CopiesShareOneBlockUntilDestroyed)
{
    RefString a("shared");
    {
        RefString b(a);
        RefString c = b;
        EXPECT_EQ(a.c_str(), b.c_str());
        EXPECT_EQ(a.c_str(), c.c_str());
        EXPECT_EQ(a.referenceCount(), 3);
    }
    EXPECT_EQ(a.referenceCount(), 1);
    EXPECT_EQ(bytes(a), "shared");
}

// release makes only b blockless; a keeps the block, now with a count of 1.
TEST(RefStringShare, ReleaseEmptiesOnlyThisObject)
{
    RefString a("text");
    RefString b(a);
    b.release();
    EXPECT_EQ(b.capacity(), 0);
    EXPECT_STREQ(b.c_str(), "");
    EXPECT_EQ(a.referenceCount(), 1);
    EXPECT_EQ(bytes(a), "text");
}

// Assignment shares b's block and releases a's old one, which keep then holds alone.
TEST(RefStringAssign, FromRefStringSharesAndReleasesTheOld)
{
    RefString a("first");
    RefString keep(a);
    RefString b("second");
    a = b;
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_EQ(b.referenceCount(), 2);
    EXPECT_EQ(keep.referenceCount(), 1);

    // Self-assignment and assigning the same block again must not bump the count, which stays 2.
    a = a;
    EXPECT_EQ(b.referenceCount(), 2);
    a = b;
    EXPECT_EQ(b.referenceCount(), 2);

    // Assigning a blockless string releases the shared block, leaving b its only owner.
    a = RefString();
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(b.referenceCount(), 1);
}

// Without a hint, assigning text to a shared block builds a fresh one of exactly 3 + 36 bytes and
// leaves the sharer untouched.
TEST(RefStringAssign, FromTextWithoutHintMakesANewBlock)
{
    RefString s("old text that is long");
    RefString other(s);
    s = "new";
    EXPECT_EQ(bytes(s), "new");
    EXPECT_EQ(s.capacity(), 3 + 36);
    EXPECT_EQ(bytes(other), "old text that is long");
    EXPECT_EQ(other.referenceCount(), 1);

    // Empty text and null both drop the block entirely, returning to capacity 0.
    s = "";
    EXPECT_EQ(s.capacity(), 0);
    s = "x";
    s = nullptr;
    EXPECT_EQ(s.capacity(), 0);
}

// reserve(20, 10) gives 20 + 36 = 56. Text that fits is written in place and the hint kept; even
// "" keeps the block, with length 0.
TEST(RefStringAssign, FromTextKeepsAHintedBlock)
{
    RefString s;
    s.reserve(20, 10);
    ASSERT_EQ(s.capacity(), 56);
    s = "fits in room";
    EXPECT_EQ(bytes(s), "fits in room");
    EXPECT_EQ(s.capacity(), 56);
    EXPECT_EQ(s.growthHint(), 10);

    s = "";
    EXPECT_EQ(s.capacity(), 56);
    EXPECT_EQ(s.length(), 0);
    EXPECT_TRUE(s == "");

    // 40 characters exceed the room of 32: the hinted growth doubles 56 to 120.
    s = "0123456789012345678901234567890123456789";
    EXPECT_EQ(s.length(), 40);
    EXPECT_EQ(s.capacity(), 120);
    EXPECT_TRUE(terminated(s));
}

// Even a hinted block is not written in place while shared: the assignment detaches s first.
TEST(RefStringAssign, FromTextOnASharedHintedBlockLeavesTheSharer)
{
    RefString s;
    s.reserve(10, 20);
    s = "before";
    RefString other(s);
    s = "after";
    EXPECT_EQ(bytes(other), "before");
    EXPECT_EQ(bytes(s), "after");
    EXPECT_EQ(other.referenceCount(), 1);
    EXPECT_EQ(s.referenceCount(), 1);
}

// Both the blockless string and a block of length 0 equal ""; any text differs from it, and the
// comparison is case-sensitive.
TEST(RefStringCompare, EmptyTextEqualsExactlyTheEmptyStrings)
{
    RefString none;
    RefString zeroLength;
    zeroLength.reserve(8, 0);
    ASSERT_NE(zeroLength.capacity(), 0);
    RefString text("abc");

    EXPECT_TRUE(none == "");
    EXPECT_TRUE(zeroLength == "");
    EXPECT_FALSE(text == "");
    EXPECT_FALSE(none != "");
    EXPECT_FALSE(zeroLength != "");
    EXPECT_TRUE(text != "");

    EXPECT_FALSE(none == "abc");
    EXPECT_TRUE(text == "abc");
    EXPECT_FALSE(text == "ABC");
    EXPECT_FALSE(text == "abcd");
    EXPECT_TRUE(text != "ab");
}

// Positions are 1-based, and 0 means not found. An empty needle is found at 1 in "abc".
TEST(RefStringFind, FirstOccurrenceOneBased)
{
    struct Case {
        const char* haystack;
        const char* needle;
        int position;
    } cases[] = {
        {"", "x", 0},        {"abc", "", 1},      {"abc", "c", 3},   {"abc", "a", 1},
        {"abcabc", "ca", 3}, {"abcabc", "bc", 2}, {"abc", "abcd", 0}, {"abc", "C", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.haystack) + " / " + c.needle);
        RefString s(c.haystack);
        EXPECT_EQ(s.find(c.needle), c.position);
        EXPECT_EQ(s.find(RefString(c.needle)), c.position);
    }
    // An empty needle is found at 1 in any string that has a block, even one of length 0, but a
    // blockless string gives 0.
    RefString zeroLength;
    zeroLength.reserve(4, 0);
    EXPECT_EQ(zeroLength.find(""), 1);
    EXPECT_EQ(RefString().find(""), 0);
}

// The result is the 1-based position of the last character that belongs to the set: in "a:b;c"
// with ":;", the ';' at 4 wins over the ':' at 2.
TEST(RefStringFind, FindCharSearchesFromTheEnd)
{
    struct Case {
        const char* text;
        const char* set;
        int position;
    } cases[] = {
        {"a\\b\\c", "\\", 4}, {"a:b;c", ":;", 4}, {"a;b:c", ":;", 4}, {"xabc", "x", 1},
        {"abc", "x", 0},      {"", "x", 0},       {"abcX", "X", 4},   {"a/b\\c", "\\/", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.set);
        EXPECT_EQ(RefString(c.text).findChar(c.set), c.position);
    }
    // An embedded NUL is not a member of any set.
    EXPECT_EQ(RefString("a\0b", 3).findChar("a"), 1);
}

// start is 1-based and a count of 0 means to the end. A count past the end is clipped, and a start
// past the end gives "".
TEST(RefStringMid, OneBasedStartAndCutCount)
{
    struct Case {
        int start;
        int count;
        const char* result;
    } cases[] = {
        {2, 0, "bcd"}, {3, 10, "cd"}, {5, 1, ""}, {1, 1, "a"},
        {4, 1, "d"},   {1, 0, "abcd"}, {2, 2, "bc"}, {9, 0, ""},
    };
    RefString s("abcd");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "," + std::to_string(c.count));
        RefString cut = s.mid(c.start, c.count);
        EXPECT_EQ(bytes(cut), c.result);
        EXPECT_TRUE(terminated(cut));
    }
    // Cutting from a blockless string stays blockless, and cutting never changes the source.
    EXPECT_EQ(RefString().mid(1, 0).capacity(), 0);
    EXPECT_EQ(bytes(s), "abcd");
    // A count of 0 stops at the first NUL; an explicit count takes the bytes as they are.
    RefString nuls("ab\0cd", 5);
    EXPECT_EQ(bytes(nuls.mid(1, 0)), "ab");
    EXPECT_EQ(bytes(nuls.mid(2, 3)), std::string("b\0c", 3));
}

// + builds a new string; both operands keep a count of 1, so neither block is shared with the
// result. A blockless operand on either side is simply skipped.
TEST(RefStringConcat, PlusLeavesTheOperandsAlone)
{
    RefString a("ab");
    RefString b("cd");
    RefString joined = a + b;
    EXPECT_EQ(bytes(joined), "abcd");
    EXPECT_EQ(bytes(a + "xyz"), "abxyz");
    EXPECT_EQ(bytes(a), "ab");
    EXPECT_EQ(a.referenceCount(), 1);
    EXPECT_EQ(b.referenceCount(), 1);
    EXPECT_EQ(bytes(RefString() + "x"), "x");
    EXPECT_EQ(bytes(a + RefString()), "ab");
}

// at takes a 1-based position and returns a pointer into the block itself, so at(1) is c_str().
TEST(RefStringAt, PointsIntoTheBlock)
{
    RefString s("abc");
    EXPECT_EQ(s.at(1), s.c_str());
    EXPECT_EQ(*s.at(2), 'b');
    EXPECT_EQ(*s.at(3), 'c');
}

// Bytes are compared as signed char, so every byte from 0x80 up is negative and trimmed together
// with NUL and spaces. For example, 0xE9 is -23, while 0x7F is 127 and stays.
TEST(RefStringTrimmed, CutsEverySignedByteUpTo32)
{
    struct Case {
        std::string text;
        std::string result;
    } cases[] = {
        {" \tx \r\n", "x"},
        {"abc\xE9", "abc"},
        {"\xA0\xFFx\x80", "x"},
        {"\x01\x1F!\x7F\x20", "!\x7F"},
        {"  a b  ", "a b"},
        {std::string("\0x\0", 3), "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RefString t = RefString(c.text.data(), static_cast<int>(c.text.size())).trimmed();
        EXPECT_EQ(bytes(t), c.result);
        EXPECT_TRUE(terminated(t));
    }
}

// When nothing is cut, the result shares the source block and the count becomes 2. When everything
// is cut, including a block of length 0, the result is blockless.
TEST(RefStringTrimmed, SharesWhenNothingIsCutAndIsBlocklessWhenAllIs)
{
    RefString s("ab");
    RefString t = s.trimmed();
    EXPECT_EQ(t.c_str(), s.c_str());
    EXPECT_EQ(s.referenceCount(), 2);

    EXPECT_EQ(RefString(" \t\xE9 ").trimmed().capacity(), 0);
    EXPECT_EQ(RefString().trimmed().capacity(), 0);
    RefString zeroLength;
    zeroLength.reserve(4, 0);
    EXPECT_EQ(zeroLength.trimmed().capacity(), 0);
}

// Case conversion always makes a new block, even when nothing changes, and stops at the first NUL,
// so "Ab\0Cd" becomes "AB"; a blockless string stays blockless.
TEST(RefStringCase, FreshCopyUpToTheFirstNul)
{
    RefString s("MiXeD 9!");
    RefString lower = s.toLower();
    RefString upper = s.toUpper();
    EXPECT_EQ(bytes(lower), "mixed 9!");
    EXPECT_EQ(bytes(upper), "MIXED 9!");
    EXPECT_EQ(bytes(s), "MiXeD 9!");

    RefString same("abc");
    RefString copy = same.toLower();
    EXPECT_NE(copy.c_str(), same.c_str());
    EXPECT_EQ(same.referenceCount(), 1);

    EXPECT_EQ(bytes(RefString("Ab\0Cd", 5).toUpper()), "AB");
    EXPECT_EQ(RefString().toLower().capacity(), 0);
}
