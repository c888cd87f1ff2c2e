/*
 * Keeps text in reference-counted heap blocks: a Block header with capacity, length, reference
 * count and growth hint, followed by NUL-terminated characters, with capacity counting the header
 * bytes too. Copies share one block and raise the count atomically; every writer first calls
 * makeUnique to get a private block, then makeRoom or grow for size, and setEnd to fix length and
 * terminator. An empty string usually has no block, and readers then answer "" or 0. Positions are
 * 1-based with 0 meaning not found, and any failed allocation or length beyond the block limit
 * aborts the program.
 */
#include "strings/RefString.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Every new block has this much over its first content; writers keep 24 of
// the capacity free, so short appends after construction need no growth.
const int blockSlack = 36;

// A string that cannot be held is the end of the program: no caller could
// go on with a text cut short.
[[noreturn]] void fail(const char* why)
{
    std::fprintf(stderr, "RefString: %s\n", why);
    std::abort();
}

void* allocate(size_t bytes)
{
    void* p = std::malloc(bytes);
    if (!p)
        fail("out of memory");
    return p;
}

void* reallocate(void* old, size_t bytes)
{
    void* p = std::realloc(old, bytes);
    if (!p)
        fail("out of memory");
    return p;
}

int blockSizeFor(int64_t length)
{
    // Lengths from 0 up to INT32_MAX - 36 fit; e.g. length 5 gives a 41-byte block. Larger or
    // negative lengths abort.
    if (length < 0 || length > INT32_MAX - blockSlack)
        fail("length out of range");
    return static_cast<int>(length) + blockSlack;
}

// A fresh copy of text up to its NUL, every byte passed through map.
RefString mappedCopy(const char* text, int (*map)(int))
{
    RefString result(text);
    char* chars = result.getBuffer();
    // Bytes reach map as unsigned char, since tolower and toupper are undefined for negative
    // values other than EOF.
    for (int i = 0; i < result.length(); ++i)
        chars[i] = static_cast<char>(map(static_cast<unsigned char>(chars[i])));
    return result;
}

std::atomic_ref<int> counter(int& field) { return std::atomic_ref<int>(field); }

} // namespace

RefString::Block* RefString::newBlock(int length)
{
    int capacity = blockSizeFor(length);
    Block* b = static_cast<Block*>(allocate(capacity));
    b->capacity = capacity;
    b->length = length;
    b->references = 1;
    b->hint = 0;
    b->chars()[length] = '\0';
    return b;
}

void RefString::releaseBlock(Block* b)
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference. A
    // null block is ignored.
    if (b && counter(b->references).fetch_sub(1) == 1)
        std::free(b);
}

RefString::RefString() : block(nullptr) {}

RefString::RefString(const char* text, int length) : block(nullptr)
{
    if (!text)
        return;
    if (length == 0)
        length = static_cast<int>(std::strlen(text));
    // A zero length means measure with strlen; an empty or negative result leaves the string
    // without a block.
    if (length <= 0)
        return;
    block = newBlock(length);
    std::memcpy(block->chars(), text, length);
}

RefString::RefString(char c) : block(newBlock(1))
{
    block->chars()[0] = c;
}

RefString::RefString(const RefString& other) : block(other.block)
{
    if (block)
        counter(block->references).fetch_add(1);
}

RefString::~RefString()
{
    releaseBlock(block);
}

void RefString::release()
{
    releaseBlock(block);
    block = nullptr;
}

RefString& RefString::operator=(const RefString& other)
{
    // Also covers self-assignment, where releasing first could free the very block that is about
    // to be shared.
    if (block == other.block)
        return *this;
    release();
    block = other.block;
    if (block)
        counter(block->references).fetch_add(1);
    return *this;
}

RefString& RefString::operator=(const char* text)
{
    clear();
    if (!text || !*text)
        return *this;
    int n = static_cast<int>(std::strlen(text));
    // clear keeps the block only when a growth hint is set, so this branch serves hinted strings;
    // the copy takes n + 1 bytes to bring the terminator along.
    if (block) {
        if (n > room())
            grow(n);
        std::memcpy(block->chars(), text, n + 1);
        block->length = n;
    } else {
        block = newBlock(n);
        std::memcpy(block->chars(), text, n);
    }
    return *this;
}

const char* RefString::c_str() const
{
    return block ? block->chars() : "";
}

int RefString::length() const
{
    return block ? block->length : 0;
}

