#pragma once
// Base64 with the standard alphabet of RFC 4648, on the caller's buffers.

#include <cstdint>

// Bytes that base64Encode writes for length bytes: 4 * ceil(length / 3)
// characters, CR LF and a NUL.
constexpr int base64EncodedSize(int length)
{
    return 4 * ((length + 2) / 3) + 3;
}

// Writes the text of length bytes, never broken into lines, followed by CR LF
// and a NUL, and returns the number of base64 characters. The output needs
// base64EncodedSize(length) bytes.
int base64Encode(const void* input, int length, char* output);

// Decodes a whole NUL-terminated text in groups of four characters; a CR, LF
// or NUL at the start of a group, or a "=" in the third or fourth place, ends
// it. Returns the number of bytes, 0 for a malformed text; with terminate a
// NUL follows the bytes (not counted). The output needs 3 bytes for every 4
// characters and 1 more.
int base64Decode(const char* text, uint8_t* output, bool terminate);

// Fresh carry state of base64DecodeChunk: the end marker in its first slot.
constexpr uint8_t base64ChunkMarker = 66;

// Streaming decoder: skips what is not in the alphabet, stops after a CR, LF
// or NUL, and keeps values of an incomplete group in the 4-byte state until
// the next call; a "=" flushes a short group and sets ended. Writes whole
// groups of 3 bytes (3 per 4 characters accepted, and 3 more) and returns the
// number of valid ones.
int base64DecodeChunk(const char* text, uint8_t* output, uint8_t state[4], bool& ended);

// Bytes that a text decodes to, trailing CR, LF and blanks not counted; -1
// when the rest is not a multiple of 4 characters long.
int base64DecodedLength(const char* text, int length);
