// The writing operations of RefString: appends, inserts, lengths, buffers,
// clearing, reserving and the growth rule.

#include "StringBytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A string of `length` characters in a block of exactly length + 36 bytes.
RefString filled(int length, char c = 'a')
{
    // The character count goes through c_str, so the fill character must not be NUL; every test
    // here uses letters.
    return RefString(std::string(length, c).c_str());
}

} // namespace

TEST(RefStringAppend, PlusEqualsFillsTheRoomThenGrowsToLengthPlus36)
{
    RefString s("abc");  // capacity 39: room for 15
    s += RefString("defghijklmnx");
    EXPECT_EQ(bytes(s), "abcdefghijklmnx");
    EXPECT_EQ(s.capacity(), 39);
    // The 12 characters above bring "abc" to 15, exactly its room, so the block stays; this one
    // character passes the room, and the new block is sized at the new length 16 plus 36.
    s += RefString("!");
    EXPECT_EQ(bytes(s), "abcdefghijklmnx!");
    EXPECT_EQ(s.capacity(), 16 + 36);
    EXPECT_TRUE(terminated(s));
}

TEST(RefStringAppend, PlusEqualsWithEmptySides)
{
    RefString other("text");
    RefString s;
    // Appending to a string with no block shares the other string's block instead of copying it,
    // so the pointers match and the count is 2.
    s += other;
    EXPECT_EQ(s.c_str(), other.c_str());
    EXPECT_EQ(other.referenceCount(), 2);

    RefString t("abc");
    const char* before = t.c_str();
    // Appending an empty string leaves the block and its address untouched.
    t += RefString();
    EXPECT_EQ(t.c_str(), before);
    EXPECT_EQ(bytes(t), "abc");
}

TEST(RefStringAppend, ToItself)
{
    RefString fits("abcde");
    // "abcde" has a capacity of 5 + 36 = 41, which leaves room for 17, so all ten characters fit
    // in place even though the source is the string itself.
    fits += fits;
    EXPECT_EQ(bytes(fits), "abcdeabcde");

    RefString grows = filled(15);  // 30 characters exceed the room of 27
    grows += grows;
    EXPECT_EQ(bytes(grows), std::string(30, 'a'));
    EXPECT_EQ(grows.capacity(), 66);

    RefString shared("xy");
    RefString copy(shared);
    // The block is shared, so the append writes into a private copy; copy keeps "xy" and becomes
    // the old block's only holder.
    shared += shared;
    EXPECT_EQ(bytes(shared), "xyxy");
    EXPECT_EQ(bytes(copy), "xy");
    EXPECT_EQ(copy.referenceCount(), 1);
}

TEST(RefStringAppend, LengthBelowOneMeansTheWholeText)
{
    RefString s("ab");
    // A length of 0 or below takes the whole text ("cdef", "gh"), while 2 takes only "ij" of
    // "ijkl".
    s.append("cdef", 0);
    s.append("gh", -3);
    s.append("ijkl", 2);
    EXPECT_EQ(bytes(s), "abcdefghij");

    RefString none;
    // Appending nothing to a string with no block creates no block; the first real append below
    // makes one of 3 + 36 = 39.
    none.append("", 0);
    EXPECT_EQ(none.capacity(), 0);
    none.append("xyz", 0);
    EXPECT_EQ(bytes(none), "xyz");
    EXPECT_EQ(none.capacity(), 39);

    RefString nuls;
    // An explicit length copies past the embedded NUL, and bytes() keeps it for the comparison.
    nuls.append("a\0b", 3);
    EXPECT_EQ(bytes(nuls), std::string("a\0b", 3));
}

TEST(RefStringAppend, FromItsOwnCharacters)
{
    RefString s("abcdef");
    s.append(s.c_str() + 2, 3);
    EXPECT_EQ(bytes(s), "abcdefcde");

    RefString big = filled(20, 'b');  // appending 20 more passes the room of 36
    // Forty characters need a new block of 40 + 36 = 76, while the source still points into the
    // old block.
    big.append(big.c_str(), 20);
    EXPECT_EQ(bytes(big), std::string(40, 'b'));
    EXPECT_EQ(big.capacity(), 76);
}

