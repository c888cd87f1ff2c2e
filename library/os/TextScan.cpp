#include "os/TextScan.h"

#include <cctype>
#include <cstring>

namespace {

char upper(char c)
{
    return static_cast<char>(toupper(static_cast<unsigned char>(c)));
}

bool isControl(char c)
{
    return static_cast<unsigned char>(c) < 32;
}

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Copies the field at text into out up to the first character for which
// stops() holds. The field's length, or -1 when a refused character comes
// first or the field would leave no room for the terminator.
template <class Stops, class Refused>
int copyField(const char* text, char* out, int size, Stops stops, Refused refused)
{
    for (int i = 0;; ++i) {
        char c = text[i];
        if (stops(c)) {
            out[i] = 0;
            return i;
        }
        if (refused(c) || i + 1 >= size)
            return -1;
        out[i] = c;
    }
}

bool usable(const char* const* cursor, const char* out, int size)
{
    return cursor && *cursor && out && size >= 1;
}

template <class Skip>
const char* skipWhile(const char* p, Skip skip)
{
    while (*p && skip(*p))
        ++p;
    return p;
}

// The shape shared by the field readers: skip, copy, and leave the cursor on
// the character that ended a field of at least one character.
template <class Skip, class Stops, class Refused>
bool readSkipped(const char** cursor, char* out, int size, Skip skip, Stops stops, Refused refused)
{
    if (!usable(cursor, out, size))
        return false;
    const char* p = skipWhile(*cursor, skip);
    int length = copyField(p, out, size, stops, refused);
    if (length < 1)
        return false;
    *cursor = p + length;
    return true;
}

bool never(char)
{
    return false;
}

bool sameIgnoringCase(const char* a, const char* b, int length)
{
    for (int i = 0; i < length; ++i) {
        if (upper(a[i]) != upper(b[i]))
            return false;
        if (!a[i])
            return true;
    }
    return true;
}

// The literal run that follows a star: '*' and '?' skipped, then up to the
// next '*', '?' or the end. Its length, 0 when there is none.
int nextLiteralSegment(const char* pattern, const char** segment)
{
    while (*pattern == '*' || *pattern == '?')
        ++pattern;
    *segment = pattern;
    return static_cast<int>(strcspn(pattern, "*?"));
}

// The first place in text where segment starts; a search does not go past
// the first '/' of the text.
const char* findSegment(const char* text, const char* segment, int length)
{
    for (const char* p = text; *p; ++p) {
        if (upper(*p) == upper(segment[0]) && sameIgnoringCase(p, segment, length))
            return p;
        if (*p == '/')
            return nullptr;
    }
    return nullptr;
}

// What is left once one side has run out: trailing stars are free, a longer
// name matches only as a prefix.
bool matchTail(const char* name, const char* pattern, bool prefix)
{
    while (*pattern == '*')
        ++pattern;
    if (*pattern)
        return false;
    return !*name || prefix;
}

} // namespace

char* splitNext(char** cursor, char delimiter)
{
    if (!cursor || !*cursor)
        return nullptr;
    char* p = *cursor;
    while (*p && *p == delimiter)
        ++p;
    if (!*p || isLineEnd(*p))
        return nullptr;
    char* token = p;
    while (*p && *p != delimiter && !isLineEnd(*p))
        ++p;
    if (*p)
        *p++ = 0;
    *cursor = p;
    return token;
}

bool readWord(const char** cursor, char* out, int size, char delimiter)
{
    if (!usable(cursor, out, size))
        return false;
    int length = copyField(
        *cursor, out, size, [=](char c) { return c == delimiter || c == ' '; }, isControl);
    if (length < 0)
        return false;
    *cursor += length + 1;
    return true;
}

bool readField(const char** cursor, char* out, int size, char delimiter)
{
    auto ends = [=](char c) { return c == delimiter || isLineEnd(c); };
    return readSkipped(cursor, out, size, ends, [=](char c) { return !c || ends(c); }, isControl);
}

bool readFieldRaw(const char** cursor, char* out, int size, char delimiter)
{
    auto ends = [=](char c) { return c == delimiter || isLineEnd(c); };
    return readSkipped(cursor, out, size, ends, [=](char c) { return !c || ends(c); }, never);
}

bool readFieldEither(const char** cursor, char* out, int size, char first, char second)
{
    auto ends = [=](char c) { return c == first || c == second || isLineEnd(c); };
    return readSkipped(cursor, out, size, ends, [=](char c) { return !c || ends(c); }, isControl);
}

bool readFieldSet(const char** cursor, char* out, int size, const char* set)
{
    auto inSet = [=](char c) { return c && set && strchr(set, c); };
    return readSkipped(cursor, out, size, inSet, [=](char c) { return !c || inSet(c); }, never);
}

bool wildcardMatch(const char* name, const char* pattern, bool prefix)
{
    if (!name || !pattern)
        return false;
    while (*pattern && *name) {
        char c = *pattern++;
        if (c == '?') {
            if (*name++ == '/')
                return false;
            continue;
        }
        if (c != '*') {
            if (upper(*name++) != upper(c))
                return false;
            continue;
        }
        while (*pattern == '*' || *pattern == '?')
            ++pattern;
        char d = upper(*pattern);
        if (!d && prefix)
            return true;
        // The star settles on the first copy of d; it never crosses a path
        // separator unless d is one.
        while (upper(*name) != d) {
            if (!*name)
                return false;
            if (isSeparator(*name) && !isSeparator(d))
                return false;
            ++name;
        }
        if (!d)
            return true;
        int n = 0;
        while (name[1] && upper(name[1]) == d) {
            ++n;
            ++name;
        }
        if (n) {
            int m = 0;
            while (pattern[1] && upper(pattern[1]) == d) {
                ++m;
                ++pattern;
            }
            if (m > n)
                return false;
        }
    }
    return matchTail(name, pattern, prefix);
}

bool wildcardMatchSegments(const char* name, const char* pattern, bool prefix)
{
    if (!name || !pattern)
        return false;
    while (*pattern && *name) {
        char c = *pattern;
        if (c == '*') {
            const char* segment;
            int length = nextLiteralSegment(pattern, &segment);
            if (length == 0)
                return !*name || prefix;
            const char* found = findSegment(name, segment, length);
            if (!found)
                return false;
            name = found + length;
            pattern = segment + length;
            continue;
        }
        ++pattern;
        if (c == '?') {
            if (*name++ == '/')
                return false;
        } else if (upper(*name++) != upper(c)) {
            return false;
        }
    }
    return matchTail(name, pattern, prefix);
}

char* cutAtLineEnd(char* text)
{
    char* end = std::strchr(text, '\r');
    if (!end)
        end = std::strchr(text, '\n');
    if (end)
        *end = '\0';
    return text;
}
