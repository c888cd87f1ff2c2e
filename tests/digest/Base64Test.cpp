/*
 * Checks the Base64 routines against RFC 4648 vectors and edge cases. base64Encode must write its
 * text, then CR, LF and a NUL, all within base64EncodedSize. base64Decode must reject malformed
 * text strictly. base64DecodeChunk must decode text split over calls by carrying a partial group
 * in a four-byte state. The helpers encode, decode and decodeChunks wrap each routine with guard
 * or filler bytes, so an overrun or a missing terminator shows in the results. base64DecodedLength
 * is checked on its own table of texts.
 */
#include "digest/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Raw input paired with its Base64 text, from empty up to six bytes. The inputs are C strings, so
// none of them can hold a zero byte.
const struct {
    const char* bytes;
    const char* text;
} rfc4648[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

// Filled behind the encoder's buffer; a changed value there means a write past the documented
// size.
const char guard = '\x5A';

// Encodes into a buffer of exactly the documented size, with a guard byte behind it.
std::string encode(const std::string& bytes, int* result = nullptr)
{
    const size_t size = base64EncodedSize(int(bytes.size()));
    // Four characters per started three-byte group, plus three for CR, LF and NUL; for example,
    // four bytes give 4 * 2 + 3 = 11.
    EXPECT_EQ(size, 4 * ((bytes.size() + 2) / 3) + 3);
    std::vector<char> out(size + 1, guard);
    const int count = base64Encode(bytes.data(), int(bytes.size()), out.data());
    EXPECT_EQ(out[size], guard) << "written beyond the documented size";
    if (result)
        *result = count;
    // The returned count stops before the line end, so the CR LF NUL must sit right at out[count].
    EXPECT_EQ(std::string(out.data() + count, 3), std::string("\r\n\0", 3));
    return std::string(out.data(), count);
}

std::string decode(const char* text, int* result)
{
    // Three bytes per full four-character group, one group more, and one byte for the terminator;
    // the 0xEE filler keeps unwritten bytes apart from written zeros.
    std::vector<uint8_t> out(3 * (std::strlen(text) / 4 + 1) + 1, 0xEE);
    *result = base64Decode(text, out.data(), true);
    // A zero or negative result gives an empty string, so a rejected text compares equal to "".
    return std::string(reinterpret_cast<char*>(out.data()), *result > 0 ? *result : 0);
}

// Feeds the chunks to base64DecodeChunk with one state, output joined.
std::string decodeChunks(const std::vector<std::string>& chunks, bool* endedLast = nullptr)
{
    // The marker in the first byte means no characters are held; later tests show the marker sits
    // just after the held characters.
    uint8_t state[4] = {base64ChunkMarker, 0, 0, 0};
    // Enough for every chunk list used here; the longest text decodes to 16 bytes.
    std::vector<uint8_t> out(256);
    size_t used = 0;
    for (const std::string& chunk : chunks) {
        bool ended = true;
        // Each call appends at out + used and returns how many bytes it wrote, while the state
        // carries any partial group into the next call.
        used += base64DecodeChunk(chunk.c_str(), out.data() + used, state, ended);
        // Only the flag from the last call survives.
        if (endedLast)
            *endedLast = ended;
    }
    return std::string(reinterpret_cast<char*>(out.data()), used);
}

} // namespace

TEST(Base64Encode, Rfc4648Vectors)
{
    for (const auto& v : rfc4648) {
        int count = -1;
        EXPECT_EQ(encode(v.bytes, &count), v.text) << v.bytes;
        // The count must equal the text's length, so it leaves out the CR LF NUL.
        EXPECT_EQ(count, int(std::strlen(v.text)));
    }
}

TEST(Base64Encode, EveryPaddingCaseAndEveryByteValue)
{
    EXPECT_EQ(encode("abc"), "YWJj");
    EXPECT_EQ(encode("a"), "YQ==");
    EXPECT_EQ(encode("ab"), "YWI=");
    // These two inputs produce '/' and '+', the alphabet's last two characters, and the first one
    // also puts a zero byte inside the input.
    EXPECT_EQ(encode(std::string("\xFF\xFE\x00", 3)), "//4A");
    EXPECT_EQ(encode(std::string("\xFB\xF0", 2)), "+/A=");

    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    // Prefix lengths 0, 37, ..., 222, since 259 passes 256; each prefix must round-trip through
    // decode.
    for (size_t length = 0; length <= all.size(); length += 37) {
        const std::string text = encode(all.substr(0, length));
        int count = 0;
        EXPECT_EQ(decode(text.c_str(), &count), all.substr(0, length)) << length;
    }
}

TEST(Base64Encode, NothingToEncodeWritesOnlyTheLineEnd)
{
    // A length of zero and a negative length both return 0 and write only CR LF NUL, so out[3]
    // keeps the guard.
    for (int length : {0, -1}) {
        char out[4] = {guard, guard, guard, guard};
        EXPECT_EQ(base64Encode("abc", length, out), 0);
        EXPECT_EQ(std::string(out, 4), std::string("\r\n\0", 3) + guard);
    }
}

TEST(Base64Decode, Rfc4648VectorsAndTheTerminator)
{
    for (const auto& v : rfc4648) {
        int count = -1;
        EXPECT_EQ(decode(v.text, &count), v.bytes) << v.text;
        EXPECT_EQ(count, int(std::strlen(v.bytes)));
    }

    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    // With true, a NUL follows the decoded bytes; with false, the byte after them is left
    // untouched.
    EXPECT_EQ(base64Decode("YWI=", out, true), 2);
    EXPECT_EQ(out[2], 0);
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(base64Decode("YWI=", out, false), 2);
    EXPECT_EQ(out[2], 0xEE);
}