TEST(RefStringInsert, PositionsAndLengths)
{
    struct Case {
        const char* start;
        const char* text;
        int n;
        int pos;
        const char* result;
    } cases[] = {
        {"ab", "XYZ", 1, 2, "aXb"},   {"ab", "XYZ", 1, 9, "abXYZ"}, {"ab", "XYZ", 2, 1, "XYab"},
        {"ab", "XYZ", 2, 0, "XYab"},  {"ab", "XYZ", 2, -4, "XYab"}, {"ab", "XYZ", 1, 3, "abXYZ"},
        {"", "XYZ", 2, 5, "XY"},      {"", "XYZ", 0, 1, "XYZ"},     {"abcd", "-", 1, 4, "abc-d"},
    };
    // Positions count from 1, and the text goes in before that character ("ab" at 2 gives "aXb").
    // Positions of 1 or below put it at the front, and positions past the last character put it at
    // the end. A count of 0 takes the whole text.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " + " + c.text + " @" + std::to_string(c.pos));
        RefString s(c.start);
        s.insert(c.text, c.n, c.pos);
        EXPECT_EQ(bytes(s), c.result);
        EXPECT_TRUE(terminated(s));
    }
}

TEST(RefStringInsert, GrowsWhenTheRoomIsPassed)
{
    RefString s = filled(10, 'b');  // room for 22
    // filled(10) has capacity 46, so its room is 22; inserting 13 makes 23, one past the room, so
    // the new block is 23 + 36 and the text lands before the sixth character.
    s.insert("0123456789012", 13, 6);
    EXPECT_EQ(bytes(s), "bbbbb0123456789012bbbbb");
    EXPECT_EQ(s.capacity(), 23 + 36);
}

TEST(RefStringSetLength, CutsGrowsAndCreates)
{
    RefString none;
    // Setting length 0 on a string with no block creates none.
    none.setLength(0);
    EXPECT_EQ(none.capacity(), 0);

    RefString s("abcdef");
    // Cutting keeps the block of 6 + 36 and writes the terminator at the new length.
    s.setLength(3);
    EXPECT_EQ(bytes(s), "abc");
    EXPECT_TRUE(terminated(s));
    EXPECT_EQ(s.capacity(), 42);

    // A negative length counts as 0, and the block stays.
    s.setLength(-5);
    EXPECT_EQ(s.length(), 0);
    EXPECT_EQ(s.capacity(), 42);

    s.setLength(18);  // the room of 42 - 24
    EXPECT_EQ(s.capacity(), 42);
    s.setLength(19);
    EXPECT_EQ(s.capacity(), 19 + 36);
    EXPECT_TRUE(terminated(s));

    RefString fresh;
    // On a string with no block, the length creates a block of 5 + 36, terminated at 5.
    fresh.setLength(5);
    EXPECT_EQ(fresh.length(), 5);
    EXPECT_EQ(fresh.capacity(), 41);
    EXPECT_TRUE(terminated(fresh));
}

TEST(RefStringBuffer, WriteThroughTheBufferThenRelease)
{
    RefString none;
    EXPECT_EQ(none.getBuffer(), nullptr);

    RefString s("abcdef");
    RefString copy(s);
    // The block is shared with copy, so getBuffer must hand out a private block; otherwise these
    // writes would show through copy.
    char* buffer = s.getBuffer();
    ASSERT_NE(buffer, copy.c_str());
    buffer[0] = 'h';
    buffer[1] = 'i';
    buffer[2] = '\0';
    // The new length comes from the written terminator, so the string reads "hi" and not six
    // characters.
    s.releaseBuffer();
    EXPECT_EQ(bytes(s), "hi");
    EXPECT_EQ(bytes(copy), "abcdef");
    EXPECT_EQ(copy.referenceCount(), 1);

    // The characters may be written up to the room of the block.
    RefString room("x");
    char* chars = room.getBuffer();
    // "x" has a capacity of 37, so the room is 13 characters, with the terminator written right
    // behind them.
    std::string longer(room.capacity() - 24, 'z');
    longer.copy(chars, longer.size());
    chars[longer.size()] = '\0';
    room.releaseBuffer();
    EXPECT_EQ(bytes(room), longer);
}

