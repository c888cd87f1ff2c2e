#pragma once
// MD5 (RFC 1321), and the digest texts with which the DNS-mode update proves
// knowledge of a subdomain's password: the digest of a 32-bit value followed
// by the password, as 32 upper-case hexadecimal digits and a NUL.

#include <cstddef>
#include <cstdint>

constexpr int md5DigestLength = 16;
constexpr int md5TextSize = 33;  // digest text with its NUL

struct Md5Context {
    uint32_t state[4];   // chaining words
    uint32_t count[2];   // bits digested so far, low word first
    uint8_t buffer[64];  // bytes not yet transformed
};

void md5Init(Md5Context& context);
void md5Update(Md5Context& context, const void* bytes, size_t length);
// Pads, appends the bit count and writes the digest; the context is not cleared.
void md5Final(uint8_t digest[md5DigestLength], Md5Context& context);
// The block function: one 64-byte block as sixteen little-endian words.
void md5Transform(uint32_t state[4], const uint32_t block[16]);

// The digest as 32 upper-case hexadecimal digits and a NUL.
void md5Text(char out[md5TextSize], const uint8_t digest[md5DigestLength]);

// The digest text of the value's four bytes, least significant first (so an
// IPv4 address held in network order goes in network order), then the
// password up to its NUL.
void makeAuthHash(char out[md5TextSize], const char* password, uint32_t value);
// makeAuthHash of the sum of the four bytes.
void makeAddressHash(char out[md5TextSize], const char* password, const uint8_t bytes[4]);
// True when the text made from the same inputs equals expected byte for byte.
bool checkAuthHash(const char* expected, const char* password, uint32_t value);
bool checkAddressHash(const char* expected, const char* password, const uint8_t bytes[4]);
