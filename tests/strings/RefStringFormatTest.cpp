// printf-style formatting into RefString, its 4 MiB limit, and the two
// Latin-1/UTF-8 converters.

#include "StringBytes.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

namespace {

const int limit = 0x400000;  // 4 MiB: the first result length that cannot be formatted

// Passes the variadic arguments on as a va_list, so appendFormatV is tested by the same cases as
// appendFormat.
int appendViaList(RefString& s, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int added = s.appendFormatV(fmt, args);
    va_end(args);
    return added;
}

} // namespace

// On a blockless string, format allocates exactly result length + 36: 9 + 36 = 45 here, and 5000 +
// 36 = 5036 below.
TEST(RefStringFormat, OnAnEmptyStringMakesABlockForTheResult)
{
    RefString s;
    EXPECT_EQ(s.format("%s=%d", "port", 8080), 9);
    EXPECT_EQ(bytes(s), "port=8080");
    EXPECT_EQ(s.capacity(), 45);

    RefString big;
    EXPECT_EQ(big.format("%5000d", 7), 5000);
    EXPECT_EQ(big.capacity(), 5036);
    EXPECT_EQ(big.c_str()[4999], '7');
    EXPECT_TRUE(terminated(big));
}

// format replaces rather than appends, and an empty result leaves length 0 that still equals "".
TEST(RefStringFormat, ReplacesTheContents)
{
    RefString s("an old and rather long text");
    EXPECT_EQ(s.format("%c", 'x'), 1);
    EXPECT_EQ(bytes(s), "x");
    EXPECT_TRUE(terminated(s));
    EXPECT_EQ(s.format("%s", ""), 0);
    EXPECT_TRUE(s == "");
}

TEST(RefStringFormat, AResultThatFitsKeepsBlockAndHint)
{
    RefString s;
    s.reserve(10, 20);  // capacity 46: room for 21 characters and the NUL
    EXPECT_EQ(s.format("%021d", 5), 21);
    EXPECT_EQ(s.capacity(), 46);
    EXPECT_EQ(s.growthHint(), 20);
    EXPECT_EQ(bytes(s), std::string(20, '0') + "5");

    // 22 characters plus the NUL no longer fit, so a fresh block of exactly 22 + 36 = 58 bytes is
    // made, and the hint is not carried over.
    EXPECT_EQ(s.format("%022d", 5), 22);
    EXPECT_EQ(s.capacity(), 22 + 36);
    EXPECT_EQ(s.growthHint(), 0);
    EXPECT_EQ(bytes(s), std::string(21, '0') + "5");
}

// One byte under the limit still succeeds and is sized by the usual rule: length + 36.
TEST(RefStringFormat, UpToTheFourMebibyteLimit)
{
    RefString s;
    ASSERT_EQ(s.format("%*s", limit - 1, "z"), limit - 1);
    EXPECT_EQ(s.length(), limit - 1);
    EXPECT_EQ(s.capacity(), limit - 1 + 36);
    EXPECT_EQ(s.c_str()[limit - 2], 'z');
    EXPECT_TRUE(terminated(s));
}

// Every result at or above the limit returns a negative value. format leaves the string empty even
// when it held text before, and c_str still gives "".
TEST(RefStringFormat, FourMebibytesOrMoreFailCleanly)
{
    for (int size : {limit, limit + 1, 3 * limit}) {
        SCOPED_TRACE(size);
        RefString none;
        EXPECT_LT(none.format("%*s", size, "z"), 0);
        EXPECT_EQ(none.length(), 0);

        RefString s("before");
        EXPECT_LT(s.format("%*s", size, "z"), 0);
        EXPECT_TRUE(s.isEmpty());
        EXPECT_STREQ(s.c_str(), "");
    }
}

TEST(RefStringAppendFormat, AppendsIntoTheRoomThenGrows)
{
    RefString s("abc");  // capacity 39: 12 bytes behind the text
    // 3 + 11 = 14 characters fit in the existing block, so its capacity stays 39.
    EXPECT_EQ(s.appendFormat("%d-%s", 42, "12345678"), 11);
    EXPECT_EQ(bytes(s), "abc42-12345678");
    EXPECT_EQ(s.capacity(), 39);

    EXPECT_EQ(s.appendFormat("%c", '!'), 1);  // 1 byte left: the NUL would not fit
    EXPECT_EQ(bytes(s), "abc42-12345678!");
    // Growth without a hint is sized exactly: new length 15 + 36 = 51.
    EXPECT_EQ(s.capacity(), 15 + 36);
    EXPECT_TRUE(terminated(s));

    RefString none;
    // A blockless string gets a new block of 3 + 36 = 39, just as a constructor would make.
    EXPECT_EQ(none.appendFormat("%s", "new"), 3);
    EXPECT_EQ(bytes(none), "new");
    EXPECT_EQ(none.capacity(), 39);

    RefString list;
    // The va_list form appends as well: 3 characters, then 6 more, for 9 in all.
    EXPECT_EQ(appendViaList(list, "%d,%d", 1, 2), 3);
    EXPECT_EQ(appendViaList(list, ",%s", "three"), 6);
    EXPECT_EQ(bytes(list), "1,2,three");
}

