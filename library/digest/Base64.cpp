/*
 * Converts bytes to and from base64 text through a 256-entry table that maps every character to
 * its 6-bit value or to one of three codes above 63: end of line, pad or invalid. base64Encode
 * writes whole four-character groups and ends the text with CR LF NUL. base64Decode reads a whole
 * NUL-terminated text in one call, while base64DecodeChunk decodes a stream piece by piece and
 * carries an unfinished group between calls in a state array the caller keeps. base64DecodedLength
 * predicts the decoded size of a padded text.
 */
#include "digest/Base64.h"

#include <array>

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoding codes beside the 6-bit values.
constexpr uint8_t codeEnd = 64;  // NUL, LF, CR
constexpr uint8_t codePad = 65;  // "="
// Invalid shares its value, 66, with the chunk marker, so a marker left in the carry state never
// reads as a 6-bit value.
constexpr uint8_t codeInvalid = base64ChunkMarker;

constexpr std::array<uint8_t, 256> decodeTable = [] {
    std::array<uint8_t, 256> table{};
    // Every byte not set below stays invalid, including the space and all values from 128 up.
    table.fill(codeInvalid);
    for (int value = 0; value < 64; ++value)
        table[uint8_t(alphabet[value])] = uint8_t(value);
    table['\0'] = table['\n'] = table['\r'] = codeEnd;
    table['='] = codePad;
    return table;
}();

uint8_t lookup(char c)
{
    return decodeTable[uint8_t(c)];
}

} // namespace

int base64Encode(const void* input, int length, char* output)
{
    const uint8_t* in = static_cast<const uint8_t*>(input);
    char* out = output;
    // Each pass turns three bytes into four 6-bit indices; for "Man" (0x4D 0x61 0x6E) they are 19,
    // 22, 5 and 46, which gives "TWFu".
    for (; length > 2; length -= 3, in += 3) {
        *out++ = alphabet[in[0] >> 2];
        *out++ = alphabet[(in[0] & 3) << 4 | in[1] >> 4];
        *out++ = alphabet[(in[1] & 15) << 2 | in[2] >> 6];
        *out++ = alphabet[in[2] & 63];
    }
    // One or two leftover bytes are zero-filled to a whole group and padded with "=", so the text
    // length is always a multiple of 4.
    if (length == 1) {
        *out++ = alphabet[in[0] >> 2];
        *out++ = alphabet[(in[0] & 3) << 4];
        *out++ = '=';
        *out++ = '=';
    } else if (length == 2) {
        *out++ = alphabet[in[0] >> 2];
        *out++ = alphabet[(in[0] & 3) << 4 | in[1] >> 4];
        *out++ = alphabet[(in[1] & 15) << 2];
        *out++ = '=';
    }
    // The count leaves out the CR LF NUL written after it.
    const int count = int(out - output);
    out[0] = '\r';
    out[1] = '\n';
    out[2] = '\0';
    return count;
}

int base64Decode(const char* text, uint8_t* output, bool terminate)
{
    int count = 0;
    auto finish = [&] {
        if (terminate)
            output[count] = '\0';
        return count;
    };
    // Each character is looked at only when the one before it was in the
    // alphabet, so nothing beyond the text's NUL is read.
    for (;; text += 4) {
        const uint8_t s0 = lookup(text[0]);
        if (s0 == codeEnd)
            return finish();
        // Anything other than a 6-bit value here, including a "=" at the start of a group, makes
        // the whole text malformed.
        if (s0 > 63)
            return 0;
        const uint8_t s1 = lookup(text[1]);
        if (s1 > 63)
            return 0;
        // Bytes are stored as soon as their bits are known, so a "=" in the third place leaves one
        // byte of the group and a "=" in the fourth place leaves two.
        output[count++] = uint8_t(s0 << 2 | s1 >> 4);
        const uint8_t s2 = lookup(text[2]);
        if (s2 == codePad)
            return finish();
        if (s2 > 63)
            return 0;
        output[count++] = uint8_t(s1 << 4 | s2 >> 2);
        const uint8_t s3 = lookup(text[3]);
        if (s3 == codePad)
            return finish();
        if (s3 > 63)
            return 0;
        output[count++] = uint8_t(s2 << 6 | s3);
    }
}

int base64DecodeChunk(const char* text, uint8_t* output, uint8_t state[4], bool& ended)
{
    int n = 0;
    // The number of values carried from the last call is the index of the first marker, at most 3.
    while (n < 3 && state[n] != base64ChunkMarker)
        ++n;
    ended = false;
    int count = 0;
    for (bool stop = false; !stop; ++text) {
        const uint8_t code = lookup(*text);
        if (code == codeEnd) {
            stop = true;
        } else if (code == codePad) {
            ended = stop = true;
        } else if (code < 64) {
            state[n++] = code;
        }
        // Until four values are collected or a pad is met, the loop just moves on, whether the
        // character was accepted or skipped; a CR, LF or NUL ends the loop and leaves a short
        // group in state.
        if (!ended && n < 4)
            continue;
        // A short group is flushed with zero bits; 0 or 1 values give no byte.
        if (n >= 2) {
            // Two values make one byte and three make two, which is n - 1.
            count += n - 1;
            for (int k = n; k < 4; ++k)
                state[k] = 0;
        }
        output[0] = uint8_t(state[0] << 2 | state[1] >> 4);
        output[1] = uint8_t(state[1] << 4 | state[2] >> 2);
        output[2] = uint8_t(state[2] << 6 | state[3]);
        output += 3;
        n = 0;
    }
    // Marks where the carried values end; after a full group has been flushed, n is 0 and the
    // state is fresh again.
    state[n] = base64ChunkMarker;
    return count;
}

int base64DecodedLength(const char* text, int length)
{
    // Trailing CR, LF and blanks are not counted as part of the groups.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' '))
        --length;
    if (length < 0 || length % 4 != 0)
        return -1;
    if (length == 0)
        return 0;
    // Each group of four gives three bytes, less one for each trailing "=": "TWE=" gives 2 and
    // "TQ==" gives 1.
    int bytes = length / 4 * 3;
    if (text[length - 1] == '=') {
        --bytes;
        if (text[length - 2] == '=')
            --bytes;
    }
    return bytes;
}
