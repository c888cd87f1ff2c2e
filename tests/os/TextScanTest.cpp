// The tokenizer, token readers, wildcard matchers, the line-end cut and the
// version-code table.

#include "os/TextScan.h"
#include "os/VersionCode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Calls splitNext until it returns null and hands back where the cursor stopped, so tests can
// compare it with offsets into text. It takes a char* because the tokens are ended inside text
// itself, so text must be a writable array.
std::vector<std::string> splitAll(char* text, char delimiter, char** cursorOut = nullptr)
{
    std::vector<std::string> tokens;
    char* cursor = text;
    while (char* token = splitNext(&cursor, delimiter))
        tokens.push_back(token);
    if (cursorOut)
        *cursorOut = cursor;
    return tokens;
}

using Reader = bool (*)(const char**, char*, int, char);

// prefix is passed as the matcher's third argument. When it is set, a name that only begins with
// what the pattern covers still matches.
struct WildcardCase {
    const char* name;
    const char* pattern;
    bool prefix;
    bool match;
};

// The array is taken by reference, so N is deduced and the range loop sees every row.
template <size_t N>
void expectMatches(bool (*matcher)(const char*, const char*, bool), const WildcardCase (&cases)[N])
{
    for (const WildcardCase& c : cases)
        EXPECT_EQ(matcher(c.name, c.pattern, c.prefix), c.match)
            << c.name << " ~ " << c.pattern << (c.prefix ? " (prefix)" : "");
}

} // namespace

TEST(SplitNext, StatusLineThenNull)
{
    // The two blanks after the version give no empty token, because a run of delimiters counts as
    // one.
    char text[] = "HTTP/1.0  200 OK\r\nServer: x";
    char* cursor;
    // The status line has 16 characters: 8 for the version, 2 blanks, 3 for 200, 1 blank and 2 for
    // OK. So the CR is at index 16, and the Server line is never reached.
    EXPECT_EQ(splitAll(text, ' ', &cursor), (std::vector<std::string>{"HTTP/1.0", "200", "OK"}));
    EXPECT_EQ(cursor, text + 17); // behind the CR, on the LF
    // Once the line end is reached, a further call returns null and leaves the cursor where it is.
    EXPECT_EQ(splitNext(&cursor, ' '), nullptr);
    EXPECT_EQ(cursor, text + 17);
}