TEST(RefStringAppendFormat, GrowsByTheHint)
{
    RefString s;
    s.reserve(10, 10);  // 46 -> 5 tenths x 20
    EXPECT_EQ(s.appendFormat("%30s", "x"), 30);
    // With a hint the block grows to 100 rather than 30 + 36 = 66, and the hint survives the
    // growth.
    EXPECT_EQ(s.capacity(), 100);
    EXPECT_EQ(s.growthHint(), 10);
}

// Unlike format, a failing appendFormat keeps the old text and its terminator.
TEST(RefStringAppendFormat, FourMebibytesOrMoreLeaveTheStringAsItWas)
{
    RefString s("keep");
    EXPECT_LT(s.appendFormat("%*s", limit, "z"), 0);
    EXPECT_EQ(bytes(s), "keep");
    EXPECT_TRUE(terminated(s));

    RefString none;
    EXPECT_LT(none.appendFormat("%*s", limit, "z"), 0);
    EXPECT_EQ(none.length(), 0);

    // The limit applies to each appended result, not to the total: "keep" plus limit - 1 gives
    // limit + 3, and mid shows the old prefix survived the move to a larger block.
    EXPECT_EQ(s.appendFormat("%*s", limit - 1, "z"), limit - 1);
    EXPECT_EQ(s.length(), limit + 3);
    EXPECT_EQ(bytes(s.mid(1, 4)), "keep");
}

// Bytes below 0x80 are copied as they are; each higher byte becomes the two-byte UTF-8 form with
// lead C2 or C3. The sized and unsized calls must agree.
TEST(RefStringConvert, Latin1ToUtf8)
{
    struct Case {
        std::string latin1;
        std::string utf8;
    } cases[] = {
        {"plain", "plain"},
        {"a\xE9", "a\xC3\xA9"},
        {"\xA0\xBF", "\xC2\xA0\xC2\xBF"},
        {"\x80\xC0\xFF", "\xC2\x80\xC3\x80\xC3\xBF"},
        {"S\xE3o Jo\xE3o", "S\xC3\xA3o Jo\xC3\xA3o"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latin1);
        RefString out = RefString::latin1ToUtf8(c.latin1.c_str());
        EXPECT_EQ(bytes(out), c.utf8);
        EXPECT_TRUE(terminated(out));
        EXPECT_EQ(bytes(RefString::latin1ToUtf8(c.latin1.c_str(), static_cast<int>(c.latin1.size()))),
                  c.utf8);
    }
    // Sized for 2 x n; the conversion stops at the text's NUL.
    RefString sized = RefString::latin1ToUtf8("\xE9\xE9", 10);
    EXPECT_EQ(bytes(sized), "\xC3\xA9\xC3\xA9");
    // The block is sized from the given length, 2 × 10 + 36, not from the 4 bytes produced.
    EXPECT_EQ(sized.capacity(), 20 + 36);
    EXPECT_TRUE(RefString::latin1ToUtf8("").isEmpty());
}

// Each character outside Latin-1, and each stray byte, becomes one replacement character. A C2 or
// C3 lead always takes the byte after it, whatever that byte is.
TEST(RefStringConvert, Utf8ToLatin1)
{
    struct Case {
        std::string utf8;
        std::string latin1;
    } cases[] = {
        {"plain", "plain"},
        {"a\xC3\xA9", "a\xE9"},
        {"\xC2\xA0\xC2\xBF\xC3\x80\xC3\xBF", "\xA0\xBF\xC0\xFF"},
        {"\xC3\x41z", "?z"},           // the byte after C2/C3 goes with it
        {"\xC2\xC3\xA9", "??"},        // C3 swallowed; A9 alone is foreign
        {"x\xC3", "x?"},               // a NUL after C3 ends the text
        {"\xE2\x82\xAC!", "?!"},       // a three-byte character
        {"\xF0\x9F\x98\x80y", "?y"},   // a four-byte character
        {"\x80\x80\x80z", "?z"},       // stray continuation bytes
        {"\xFF\xFE", "??"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        RefString out = RefString::utf8ToLatin1(c.utf8.c_str(), '?');
        EXPECT_EQ(bytes(out), c.latin1);
        EXPECT_TRUE(terminated(out));
    }
    // The capacity follows the given length, 5 + 36, although the result is only 4 bytes.
    EXPECT_EQ(RefString::utf8ToLatin1("caf\xC3\xA9", '?', 5).capacity(), 5 + 36);
    EXPECT_TRUE(RefString::utf8ToLatin1("", '?').isEmpty());
}

TEST(RefStringConvert, EveryLatin1ByteSurvivesTheRoundTrip)
{
    // Starts at 1 because a NUL would end the input text. 127 bytes stay single and 128 become two
    // bytes: 127 + 256 = 383.
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    RefString utf8 = RefString::latin1ToUtf8(all.c_str());
    EXPECT_EQ(utf8.length(), 127 + 2 * 128);
    EXPECT_EQ(bytes(RefString::utf8ToLatin1(utf8.c_str(), '?')), all);
}