TEST(Base64Decode, LineEndAtTheStartOfAGroupEndsTheText)
{
    int count = 0;
    // Decoding stops at a line end that starts a group, so nothing after it is decoded.
    EXPECT_EQ(decode("YWJj\r\n", &count), "abc");
    EXPECT_EQ(decode("YWJj\nZGVm", &count), "abc");
    EXPECT_EQ(decode("YWI=ZGVm", &count), "ab"); // the pad ends it too
    EXPECT_EQ(decode("YQ=", &count), "a");       // the fourth is not looked at
}

TEST(Base64Decode, StrictRejections)
{
    const char* malformed[] = {
        "YQ",        // missing pad characters
        "Y",         // one character
        "YWJjY",     // a lone character in the last group
        "YW\r\n",    // line end inside a group
        "YW J",      // blank
        "YWJ\tj",    // tab
        "YW\xC3\xA9", // bytes from 0x80 up
        "\x80YWJ",
        "=AAA",      // pad first
        "Y===",      // pad second
        "YWJ-",      // the URL-safe alphabet is not taken
        "YW_j",
    };
    // Every malformed text must return 0.
    for (const char* text : malformed) {
        uint8_t out[16];
        EXPECT_EQ(base64Decode(text, out, true), 0) << text;
    }
    uint8_t out[16];
    // An empty text also returns 0, the same result as a rejection.
    EXPECT_EQ(base64Decode("", out, true), 0);
    EXPECT_EQ(out[0], 0); // an empty text is terminated like any other
}

TEST(Base64Chunk, GroupCarriedOverToTheNextCall)
{
    // Only the first byte is set; the rest start at zero.
    uint8_t state[4] = {base64ChunkMarker};
    uint8_t out[16];
    bool ended = true;
    // Two characters are held, nothing is written, and ended is false because no pad was seen.
    EXPECT_EQ(base64DecodeChunk("YW", out, state, ended), 0);
    EXPECT_FALSE(ended);
    EXPECT_EQ(state[2], base64ChunkMarker);
    // The held "YW" and the new "Jj" complete one group, so three bytes are written.
    EXPECT_EQ(base64DecodeChunk("Jj", out, state, ended), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "abc");
    EXPECT_EQ(state[0], base64ChunkMarker);
}

TEST(Base64Chunk, EverySplitPointOfAText)
{
    const std::string text = "VGFydm8gREROUyBhZ2VudA==";
    const std::string expected = "Tarvo DDNS agent";
    for (size_t i = 0; i <= text.size(); ++i) {
        for (size_t j = i; j <= text.size(); ++j) {
            // Every pair of cuts i <= j, including empty chunks. The text ends in "==", so the
            // last chunk holds a pad exactly when it is not empty, that is when j < size.
            bool ended = false;
            const std::string chunks[] = {text.substr(0, i), text.substr(i, j - i), text.substr(j)};
            ASSERT_EQ(decodeChunks({chunks[0], chunks[1], chunks[2]}, &ended), expected) << i << ',' << j;
            ASSERT_EQ(ended, j < text.size()) << i << ',' << j; // the last chunk holds a "="
        }
    }
}

TEST(Base64Chunk, LinesBlanksAndOtherBytes)
{
    // One line per call, as in a PEM body.
    EXPECT_EQ(decodeChunks({"VGFydm8g\r\n", "RERO\r\n", "Uw==\r\n"}), "Tarvo DDNS");
    // A line that ends inside a group leaves it waiting in the state.
    EXPECT_EQ(decodeChunks({"VGFyd\r\n", "m8=\r\n"}), "Tarvo");
    // The chunk decoder skips blanks, tabs and bytes from 0x80 up, all of which the strict decoder
    // rejects.
    EXPECT_EQ(decodeChunks({"Y W\tJ\x80j"}), "abc");
    // Three characters with no pad stay in the state, and nothing is written.
    EXPECT_EQ(decodeChunks({"YWJ"}), "");
}

TEST(Base64Chunk, PadFlushesAShortGroup)
{
    bool ended = false;
    // The pad flushes the two held characters as one byte. A pad after a full group, as in
    // "YWJj=", only ends the text.
    EXPECT_EQ(decodeChunks({"YQ="}, &ended), "a");
    EXPECT_TRUE(ended);
    EXPECT_EQ(decodeChunks({"YWI="}, &ended), "ab");
    EXPECT_TRUE(ended);
    EXPECT_EQ(decodeChunks({"YWJj="}, &ended), "abc");
    EXPECT_TRUE(ended);
    // The call stops after the first "=": what follows is not read.
    EXPECT_EQ(decodeChunks({"YQ==YWJj"}, &ended), "a");
    // The same state goes on after a pad: the second call decodes "YWJj" normally.
    EXPECT_EQ(decodeChunks({"YQ=", "YWJj"}), "aabc");
}

TEST(Base64DecodedLength, Cases)
{
    const struct {
        const char* text;
        int result;
    } cases[] = {
        {"YWI=\r\n", 2}, {"YQ==", 1}, {"YWJj", 3},  {"Zm9vYmFy", 6}, {"Zm9vYg==  \n", 4},
        {"YWJ", -1},     {"YWJjY", -1}, {"", 0},    {"    ", 0},    {"\r\n", 0},
    };
    // Byte count for well-formed text, ignoring trailing blanks and line ends. A character count
    // that is not a multiple of four gives -1, and no characters give 0. For example, "Zm9vYg==
    // \n" has 8 characters with two pads, giving 6 - 2 = 4.
    for (const auto& c : cases)
        EXPECT_EQ(base64DecodedLength(c.text, int(std::strlen(c.text))), c.result) << c.text;
}
