/*
 * Checks that passwords survive scramblePassword and unscramblePassword, and the unsalted pair,
 * for every length, for any byte value and for bad input. unscrambleByHand reads the layout on its
 * own terms, so the tests do not rest only on the library's own reader. The salted text is the
 * mark 'x', eight lowercase hex digits of salt, then eight hex digits per four-byte word. Each
 * word is XORed with the salt and with one of two constants, chosen by the word's turn.
 */
#include "admin/PasswordScrambler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Reads the salted text back by hand: mark, salt, then one word per turn.
std::string unscrambleByHand(const RefString& text)
{
    // The two constants alternate by turn, and the stored salt is itself XORed with the first.
    const uint32_t constants[2] = {0x3c5e71d2, 0x6b90a4f3};
    unsigned salt = 0;
    EXPECT_EQ(std::sscanf(text.c_str(), "x%8x", &salt), 1);
    salt ^= constants[0];
    std::string bytes;
    // Groups start at 9, after the mark and the eight salt digits; even turns take the first
    // constant and odd turns the second.
    for (int at = 9, turn = 0; at < text.length(); at += 8, ++turn) {
        unsigned word = 0;
        EXPECT_EQ(std::sscanf(text.c_str() + at, "%8x", &word), 1);
        word ^= constants[turn % 2] ^ salt;
        // The word is read back low byte first, so 0x64636261 gives "abcd".
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>(word >> (8 * i));
    }
    return bytes;
}

} // namespace

TEST(PasswordScrambler, SaltedLayoutForEveryLength)
{
    // Lengths 0 to 13 cover every remainder modulo 4 at least three times.
    for (int length = 0; length <= 13; ++length) {
        std::string password;
        for (int i = 0; i < length; ++i)
            password += static_cast<char>('a' + i);
        RefString text = scramblePassword(password.c_str());
        SCOPED_TRACE(password);
        // There is always one word more than length / 4: length 4 gives 9 + 8 * 2 = 25 characters,
        // and length 0 gives 17.
        EXPECT_EQ(text.length(), 9 + 8 * (length / 4 + 1));
        EXPECT_EQ(text.c_str()[0], 'x');
        for (int i = 1; i < text.length(); ++i)
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text.c_str()[i])) &&
                        !std::isupper(static_cast<unsigned char>(text.c_str()[i])));
        std::string words = unscrambleByHand(text);
        // The last word is filled with 4 - length % 4 zero bytes, so length 4 ends in a whole zero
        // word.
        EXPECT_EQ(words, password + std::string(4 - length % 4, '\0'));
        EXPECT_STREQ(unscramblePassword(text.c_str()).c_str(), password.c_str());
    }
}

TEST(PasswordScrambler, FreshSaltEachTime)
{
    RefString first = scramblePassword("segredo");
    RefString second = scramblePassword("segredo");
    // Each call draws a new salt, so the two texts differ while both still read back.
    EXPECT_NE(first, second.c_str());
    EXPECT_STREQ(unscramblePassword(first.c_str()).c_str(), "segredo");
    EXPECT_STREQ(unscramblePassword(second.c_str()).c_str(), "segredo");
}

TEST(PasswordScrambler, SaltUsesFifteenBitsOfEachDraw)
{
    for (int i = 0; i < 50; ++i) {
        unsigned salt = 0;
        RefString text = scramblePassword("p");
        ASSERT_EQ(std::sscanf(text.c_str(), "x%8x", &salt), 1);
        // Removing the first constant gives the raw salt; bit 15 and bit 31 must be clear in each
        // of 50 draws.
        EXPECT_EQ((salt ^ 0x3c5e71d2u) & 0x80008000u, 0u);
    }
}

TEST(PasswordScrambler, BytesAboveAsciiComeBack)
{
    // Bytes of 0x80 and above must keep their value through the hex words and the XORs.
    const char password[] = "s\xe9nh\xe3 \xff\x80!";
    EXPECT_STREQ(unscramblePassword(scramblePassword(password).c_str()).c_str(), password);
}

TEST(PasswordScrambler, UnsaltedForm)
{
    // "abcd" is the word 0x64636261; turn 0 uses the first constant, the last
    // word (turn 1, no bytes left) the second.
    RefString text = scramblePasswordUnsalted("abcd");
    char expected[32];
    // There is no mark and no salt: the second group is the second constant alone, because the
    // padding word is all zero bytes.
    std::snprintf(expected, sizeof expected, "%08x%08x", 0x64636261u ^ 0x3c5e71d2u, 0x6b90a4f3u);
    EXPECT_STREQ(text.c_str(), expected);
    // unscramblePassword also reads a text without the leading mark.
    EXPECT_STREQ(unscramblePassword(expected).c_str(), "abcd");
    EXPECT_STREQ(unscramblePasswordUnsalted(expected).c_str(), "abcd");
}

TEST(PasswordScrambler, HostileTextsNeverOverrun)
{
    // These cover empty text, a mark alone, groups cut short and non-hex digits.
    const char* texts[] = {"", "x", "x1", "x12345678", "xzzzzzzzz1", "x00000000zz", "0", "zzzzzzzzzzzzzzzzz",
                           "x3c5e71d26b90a4f"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        RefString password = unscramblePassword(text);
        // At most four bytes come out for each eight characters, plus one word.
        EXPECT_LE(password.length(), 4 * (static_cast<int>(std::strlen(text)) / 8 + 1));
    }
    // The salt cancels out: a text made of the mark and the first constant has
    // salt 0, so the next group reads as the unsalted form.
    char text[32];
    // The salt group equals the first constant, so the salt is 0 and the word 0x00636261 comes out
    // as "abc" followed by a zero byte, which ends the password.
    std::snprintf(text, sizeof text, "x%08x%08x", 0x3c5e71d2u, 0x00636261u ^ 0x3c5e71d2u);
    EXPECT_STREQ(unscramblePassword(text).c_str(), "abc");
}
