#pragma once
// Reference-counted, copy-on-write 8-bit string. Positions are 1-based and
// 0 means "not found". A null block is the empty string.

#include <atomic>
#include <cstdarg>
#include <cstring>

class RefString {
public:
    RefString();
    RefString(const char* text, int length = 0);
    explicit RefString(char c);
    RefString(const RefString& other);
    ~RefString();

    void release();
    RefString& operator=(const RefString& other);
    RefString& operator=(const char* text);

    const char* c_str() const;
    int length() const;
    bool isEmpty() const;
    bool operator==(const char* text) const;
    bool operator!=(const char* text) const;

    int find(const char* text) const;
    int find(const RefString& text) const;
    int findChar(const char* set) const;
    RefString mid(int start, int count = 0) const;
    RefString operator+(const char* text) const;
    RefString operator+(const RefString& other) const;
    const char* at(int position) const;
    RefString trimmed() const;
    RefString toLower() const;
    RefString toUpper() const;

    bool saveToFile(const char* path, bool append) const;
    bool loadFromFile(const char* path);

    RefString& operator+=(const RefString& other);
    void append(const char* text, int length = 0);
    void insert(const char* text, int n, int pos);
    void setLength(int n);
    char* getBuffer();
    void releaseBuffer();
    void clear();
    void reserve(int n, int hint);
    int format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int appendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int appendFormatV(const char* fmt, va_list args);
    void makeUnique();

    static RefString latin1ToUtf8(const char* text, int n = 0);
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