bool RefString::isEmpty() const
{
    return !block || block->length == 0;
}

bool RefString::operator==(const char* text) const
{
    if (!text || !*text)
        return isEmpty();
    return block && std::strcmp(block->chars(), text) == 0;
}

bool RefString::operator!=(const char* text) const
{
    return !(*this == text);
}

int RefString::find(const char* text) const
{
    if (!block)
        return 0;
    const char* hit = std::strstr(block->chars(), text ? text : "");
    // 1-based, e.g. "hello" finds "ll" at 3; an empty text is found at 1 whenever a block exists.
    return hit ? static_cast<int>(hit - block->chars()) + 1 : 0;
}

int RefString::find(const RefString& text) const
{
    return find(text.c_str());
}

int RefString::findChar(const char* set) const
{
    if (!block)
        return 0;
    size_t setLength = std::strlen(set);
    const char* chars = block->chars();
    // Scans from the end, so the last match counts: "a/b/c" with set "/" gives 4.
    for (int i = block->length - 1; i >= 0; --i) {
        if (std::memchr(set, chars[i], setLength))
            return i + 1;
    }
    return 0;
}

RefString RefString::mid(int start, int count) const
{
    // count 0 means to the end and a longer count is cut to what remains: "abcdef".mid(3, 2) is
    // "cd", mid(5, 10) is "ef".
    if (!block || start < 1 || start > block->length || count < 0)
        return RefString();
    const char* from = block->chars() + start - 1;
    if (count == 0)
        return RefString(from);
    int available = block->length - (start - 1);
    return RefString(from, count < available ? count : available);
}

RefString RefString::operator+(const char* text) const
{
    RefString result(*this);
    result.append(text, 0);
    return result;
}

RefString RefString::operator+(const RefString& other) const
{
    RefString result(*this);
    result += other;
    return result;
}

const char* RefString::at(int position) const
{
    return block->chars() + position - 1;
}

RefString RefString::trimmed() const
{
    if (isEmpty())
        return RefString();
    const char* chars = block->chars();
    // Bytes up to 32 count as blanks, and bytes of 0x80 and above are negative as signed char, so
    // they are trimmed as well.
    auto kept = [](char c) { return static_cast<signed char>(c) > 32; };
    int first = 0;
    int last = block->length - 1;
    while (first <= last && !kept(chars[first]))
        ++first;
    while (last >= first && !kept(chars[last]))
        --last;
    if (first > last)
        return RefString();
    if (first == 0 && last == block->length - 1)
        return *this;
    return RefString(chars + first, last - first + 1);
}

RefString RefString::toLower() const
{
    return mappedCopy(c_str(), [](int c) { return std::tolower(c); });
}

RefString RefString::toUpper() const
{
    return mappedCopy(c_str(), [](int c) { return std::toupper(c); });
}

bool RefString::saveToFile(const char* path, bool append) const
{
    FILE* f = std::fopen(path, append ? "ab" : "wb");
    if (!f)
        return false;
    size_t n = length();
    // An empty string still creates or truncates the file; the result is true only when every byte
    // was written.
    size_t written = n ? std::fwrite(c_str(), 1, n, f) : 0;
    std::fclose(f);
    return written == n;
}

bool RefString::loadFromFile(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    const int chunk = 4040;
    int total = 0;
    for (;;) {
        // Stops before total plus another chunk would pass the largest block; the string is then
        // emptied and false returned.
        if (total > INT32_MAX - blockSlack - chunk) {  // more than a block can hold
            std::fclose(f);
            release();
            return false;
        }
        // The length is raised ahead of each fread so the block has room for a whole chunk, then
        // cut back to the bytes actually read.
        setLength(total + chunk);
        size_t got = std::fread(block->chars() + total, 1, chunk, f);
        total += static_cast<int>(got);
        if (got == 0 || std::feof(f))
            break;
    }
    setLength(total);
    std::fclose(f);
    return true;
}

RefString& RefString::operator+=(const RefString& other)
{
    if (!block) {
        *this = other;
        return *this;
    }
    if (!other.block)
        return *this;
    // added is taken before makeRoom, so appending a string to itself copies its old length once:
    // "ab" becomes "abab".
    int added = other.block->length;
    int oldLength = makeRoom(added);
    // Read the source only now: appending a string to itself may have moved it.
    std::memcpy(block->chars() + oldLength, other.block->chars(), added);
    setEnd(oldLength + added);
    return *this;
}