TEST(SplitNext, EdgesOfTheLine)
{
    char crFirst[] = "\r\nabc";
    char* cursor = crFirst;
    // A CR at the start gives no token and does not move the cursor.
    EXPECT_EQ(splitNext(&cursor, ' '), nullptr);
    EXPECT_EQ(cursor, crFirst);

    char onlyDelimiters[] = ",,,";
    cursor = onlyDelimiters;
    // A text of delimiters only gives null, and the cursor is not moved past them either.
    EXPECT_EQ(splitNext(&cursor, ','), nullptr);
    EXPECT_EQ(cursor, onlyDelimiters);

    char last[] = "a,b";
    EXPECT_EQ(splitAll(last, ',', &cursor), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(cursor, last + 3); // on the terminator

    // A null cursor pointer and a cursor that points to null both give null.
    EXPECT_EQ(splitNext(nullptr, ' '), nullptr);
    char* none = nullptr;
    EXPECT_EQ(splitNext(&none, ' '), nullptr);
}

TEST(TokenReaders, ReadWord)
{
    const char* text = "key: value";
    const char* cursor = text;
    char out[16];
    // A word ends at the delimiter or, as the second call shows, at a blank, and the cursor steps
    // past that character.
    ASSERT_TRUE(readWord(&cursor, out, sizeof out, ':'));
    EXPECT_STREQ(out, "key");
    EXPECT_EQ(cursor, text + 4); // on the blank
    ASSERT_TRUE(readWord(&cursor, out, sizeof out, ':'));
    EXPECT_STREQ(out, ""); // an empty word before the blank
    EXPECT_EQ(cursor, text + 5);

    const char* unended = "key";
    cursor = unended;
    // With neither ending present, the read fails and the cursor stays at the start.
    EXPECT_FALSE(readWord(&cursor, out, sizeof out, ':'));
    EXPECT_EQ(cursor, unended);

    const char* exact = "abc:";
    cursor = exact;
    EXPECT_FALSE(readWord(&cursor, out, 3, ':')); // three characters need four bytes
    // The failed read left the cursor in place, so the retry reads the same word.
    EXPECT_TRUE(readWord(&cursor, out, 4, ':'));
    EXPECT_STREQ(out, "abc");
}

TEST(TokenReaders, ReadFieldFamily)
{
    char out[8];
    const char* text = ",,abc,def";
    const char* cursor = text;
    ASSERT_TRUE(readField(&cursor, out, sizeof out, ','));
    EXPECT_STREQ(out, "abc");
    // Leading delimiters are skipped. The cursor stops on the comma at index 5, after "abc", and
    // the next call skips it.
    EXPECT_EQ(cursor, text + 5);
    ASSERT_TRUE(readField(&cursor, out, sizeof out, ','));
    // The last field needs no closing delimiter. After it, the next call fails.
    EXPECT_STREQ(out, "def");
    EXPECT_FALSE(readField(&cursor, out, sizeof out, ','));

    // Each row gives the reader, its input, the buffer size offered and the expected field. The
    // rows show that readField refuses a control byte such as a tab, while readFieldRaw keeps it.
    // They also show that a leading CR LF is skipped and a CR ends the field, and that a field
    // needs one byte more than its length.
    struct Case {
        Reader reader;
        const char* text;
        int size;
        const char* expected; // null: refused
    } cases[] = {
        {readField, "a\tb,", 8, nullptr},
        {readFieldRaw, "a\tb,", 8, "a\tb"},
        {readField, "\r\n x\r\n", 8, " x"},
        {readField, "1234567,", 8, "1234567"},
        {readField, "12345678,", 8, nullptr},
        {readFieldRaw, "12345678", 8, nullptr},
        {readField, "\xE9t\xE9,", 8, "\xE9t\xE9"}, // cp1252 letters are not control bytes
        {readField, "", 8, nullptr},
    };
    for (const Case& c : cases) {
        const char* at = c.text;
        char field[16];
        // The 'Z' fill shows any write past the offered size.
        memset(field, 'Z', sizeof field);
        bool ok = c.reader(&at, field, c.size, ',');
        EXPECT_EQ(ok, c.expected != nullptr) << c.text;
        if (ok)
            EXPECT_STREQ(field, c.expected);
        else
            EXPECT_EQ(at, c.text) << c.text;
        EXPECT_EQ(field[c.size], 'Z') << c.text; // nothing past the given size
    }
}

TEST(TokenReaders, EitherAndSet)
{
    char out[8];
    const char* cursor = ";=name=value";
    // Either character works as a delimiter, and a leading mixed run of both is skipped.
    ASSERT_TRUE(readFieldEither(&cursor, out, sizeof out, ';', '='));
    EXPECT_STREQ(out, "name");
    ASSERT_TRUE(readFieldEither(&cursor, out, sizeof out, ';', '='));
    EXPECT_STREQ(out, "value");

    cursor = " \t\x01word\x02 rest";
    // Only the characters in the set delimit. Other control bytes stay in the field, and the
    // cursor stops on the blank after it.
    ASSERT_TRUE(readFieldSet(&cursor, out, sizeof out, " \t"));
    EXPECT_STREQ(out, "\x01word\x02");
    EXPECT_EQ(*cursor, ' ');
    ASSERT_TRUE(readFieldSet(&cursor, out, sizeof out, " \t"));
    EXPECT_STREQ(out, "rest");
    EXPECT_FALSE(readFieldSet(&cursor, out, sizeof out, " \t"));

    const char* any = "x";
    // A zero size, a null output or a null cursor all fail.
    EXPECT_FALSE(readField(&any, out, 0, ','));
    EXPECT_FALSE(readField(&any, nullptr, 8, ','));
    EXPECT_FALSE(readField(nullptr, out, 8, ','));
}

TEST(Wildcards, SingleMatcher)
{
    // The rows show that matching ignores case and that '?' and '*' never stand for '/' or '\\'.
    // The whole name must be covered unless prefix is set, and trailing stars may match nothing.
    const WildcardCase cases[] = {
        {"report.TXT", "*.txt", false, true},
        {"a/b.txt", "*.txt", false, false},
        {"a\\b.txt", "*.txt", false, false},
        {"acab", "*ab", false, false}, // no going back
        {"abc", "a", false, false},
        {"abc", "a", true, true},
        {"abc", "a*", false, true},
        {"abc", "a*", true, true},
        {"abc", "?b?", false, true},
        {"a/c", "a?c", false, false},
        {"ab", "abc", false, false},
        {"aaab", "*ab", false, true},
        {"aab", "*aab", false, true},
        {"ab", "*aab", false, false},
        {"dir/file", "*/file", false, true},
        {"x.log", "*.txt", false, false},
        {"anything", "*", false, true},
        {"abc", "abc***", false, true},
        {"", "*", false, true},
    };
    expectMatches(wildcardMatch, cases);
    // A null name fails even against "*" with prefix set.
    EXPECT_FALSE(wildcardMatch(nullptr, "*", true));
}

TEST(Wildcards, SegmentMatcher)
{
    // Unlike wildcardMatch, a star here searches onward for the text after it, so acab matches
    // *ab. A trailing star does not take up the rest of the name: a* fails on abc and * fails on
    // ab unless prefix is set. Neither a star nor '?' crosses '/', and case is ignored.
    const WildcardCase cases[] = {
        {"abc", "a*", false, false},
        {"abc", "a*", true, true},
        {"xxabyy", "*ab*yy", false, true},
        {"XXABYY", "*ab*yy", false, true},
        {"acab", "*ab", false, true}, // finds the segment further on
        {"a/xab", "*ab", false, false}, // not across '/'
        {"a/b", "*/b", false, true},
        {"abc", "abc", false, true},
        {"abcd", "abc", true, true},
        {"abcd", "abc", false, false},
        {"a", "?", false, true},
        {"/", "?", false, false},
        {"ab", "*", false, false},
    };
    expectMatches(wildcardMatchSegments, cases);
}

TEST(LineEnd, CutAtTheFirstCarriageReturnElseTheFirstLineFeed)
{
    const struct {
        const char* text;
        const char* cut;
    } cases[] = {
        {"abc\r\ndef", "abc"},
        {"ab\nc\rd", "ab\nc"},
        {"ab\ncd\n", "ab"},
        {"plain", "plain"},
        {"+OK x\r\n", "+OK x"},
        {"+OK x\n", "+OK x"},
        {"+OK x\r", "+OK x"},
    };
    for (const auto& c : cases) {
        std::string copy = c.text;
        // cutAtLineEnd writes the terminator into the text it is given and returns that text,
        // which is why the copy itself is checked as well.
        EXPECT_STREQ(cutAtLineEnd(copy.data()), c.cut) << c.text;
        EXPECT_STREQ(copy.c_str(), c.cut) << c.text;
    }
}

TEST(VersionCode, EveryRow)
{
    // Each row gives the platform id, the major and minor version, the product type, the
    // service-pack text and the expected code. The rows show that " A " and " B" change the code
    // for 4.10, that a null service pack counts as empty, and that the product type splits 6.0 and
    // 6.1. Any combination that is not in the table gives 0.
    struct Case {
        unsigned platform, major, minor, product;
        const char* servicePack;
        int code;
    } cases[] = {
        {1, 4, 0, 0, "", 2},       {1, 4, 10, 0, "", 3},      {1, 4, 10, 0, " A ", 4},
        {1, 4, 10, 0, " B", 3},    {1, 4, 90, 0, "", 5},      {0, 4, 0, 0, "", 2},
        {1, 5, 0, 0, "", 0},       {2, 4, 0, 1, "", 6},       {2, 5, 0, 1, "", 7},
        {2, 5, 1, 1, "", 8},       {2, 5, 2, 3, "", 9},       {2, 6, 0, 1, "", 10},
        {2, 6, 0, 3, "", 11},      {2, 6, 1, 3, "", 11},      {2, 6, 1, 1, "", 12},
        {2, 6, 2, 1, "", 13},      {2, 6, 3, 1, "", 13},      {2, 6, 3, 2, "", 14},
        {2, 10, 0, 1, "", 15},     {2, 10, 0, 3, "", 16},     {2, 6, 4, 1, "", 0},
        {2, 3, 51, 1, "", 0},      {2, 11, 0, 1, "", 0},      {1, 4, 10, 0, nullptr, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windowsVersionCode(c.platform, c.major, c.minor, c.product, c.servicePack), c.code)
            << c.platform << " " << c.major << "." << c.minor << " type " << c.product;
}
