/*
 * Checks the MD5 routines and the digest texts built on them. md5Init, md5Update and md5Final run
 * in that order on one Md5Context, and finalText turns the 16-byte digest into upper-case hex. The
 * tests cover the RFC 1321 suite, lengths around the padding boundaries, a million bytes fed in
 * pieces, every split of an input over updates, and the carry of the bit count into its high word.
 * makeAuthHash, makeAddressHash and their check functions are tested for the bytes they digest,
 * their text form and exact comparison.
 */
#include "digest/Md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace {

std::string finalText(Md5Context& context)
{
    uint8_t digest[md5DigestLength];
    md5Final(digest, context);
    // Upper-case digits, matching the expected texts and the form makeAuthHash writes.
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : digest) {
        // High nibble first, so each byte reads left to right.
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string hexDigest(const std::string& input)
{
    Md5Context context;
    md5Init(context);
    md5Update(context, input.data(), input.size());
    return finalText(context);
}

std::string toLower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(uint8_t(c)));
    return text;
}

std::string authHash(const char* password, uint32_t value)
{
    char text[md5TextSize];
    std::memset(text, 'z', sizeof text); // so that a missing NUL shows
    makeAuthHash(text, password, value);
    return text;
}

std::string addressHash(const char* password, const uint8_t bytes[4])
{
    char text[md5TextSize];
    makeAddressHash(text, password, bytes);
    return text;
}

uint32_t heldValue(const uint8_t bytes[4])
{
    // The bytes are copied in memory order, so the value keeps the address in network order on any
    // host.
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

} // namespace

TEST(Md5, Rfc1321TestSuite)
{
    const struct {
        const char* input;
        const char* digest;
    } suite[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : suite)
        EXPECT_EQ(hexDigest(c.input), c.digest) << '"' << c.input << '"';
}

// Lengths around the padding boundaries (55/56 bytes in the last block) and
// the block size; expected values from an independent MD5.
TEST(Md5, LengthsAroundThePaddingBoundaries)
{
    const struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "EF1772B6DFF9A122358552954AD0DF65"},  {56, "3B0C8AC703F828B04C6C197006D17218"},
        {57, "652B906D60AF96844EBD21B674F35E93"},  {63, "B06521F39153D618550606BE297466D5"},
        {64, "014842D480B571495A4A0363793F7367"},  {65, "C743A45E0D2E6A95CB859ADAE0248435"},
        {119, "8A7BD0732ED6A28CE75F6DABC90E1613"}, {120, "5F61C0CCAD4CAC44C75FF505E1F1E537"},
        {128, "E510683B3F5FFE4093D021808BC6FF70"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexDigest(std::string(c.length, 'a')), c.digest) << c.length << " bytes";
}

TEST(Md5, OneMillionBytesInSmallUpdates)
{
    Md5Context context;
    md5Init(context);
    const std::string thousand(1000, 'a');
    // A thousand updates of 1000 bytes make one million. Since 1000 = 15 * 64 + 40, each update
    // leaves a partial block for the next one to complete.
    for (int k = 0; k < 1000; ++k)
        md5Update(context, thousand.data(), thousand.size());
    EXPECT_EQ(finalText(context), "7707D6AE4E027C70EEA2A935C2296F21");
}

TEST(Md5, InputSplitOverUpdatesGivesTheSameDigest)
{
    std::string input;
    // char(k * 7 + 3) wraps modulo 256, giving 300 bytes of varied values.
    for (int k = 0; k < 300; ++k)
        input += char(k * 7 + 3);
    const std::string whole = hexDigest(input);

    // Every first cut, with a second cut a few bytes or about a block later.
    for (size_t first = 0; first <= input.size(); ++first) {
        for (size_t second : {0, 1, 63, 64, 65}) {
            // The middle lengths sit around the 64-byte block size, and std::min keeps them within
            // what remains; for example, first = 290 with second = 64 gives middle = 10.
            const size_t middle = std::min(second, input.size() - first);
            Md5Context context;
            md5Init(context);
            md5Update(context, input.data(), first);
            md5Update(context, input.data() + first, middle);
            // The third update takes the rest, so the three updates always cover the input exactly
            // once.
            md5Update(context, input.data() + first + middle, input.size() - first - middle);
            ASSERT_EQ(finalText(context), whole) << first << '+' << middle;
        }
    }
}

