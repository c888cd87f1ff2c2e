/*
 * Computes MD5 digests incrementally and builds the hexadecimal hash texts used as password
 * proofs. md5Init sets the chaining words and the bit count. md5Update collects input in a 64-byte
 * buffer and passes every full block to md5Transform, and md5Final pads, appends the bit length
 * and writes the digest out little-endian. makeAuthHash and makeAddressHash run that sequence over
 * a 32-bit value and a password, and the check functions rebuild the text and compare it.
 */
#include "digest/Md5.h"

#include <cstring>

namespace {

uint32_t readLittleEndian(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeLittleEndian(uint8_t* p, uint32_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
}

// The block bytes are read as sixteen little-endian words, because md5Transform takes words rather
// than bytes.
void transformBytes(uint32_t state[4], const uint8_t* bytes)
{
    uint32_t block[16];
    for (int i = 0; i < 16; ++i)
        block[i] = readLittleEndian(bytes + 4 * i);
    md5Transform(state, block);
}

inline uint32_t rotateLeft(uint32_t x, int n)
{
    // Only called with shifts from 4 to 23, so neither shift reaches 32.
    return x << n | x >> (32 - n);
}

// f takes the bits of y where x is set and the bits of z elsewhere; g takes x where z is set and y
// elsewhere.
inline uint32_t f(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t g(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t i(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

template <uint32_t (*fn)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t)
{
    // Each step mixes one message word and one constant into a, rotates the sum and adds b; the
    // callers rotate the roles of a, b, c and d from one step to the next.
    a = b + rotateLeft(a + fn(b, c, d) + x + t, s);
}

uint32_t byteSum(const uint8_t bytes[4])
{
    // The sum ranges from 0 to 1020, so {10, 0, 0, 1} and {0, 10, 1, 0} both give 11.
    return uint32_t(bytes[0]) + bytes[1] + bytes[2] + bytes[3];
}

} // namespace

void md5Init(Md5Context& context)
{
    // These are the standard MD5 initial chaining values, and the bit count starts at zero.
    context.state[0] = 0x67452301;
    context.state[1] = 0xEFCDAB89;
    context.state[2] = 0x98BADCFE;
    context.state[3] = 0x10325476;
    context.count[0] = 0;
    context.count[1] = 0;
}

void md5Update(Md5Context& context, const void* bytes, size_t length)
{
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    // The number of bytes already waiting in the buffer is the bit count divided by 8, modulo 64.
    size_t held = (context.count[0] >> 3) & 63;
    // The bit count is kept as 64 bits in two words: length << 3 goes into the low word, and the
    // bits shifted out (length >> 29) plus a carry when the low word wraps go into the high word.
    const uint32_t low = context.count[0] + uint32_t(length << 3);
    context.count[1] += uint32_t(length >> 29) + (low < context.count[0] ? 1 : 0);
    context.count[0] = low;

    // A partly filled buffer is topped up first; with 63 bytes held and 2 bytes given, 1 byte
    // completes the block, the block is transformed, and the other byte starts the next buffer.
    if (held > 0) {
        const size_t take = length < 64 - held ? length : 64 - held;
        std::memcpy(context.buffer + held, in, take);
        in += take;
        length -= take;
        held += take;
        if (held < 64)
            return;
        transformBytes(context.state, context.buffer);
    }
    // Whole blocks are transformed straight from the input without copying, and a tail shorter
    // than 64 bytes is kept for the next call.
    for (; length >= 64; in += 64, length -= 64)
        transformBytes(context.state, in);
    if (length > 0)
        std::memcpy(context.buffer, in, length);
}

void md5Final(uint8_t digest[md5DigestLength], Md5Context& context)
{
    static const uint8_t padding[64] = {0x80};
    // The count is saved before padding, because the padding update adds to it.
    const uint32_t bits[2] = {context.count[0], context.count[1]};
    const size_t held = (context.count[0] >> 3) & 63;
    // Padding is 0x80 followed by zeros up to 56 bytes modulo 64, which leaves room for the 8-byte
    // count; with 60 bytes held, 60 padding bytes bring the total to 120, which is 56 modulo 64,
    // so the buffer ends holding 56 bytes.
    md5Update(context, padding, held < 56 ? 56 - held : 120 - held);

    uint32_t block[16];
    // The last block is assembled here from the 56 buffered bytes and the two count words, low
    // word first, instead of going through md5Update.
    for (int k = 0; k < 14; ++k)
        block[k] = readLittleEndian(context.buffer + 4 * k);
    block[14] = bits[0];
    block[15] = bits[1];
    md5Transform(context.state, block);
    for (int k = 0; k < 4; ++k)
        writeLittleEndian(digest + 4 * k, context.state[k]);
}

void md5Transform(uint32_t state[4], const uint32_t x[16])
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    step<f>(a, b, c, d, x[0], 7, 0xD76AA478);
    step<f>(d, a, b, c, x[1], 12, 0xE8C7B756);
    step<f>(c, d, a, b, x[2], 17, 0x242070DB);
    step<f>(b, c, d, a, x[3], 22, 0xC1BDCEEE);
    step<f>(a, b, c, d, x[4], 7, 0xF57C0FAF);
    step<f>(d, a, b, c, x[5], 12, 0x4787C62A);
    step<f>(c, d, a, b, x[6], 17, 0xA8304613);
    step<f>(b, c, d, a, x[7], 22, 0xFD469501);
    step<f>(a, b, c, d, x[8], 7, 0x698098D8);
    step<f>(d, a, b, c, x[9], 12, 0x8B44F7AF);
    step<f>(c, d, a, b, x[10], 17, 0xFFFF5BB1);
    step<f>(b, c, d, a, x[11], 22, 0x895CD7BE);
    step<f>(a, b, c, d, x[12], 7, 0x6B901122);
    step<f>(d, a, b, c, x[13], 12, 0xFD987193);
    step<f>(c, d, a, b, x[14], 17, 0xA679438E);
    step<f>(b, c, d, a, x[15], 22, 0x49B40821);

    step<g>(a, b, c, d, x[1], 5, 0xF61E2562);
    step<g>(d, a, b, c, x[6], 9, 0xC040B340);
    step<g>(c, d, a, b, x[11], 14, 0x265E5A51);
    step<g>(b, c, d, a, x[0], 20, 0xE9B6C7AA);
    step<g>(a, b, c, d, x[5], 5, 0xD62F105D);
    step<g>(d, a, b, c, x[10], 9, 0x02441453);
    step<g>(c, d, a, b, x[15], 14, 0xD8A1E681);
    step<g>(b, c, d, a, x[4], 20, 0xE7D3FBC8);
    step<g>(a, b, c, d, x[9], 5, 0x21E1CDE6);
    step<g>(d, a, b, c, x[14], 9, 0xC33707D6);
    step<g>(c, d, a, b, x[3], 14, 0xF4D50D87);
    step<g>(b, c, d, a, x[8], 20, 0x455A14ED);
    step<g>(a, b, c, d, x[13], 5, 0xA9E3E905);
    step<g>(d, a, b, c, x[2], 9, 0xFCEFA3F8);
    step<g>(c, d, a, b, x[7], 14, 0x676F02D9);
    step<g>(b, c, d, a, x[12], 20, 0x8D2A4C8A);

    step<h>(a, b, c, d, x[5], 4, 0xFFFA3942);
    step<h>(d, a, b, c, x[8], 11, 0x8771F681);
    step<h>(c, d, a, b, x[11], 16, 0x6D9D6122);
    step<h>(b, c, d, a, x[14], 23, 0xFDE5380C);
    step<h>(a, b, c, d, x[1], 4, 0xA4BEEA44);
    step<h>(d, a, b, c, x[4], 11, 0x4BDECFA9);
    step<h>(c, d, a, b, x[7], 16, 0xF6BB4B60);
    step<h>(b, c, d, a, x[10], 23, 0xBEBFBC70);
    step<h>(a, b, c, d, x[13], 4, 0x289B7EC6);
    step<h>(d, a, b, c, x[0], 11, 0xEAA127FA);
    step<h>(c, d, a, b, x[3], 16, 0xD4EF3085);
    step<h>(b, c, d, a, x[6], 23, 0x04881D05);
    step<h>(a, b, c, d, x[9], 4, 0xD9D4D039);
    step<h>(d, a, b, c, x[12], 11, 0xE6DB99E5);
    step<h>(c, d, a, b, x[15], 16, 0x1FA27CF8);
    step<h>(b, c, d, a, x[2], 23, 0xC4AC5665);

    step<i>(a, b, c, d, x[0], 6, 0xF4292244);
    step<i>(d, a, b, c, x[7], 10, 0x432AFF97);
    step<i>(c, d, a, b, x[14], 15, 0xAB9423A7);
    step<i>(b, c, d, a, x[5], 21, 0xFC93A039);
    step<i>(a, b, c, d, x[12], 6, 0x655B59C3);
    step<i>(d, a, b, c, x[3], 10, 0x8F0CCC92);
    step<i>(c, d, a, b, x[10], 15, 0xFFEFF47D);
    step<i>(b, c, d, a, x[1], 21, 0x85845DD1);
    step<i>(a, b, c, d, x[8], 6, 0x6FA87E4F);
    step<i>(d, a, b, c, x[15], 10, 0xFE2CE6E0);
    step<i>(c, d, a, b, x[6], 15, 0xA3014314);
    step<i>(b, c, d, a, x[13], 21, 0x4E0811A1);
    step<i>(a, b, c, d, x[4], 6, 0xF7537E82);
    step<i>(d, a, b, c, x[11], 10, 0xBD3AF235);
    step<i>(c, d, a, b, x[2], 15, 0x2AD7D2BB);
    step<i>(b, c, d, a, x[9], 21, 0xEB86D391);

    // The result of the 64 steps is added to the words the block started from, and that sum is the
    // chaining state for the next block.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5Text(char out[md5TextSize], const uint8_t digest[md5DigestLength])
{
    static const char digits[] = "0123456789ABCDEF";
    for (int k = 0; k < md5DigestLength; ++k) {
        // The high nibble comes first, so the byte 0xAB gives "AB".
        out[2 * k] = digits[digest[k] >> 4];
        out[2 * k + 1] = digits[digest[k] & 15];
    }
    out[2 * md5DigestLength] = '\0';
}

void makeAuthHash(char out[md5TextSize], const char* password, uint32_t value)
{
    uint8_t valueBytes[4];
    // The value goes in least significant byte first.
    writeLittleEndian(valueBytes, value);
    Md5Context context;
    md5Init(context);
    md5Update(context, valueBytes, 4);
    // A null password hashes the value alone.
    if (password)
        md5Update(context, password, std::strlen(password));
    uint8_t digest[md5DigestLength];
    md5Final(digest, context);
    md5Text(out, digest);
}

void makeAddressHash(char out[md5TextSize], const char* password, const uint8_t bytes[4])
{
    makeAuthHash(out, password, byteSum(bytes));
}

bool checkAuthHash(const char* expected, const char* password, uint32_t value)
{
    char text[md5TextSize];
    makeAuthHash(text, password, value);
    // The text is computed even when expected is null, and a null expected then compares as false.
    return expected && std::strcmp(expected, text) == 0;
}

bool checkAddressHash(const char* expected, const char* password, const uint8_t bytes[4])
{
    // Works like checkAuthHash, with the sum of the four bytes as the value.
    return checkAuthHash(expected, password, byteSum(bytes));
}
