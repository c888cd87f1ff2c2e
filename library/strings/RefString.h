#pragma once
// Reference-counted, copy-on-write 8-bit string: one pointer to a heap block
// (capacity, length, reference count, growth hint, then the characters and a
// NUL) that copies share until one of them writes. A null block is the empty
// string. Positions are 1-based and 0 means "not found". Lengths and counts
// are in bytes. Every writer first takes a private copy of a shared block. A
// block holds up to its capacity - 24 bytes in place; one that must grow to
// length n gets capacity n + 36 or, with a growth hint h, (10 + h) tenths of
// its capacity when that leaves at least 36 bytes over n.

#include <atomic>
#include <cstdarg>
#include <cstring>

class RefString {
public:
    // The empty string, without a block.
    RefString();
    // A copy of length bytes of text; a length of 0 takes its strlen. Null or
    // empty text gives the empty string without a block.
    RefString(const char* text, int length = 0);
    // The one character.
    explicit RefString(char c);
    // Shares the other's block: nothing is copied.
    RefString(const RefString& other);
    // Gives up this string's share; the last sharer frees the block.
    ~RefString();

    // Gives up the share as the destructor does; the string is then empty.
    void release();
    // Shares the other's block (nothing when it is already this one's).
    RefString& operator=(const RefString& other);
    // Copies the text, into the kept block when there is one with a growth
    // hint; null or "" leaves the string empty. text must not point into this
    // string's own characters.
    RefString& operator=(const char* text);

    // The characters, NUL-terminated; "" (never null) for the empty string.
    const char* c_str() const;
    int length() const;
    // True without a block or with length 0.
    bool isEmpty() const;
    // strcmp equality, so case counts; null and "" equal every empty string.
    bool operator==(const char* text) const;
    bool operator!=(const char* text) const;

    // Position of the first occurrence of text, 0 when absent; "" is found at
    // 1 in any string that has a block.
    int find(const char* text) const;
    int find(const RefString& text) const;
    // Position of the LAST character that belongs to the set (not empty); 0
    // when there is none.
    int findChar(const char* set) const;
    // The count characters from position start, cut at the end; a count of 0
    // takes the rest. Empty when start lies outside 1..length or count < 0.
    RefString mid(int start, int count = 0) const;
    // A new string of this one followed by the text; this one is unchanged.
    RefString operator+(const char* text) const;
    RefString operator+(const RefString& other) const;
    // The character at a position in 1..length; the string must have a block.
    const char* at(int position) const;
    // Without leading and trailing bytes whose signed value is at most 32
    // (blanks, controls and every byte from 0x80); shares the block when
    // nothing is cut, empty without a block when nothing is left.
    RefString trimmed() const;
    // A fresh copy, up to the first NUL, through the C library's tolower or
    // toupper.
    RefString toLower() const;
    RefString toUpper() const;

    // Writes all length bytes to the file, appending or replacing it; true
    // when all were written (an empty string writes nothing and is true).
    bool saveToFile(const char* path, bool append) const;
    // Replaces the contents with the file's bytes, NULs included; false when
    // the file cannot be opened (contents unchanged) or no block can hold it
    // (contents empty).
    bool loadFromFile(const char* path);

    // Appends the other string; an empty string takes the other's block
    // without copying. Appending a string to itself is allowed.
    RefString& operator+=(const RefString& other);
    // Appends length bytes of text; a length below 1 takes its strlen. The
    // text may lie in this string's own characters.
    void append(const char* text, int length = 0);
    // Puts n bytes of text in front of position pos (below 1 counts as 1); at
    // or past the end the whole C text is appended instead, and an empty
    // string becomes RefString(text, n).
    void insert(const char* text, int n, int pos);
    // Sets the length to n (negative counts as 0) and puts a NUL there; bytes
    // between the old and the new length are undefined. 0 on an empty string
    // makes no block.
    void setLength(int n);
    // A writable pointer to a private copy of the characters; null without a
    // block. releaseBuffer then sets the length to their strlen.
    char* getBuffer();
    void releaseBuffer();
    // Empties the string: a block with a growth hint is kept (length 0), any
    // other is given up.
    void clear();
    // Without a block, makes one of capacity n + 36 (length 0); then stores
    // the growth hint in tenths (10 doubles, 20 triples a growing block) in
    // the block, shared or not, without growing it.
    void reserve(int n, int hint);
    // printf into the string, replacing its contents; the new length. A result
    // of 4 MiB or more gives -1 and leaves the string empty. A result that
    // does not fit the block makes a new one, without the growth hint.
    int format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // printf behind the contents; the number of bytes appended. A result of
    // 4 MiB or more gives -1 and leaves the string as it was.
    int appendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int appendFormatV(const char* fmt, va_list args);
    // Takes a private copy of a shared block (same capacity and hint).
    void makeUnique();

    // Latin-1 text (n bytes, 0: its strlen, up to its NUL) as UTF-8.
    static RefString latin1ToUtf8(const char* text, int n = 0);
    // UTF-8 text (n bytes, 0: its strlen, up to its NUL) as Latin-1; what has
    // no Latin-1 form becomes the replacement character.
    static RefString utf8ToLatin1(const char* text, char replacement, int n = 0);

    // The block's header fields, for callers that tune growth and for tests;
    // 0 when there is no block.
    int capacity() const;
    int referenceCount() const;
    int growthHint() const;

    // Formatted results must be shorter than this (4 MiB). A longer one fails:
    // format leaves the string empty, appendFormat leaves it as it was.
    static const int maxFormatLength = 0x400000;

private:
    struct Block {
        int capacity;   // whole allocation, header included
        int length;
        int references; // changed only atomically
        int hint;       // growth in tenths beyond the current size; 0 = none
        char* chars() { return reinterpret_cast<char*>(this + 1); }
    };
    static_assert(sizeof(Block) == 16);

    void appendSlowly(const char* text, int length);
    int makeRoom(int added);
    void setEnd(int length);
    static Block* newBlock(int length);
    static void releaseBlock(Block* b);
    void grow(int needed);
    int room() const { return block->capacity - 24; }

    Block* block;
};

// Inline for the common case of a short append into a private block with room
// to spare: no growth, so the text stays where it is even if it lies in the block.
inline void RefString::append(const char* text, int length)
{
    if (block && length > 0 && length <= room() - block->length &&
        std::atomic_ref<int>(block->references).load() == 1) {
        std::memmove(block->chars() + block->length, text, length);
        block->length += length;
        block->chars()[block->length] = '\0';
    } else {
        appendSlowly(text, length);
    }
}