// Every case the inline append leaves: a length to count, no block, a shared
// block, growth.
void RefString::appendSlowly(const char* text, int length)
{
    if (length < 1)
        length = text ? static_cast<int>(std::strlen(text)) : 0;
    if (length == 0)
        return;
    if (!block) {
        block = newBlock(length);
        std::memcpy(block->chars(), text, length);
        return;
    }
    // The text may lie in this block, which growing moves (and a private
    // copy holds the same bytes at the same place).
    ptrdiff_t inside = text - block->chars();
    bool own = inside >= 0 && inside <= block->length;
    int oldLength = makeRoom(length);
    const char* source = own ? block->chars() + inside : text;
    std::memmove(block->chars() + oldLength, source, length);
    setEnd(oldLength + length);
}

void RefString::insert(const char* text, int n, int pos)
{
    int p = pos - 1 < 0 ? 0 : pos - 1;
    if (!block) {
        *this = RefString(text, n);
        return;
    }
    if (p >= block->length) {
        append(text, 0);
        return;
    }
    if (n <= 0)
        return;
    int oldLength = makeRoom(n);
    char* chars = block->chars();
    // The tail moves right by n before the text is copied in: inserting "cd" at 3 into "abef"
    // gives "abcdef".
    std::memmove(chars + p + n, chars + p, oldLength - p);
    std::memcpy(chars + p, text, n);
    setEnd(oldLength + n);
}

void RefString::setLength(int n)
{
    if (n < 0)
        n = 0;
    if (!block) {
        // A new block's characters are not filled in; growing an existing block keeps its bytes
        // but leaves the added ones unset.
        if (n != 0)
            block = newBlock(n);
        return;
    }
    makeUnique();
    if (n > room())
        grow(n);
    setEnd(n);
}

char* RefString::getBuffer()
{
    makeUnique();
    // The pointer is private and writable; after writing a C string there, releaseBuffer sets the
    // length from its strlen.
    return block ? block->chars() : nullptr;
}

void RefString::releaseBuffer()
{
    if (block)
        setLength(static_cast<int>(std::strlen(block->chars())));
}

void RefString::clear()
{
    if (!block)
        return;
    if (block->hint == 0) {
        release();
        return;
    }
    makeUnique();
    setEnd(0);
}

void RefString::reserve(int n, int hint)
{
    // Only a string without a block gets one, of length 0 with room for n; an existing block just
    // takes the new hint.
    if (!block) {
        block = newBlock(n < 0 ? 0 : n);
        setEnd(0);
    }
    block->hint = hint;
}

int RefString::format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list probe;
    va_copy(probe, args);
    int needed;
    if (block) {
        makeUnique();
        // The first attempt writes into the private block; vsnprintf returns the full length
        // needed, without the terminator.
        needed = std::vsnprintf(block->chars(), room(), fmt, probe);
    } else {
        needed = std::vsnprintf(nullptr, 0, fmt, probe);
    }
    va_end(probe);
    if (needed < 0 || needed >= maxFormatLength) {
        release();
        va_end(args);
        return -1;
    }
    // When it did not fit, e.g. needed 50 with room 40, a fresh block of length 50 is made and the
    // text printed again from args.
    if (block && needed < room()) {
        block->length = needed;
    } else {
        release();
        block = newBlock(needed);
        std::vsnprintf(block->chars(), needed + 1, fmt, args);
    }
    va_end(args);
    return needed;
}

int RefString::appendFormat(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int added = appendFormatV(fmt, args);
    va_end(args);
    return added;
}

int RefString::appendFormatV(const char* fmt, va_list args)
{
    va_list probe;
    va_copy(probe, args);
    int needed;
    int space = 0;
    if (block) {
        makeUnique();
        // Space left over the 24-byte reserve after the current text; a negative value becomes 0.
        space = block->capacity - (block->length + 24);
        if (space < 0)
            space = 0;
        needed = std::vsnprintf(block->chars() + block->length, space, fmt, probe);
    } else {
        needed = std::vsnprintf(nullptr, 0, fmt, probe);
    }
    va_end(probe);
    if (needed < 0 || needed >= maxFormatLength) {
        if (block)
            block->chars()[block->length] = '\0';
        return -1;
    }
    if (!block) {
        block = newBlock(needed);
        std::vsnprintf(block->chars(), needed + 1, fmt, args);
        return needed;
    }
    // needed equal to space means the output was cut by one byte, so it is printed again after
    // growing.
    if (needed >= space) {
        int64_t newLength = int64_t(block->length) + needed;
        blockSizeFor(newLength);
        grow(static_cast<int>(newLength));
        std::vsnprintf(block->chars() + block->length, needed + 1, fmt, args);
    }
    block->length += needed;
    return needed;
}