TEST(Md5, BitCountCarriesIntoTheHighWord)
{
    Md5Context context;
    md5Init(context);
    // The bit count is 64 bits held as two 32-bit words, low word first. Adding 2 bytes (16 bits)
    // to 0xFFFFFFF8 gives 0x1_00000008: low word 8, high word 1.
    context.count[0] = 0xFFFFFFF8; // as after 2^29 - 1 bytes, without digesting them
    md5Update(context, "ab", 2);
    EXPECT_EQ(context.count[0], 8u);
    EXPECT_EQ(context.count[1], 1u);
}

TEST(AuthHash, Ipv4AddressIsDigestedInNetworkOrderThenThePassword)
{
    const uint8_t address[4] = {192, 0, 2, 1};
    // MD5 of C0 00 02 01 "segredo".
    EXPECT_EQ(authHash("segredo", heldValue(address)), "901CC123E9E47793D69302445242149C");
    // Without a password only the four bytes are digested.
    EXPECT_EQ(authHash("", heldValue(address)), "B201F143E9C4D4048C4BF61E78B8EEDB");
    // A null password digests the same as an empty one.
    EXPECT_EQ(authHash(nullptr, heldValue(address)), "B201F143E9C4D4048C4BF61E78B8EEDB");
}

TEST(AuthHash, AddressHashDigestsTheSumOfTheFirstFourBytes)
{
    // 2001:db8:: gives 0x20 + 0x01 + 0x0d + 0xb8 = 230: E6 00 00 00 "segredo".
    const uint8_t ipv6[16] = {0x20, 0x01, 0x0d, 0xb8};
    EXPECT_EQ(addressHash("segredo", ipv6), "FF1D7BBDA9B541397792332EADC61D70");

    // 10.0.0.1 gives 11: 0B 00 00 00 "senha"; so does any sum of 11.
    const uint8_t a[4] = {10, 0, 0, 1};
    const uint8_t b[4] = {5, 6, 0, 0};
    EXPECT_EQ(addressHash("senha", a), "A7A9528F0B049A2BAC2F36D0FCF28A3C");
    EXPECT_EQ(addressHash("senha", b), "A7A9528F0B049A2BAC2F36D0FCF28A3C");

    // The largest sum, 1020, goes in as FC 03 00 00.
    const uint8_t top[4] = {255, 255, 255, 255};
    EXPECT_EQ(addressHash("x", top), "E0143E59ECD1DC87D798F00412A1B4DC");
}

TEST(AuthHash, TextIsThirtyTwoUpperCaseHexDigits)
{
    for (uint32_t value = 0; value < 2000; value += 7) {
        // The multiplication wraps modulo 2^32, spreading the values over the whole 32-bit range.
        const std::string text = authHash("Pass", value * 2654435761u);
        ASSERT_EQ(text.size(), 32u);
        ASSERT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
    }
}

TEST(AuthHash, ChecksCompareExactly)
{
    const uint8_t address[4] = {10, 0, 0, 1};
    const std::string text = authHash("senha", heldValue(address));
    EXPECT_TRUE(checkAuthHash(text.c_str(), "senha", heldValue(address)));
    EXPECT_FALSE(checkAuthHash(text.c_str(), "Senha", heldValue(address)));
    EXPECT_FALSE(checkAuthHash(text.c_str(), "senha", heldValue(address) + 1));

    // This guarantees the text holds a hex letter, so the lower-case copy really differs.
    ASSERT_NE(toLower(text), text);
    EXPECT_FALSE(checkAuthHash(toLower(text).c_str(), "senha", heldValue(address)));
    // One extra character fails the check, so the length is compared as well.
    EXPECT_FALSE(checkAuthHash((text + "0").c_str(), "senha", heldValue(address)));
    EXPECT_FALSE(checkAuthHash(nullptr, "senha", heldValue(address)));

    const std::string sum = addressHash("senha", address);
    // 0 + 0 + 11 + 0 = 11 matches the sum 10 + 0 + 0 + 1; otherSum gives 12.
    const uint8_t sameSum[4] = {0, 0, 11, 0};
    const uint8_t otherSum[4] = {0, 0, 12, 0};
    EXPECT_TRUE(checkAddressHash(sum.c_str(), "senha", sameSum));
    EXPECT_FALSE(checkAddressHash(sum.c_str(), "senha", otherSum));
    EXPECT_FALSE(checkAddressHash(toLower(sum).c_str(), "senha", sameSum));
}
