/*
 * Turns a password into hex text and back. Each little-endian group of four bytes is XORed with
 * the salt and with a constant that alternates between even and odd turns, then written as eight
 * hex digits. The salted form puts the salt, XORed with the even constant, after an "x" mark.
 * Unscrambling reads the same groups, undoes the XOR and stops at the first zero byte, so a
 * password can't carry a zero byte and the final partial word needs no stored length.
 */
#include "admin/PasswordScrambler.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const uint32_t evenTurn = 0x3c5e71d2;
const uint32_t oddTurn = 0x6b90a4f3;

uint32_t turnConstant(int turn)
{
    return turn % 2 == 0 ? evenTurn : oddTurn;
}

uint32_t wordAt(const unsigned char* bytes, int count)
{
    uint32_t word = 0;
    for (int i = 0; i < count; ++i)
        word |= uint32_t(bytes[i]) << (8 * i);
    return word;
}

// Appends one 8-digit word per four bytes and a last word with what remains.
RefString scrambleWords(RefString text, const char* password, uint32_t salt)
{
    auto bytes = reinterpret_cast<const unsigned char*>(password);
    int length = static_cast<int>(std::strlen(password));
    int turn = 0;
    for (; (turn + 1) * 4 <= length; ++turn)
        text.appendFormat("%08x", wordAt(bytes + 4 * turn, 4) ^ turnConstant(turn) ^ salt);
    // The last word is always written: for "abcde", turn 0 takes "abcd" and turn 1 holds "e"; for
    // "abcd", turn 1 holds no bytes, decodes to four zero bytes and so ends the text.
    text.appendFormat("%08x", wordAt(bytes + 4 * turn, length % 4) ^ turnConstant(turn) ^ salt);
    return text;
}

// Reads up to eight hex digits, stopping at the first other character as
// strtoul does; a group without digits reads as 0.
uint32_t hexGroup(const char* text, int length)
{
    uint32_t value = 0;
    for (int i = 0; i < length; ++i) {
        char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = value << 4 | uint32_t(digit);
    }
    return value;
}

RefString unscrambleWords(const char* text, uint32_t salt)
{
    RefString password;
    int length = static_cast<int>(std::strlen(text));
    for (int at = 0, turn = 0; at < length; at += 8, ++turn) {
        int group = length - at < 8 ? length - at : 8;
        uint32_t word = hexGroup(text + at, group) ^ turnConstant(turn) ^ salt;
        char bytes[4];
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<char>(word >> (8 * i));
        int kept = 0;
        while (kept < 4 && bytes[kept])
            ++kept;
        password.append(bytes, kept);
        if (kept < 4)
            break;  // the text ends at its first zero byte
    }
    return password;
}

uint32_t drawSalt()
{
    static bool seeded = false;
    if (!seeded) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        seeded = true;
    }
    // Each rand value gives 15 bits, placed at bits 0 to 14 and 16 to 30, so bits 15 and 31 of a
    // salt are always zero.
    uint32_t low = uint32_t(std::rand()) & 0x7FFF;
    uint32_t high = uint32_t(std::rand()) & 0x7FFF;
    return low | high << 16;
}

} // namespace

RefString scramblePassword(const char* password)
{
    uint32_t salt = drawSalt();
    RefString text;
    text.format("x%08x", salt ^ evenTurn);
    return scrambleWords(text, password, salt);
}

RefString scramblePasswordUnsalted(const char* password)
{
    return scrambleWords(RefString(), password, 0);
}

RefString unscramblePassword(const char* text)
{
    if (text[0] != 'x')
        return unscramblePasswordUnsalted(text);
    // Up to eight digits follow the mark; a shorter text leaves nothing after the salt and reads
    // as an empty password.
    int saltDigits = static_cast<int>(strnlen(text + 1, 8));
    uint32_t salt = hexGroup(text + 1, saltDigits) ^ evenTurn;
    return unscrambleWords(text + 1 + saltDigits, salt);
}

RefString unscramblePasswordUnsalted(const char* text)
{
    return unscrambleWords(text, 0);
}