TEST(RefStringClear, KeepsOnlyAHintedBlock)
{
    RefString hinted;
    hinted.reserve(100, 20);
    hinted = "some text";
    // With a growth hint set, clear keeps the 100 + 36 block and only empties it. The plain string
    // below lets go of both its block and its share in it.
    hinted.clear();
    EXPECT_EQ(hinted.capacity(), 136);
    EXPECT_EQ(hinted.length(), 0);
    EXPECT_TRUE(hinted == "");

    RefString plain("text");
    RefString copy(plain);
    plain.clear();
    EXPECT_EQ(plain.capacity(), 0);
    EXPECT_EQ(copy.referenceCount(), 1);

    RefString none;
    none.clear();
    EXPECT_EQ(none.capacity(), 0);
}

TEST(RefStringReserve, SetsTheHintWithoutCopyingOrGrowing)
{
    RefString s;
    s.reserve(100, 20);
    EXPECT_EQ(s.capacity(), 136);
    EXPECT_EQ(s.length(), 0);
    EXPECT_EQ(s.referenceCount(), 1);
    EXPECT_EQ(s.growthHint(), 20);
    EXPECT_TRUE(terminated(s));

    RefString t("abc");
    RefString sharer(t);
    // On a shared block, reserve neither copies nor grows; the hint it sets is seen by the other
    // holder too.
    t.reserve(1000, 10);
    EXPECT_EQ(t.capacity(), 39);
    EXPECT_EQ(t.referenceCount(), 2);
    EXPECT_EQ(sharer.growthHint(), 10);
    EXPECT_EQ(bytes(t), "abc");
}

TEST(RefStringGrowth, HintScalesTheCapacityInTenths)
{
    struct Case {
        int reserved;
        int hint;
        int needed;
        int capacity;
    } cases[] = {
        {100, 0, 113, 113 + 36},   // no hint: just enough
        {100, 10, 113, 280},        // 136 -> 14 tenths x 20: doubles (rounded up)
        {100, 20, 113, 420},        // triples
        {100, 1, 113, 154},         // 14 x 11 leaves 41 over the need
        {100, 1, 119, 155},         // 154 would leave 35: the 36-byte floor wins
        {100, 10, 300, 336},        // a need beyond the scaled size
        {0, 10, 13, 80},            // 36 -> 4 tenths x 20
    };
    // The rows fit one rule: round the old capacity up to tens, then multiply by 10 + hint, unless
    // that leaves under 36 bytes over the need, in which case need + 36 wins. For example, 136
    // rounds to 14 tens, and 14 x 11 = 154 leaves 41 over 113 but only 35 over 119.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hint) + " / " + std::to_string(c.needed));
        RefString s;
        s.reserve(c.reserved, c.hint);
        s.append(std::string(c.needed, 'g').c_str(), c.needed);
        EXPECT_EQ(s.length(), c.needed);
        EXPECT_EQ(s.capacity(), c.capacity);
        EXPECT_EQ(s.growthHint(), c.hint);
        EXPECT_TRUE(terminated(s));
    }
}

TEST(RefStringGrowth, RepeatedAppendsWithAHintGrowGeometrically)
{
    RefString s;
    s.reserve(64, 10);
    int growths = 0;
    int last = s.capacity();
    // The block starts at 64 + 36 = 100; each change of capacity counts as one growth.
    for (int i = 0; i < 10000; ++i) {
        s.append("0123456789abcdef", 16);
        if (s.capacity() != last) {
            ++growths;
            last = s.capacity();
        }
    }
    EXPECT_EQ(s.length(), 160000);
    EXPECT_EQ(growths, 11);  // 100 bytes doubled 11 times hold 160 000
    // mid counts from 1 here, so position 159985 starts the last 16 of the 160 000 characters.
    EXPECT_EQ(bytes(s.mid(159985, 16)), "0123456789abcdef");
}

TEST(RefStringMakeUnique, CopiesHeaderAndCharacters)
{
    RefString a;
    a.reserve(50, 20);
    a = "payload";
    RefString b(a);
    // b gets its own block with the same capacity and hint, and a is left as the only holder of
    // the old one.
    b.makeUnique();
    EXPECT_NE(a.c_str(), b.c_str());
    EXPECT_EQ(bytes(b), "payload");
    EXPECT_EQ(b.capacity(), a.capacity());
    EXPECT_EQ(b.growthHint(), 20);
    EXPECT_EQ(a.referenceCount(), 1);
    EXPECT_EQ(b.referenceCount(), 1);

    const char* before = b.c_str();
    // A block that is already held alone is kept as it is.
    b.makeUnique();
    EXPECT_EQ(b.c_str(), before);
}
