/*
 * Strings are held by pointer so they keep their addresses while the array grows. Tags are
 * optional and indexed like the items.
 */
#pragma once
// Growable array of heap RefString copies with an optional parallel array of
// 32-bit tags.

#include "strings/RefString.h"
#include <cstdint>

class StringArray {
public:
    StringArray();
    ~StringArray();
    // Copying is deleted because two arrays would then delete the same RefString objects.
    StringArray(const StringArray&) = delete;
    StringArray& operator=(const StringArray&) = delete;

    RefString* at(int i) const { return items[i]; }
    int size() const { return count; }
    int slots() const { return capacity; }
    // There is no bounds check, and tags is null until the first addTagged.
    uint32_t tag(int i) const { return tags[i]; }

    int add(const RefString& s);
    int addTagged(const RefString& s, uint32_t tag);
    int insertAt(int i, const RefString& s);
    void removeAt(int i);
    void clear();
    void appendAll(const StringArray& other);
    void assign(const StringArray& other);
    void sort();
    RefString valueOf(const char* name) const;

private:
    void grow();

    RefString** items;
    int capacity;
    int count;
    uint32_t* tags;
};