// Makes the block private with room for added more bytes; returns the
// length before them.
int RefString::makeRoom(int added)
{
    makeUnique();
    int oldLength = block->length;
    int64_t newLength = int64_t(oldLength) + added;
    blockSizeFor(newLength);
    if (newLength > room())
        grow(static_cast<int>(newLength));
    return oldLength;
}

void RefString::setEnd(int length)
{
    block->length = length;
    block->chars()[length] = '\0';
}

void RefString::makeUnique()
{
    if (!block || counter(block->references).load() == 1)
        return;
    Block* copy = static_cast<Block*>(allocate(block->capacity));
    // Copies header, characters and terminator into a block of the same capacity; the old block
    // loses one reference.
    std::memcpy(copy, block, sizeof(Block) + block->length + 1);
    copy->references = 1;
    releaseBlock(block);
    block = copy;
}

void RefString::grow(int needed)
{
    int64_t capacity = int64_t(needed) + blockSlack;
    if (block->hint != 0) {
        // With hint h the capacity, rounded up to tens, grows by h times 10 percent: 100 with hint
        // 5 gives 150, used only if it leaves at least 36 over needed.
        int64_t scaled = (int64_t(block->capacity) + 9) / 10 * (block->hint + 10);
        if (scaled - needed >= blockSlack)
            capacity = scaled;
    }
    // Beyond INT32_MAX the plain size is used, and blockSizeFor aborts if even that is out of
    // range.
    if (capacity > INT32_MAX)
        capacity = blockSizeFor(needed);
    block = static_cast<Block*>(reallocate(block, static_cast<size_t>(capacity)));
    block->capacity = static_cast<int>(capacity);
}

RefString RefString::latin1ToUtf8(const char* text, int n)
{
    if (n == 0)
        n = static_cast<int>(std::strlen(text));
    RefString result;
    // Each byte becomes at most two, so 2n is enough. n = 0 measures with strlen; an empty result
    // has no block and is returned as is.
    result.setLength(2 * n);
    if (!result.block)
        return result;
    char* out = result.block->chars();
    int written = 0;
    const unsigned char* end = reinterpret_cast<const unsigned char*>(text) + n;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p < end && *p; ++p) {
        if (*p < 0x80) {
            out[written++] = static_cast<char>(*p);
        } else if (*p < 0xC0) {
            out[written++] = static_cast<char>(0xC2);
            out[written++] = static_cast<char>(*p);
        } else {
            out[written++] = static_cast<char>(0xC3);
            out[written++] = static_cast<char>(*p - 0x40);
        }
    }
    result.setLength(written);
    return result;
}

RefString RefString::utf8ToLatin1(const char* text, char replacement, int n)
{
    if (n == 0)
        n = static_cast<int>(std::strlen(text));
    RefString result;
    result.setLength(n);
    if (!result.block)
        return result;
    char* out = result.block->chars();
    int written = 0;
    auto continuation = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + n;
    while (p < end && *p) {
        unsigned char c = *p;
        if (c < 0x80) {
            out[written++] = static_cast<char>(c);
            ++p;
        } else if (c == 0xC2 || c == 0xC3) {
            unsigned char next = p[1];
            // Only C2 and C3 leads map to Latin-1: C3 A9 gives 0xE9; the byte after the lead is
            // consumed either way, even when it is no continuation.
            if (continuation(next))
                out[written++] = static_cast<char>(c == 0xC2 ? next : next + 0x40);
            else
                out[written++] = replacement;
            if (!next)
                break;
            p += 2;
        } else {
            // Other lead bytes and stray continuation bytes give one replacement each, and the
            // continuation bytes after them are skipped, so E2 82 AC yields one replacement.
            out[written++] = replacement;
            ++p;
            while (p < end && continuation(*p))
                ++p;
        }
    }
    result.setLength(written);
    return result;
}

int RefString::capacity() const
{
    return block ? block->capacity : 0;
}

int RefString::referenceCount() const
{
    return block ? counter(block->references).load() : 0;
}

int RefString::growthHint() const
{
    return block ? block->hint : 0;
}
