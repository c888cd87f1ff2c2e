/*
 * Each slot of items points to its own heap RefString, made with the copy constructor and deleted
 * by removeAt, clear and the destructor. Growing reallocates only the pointer array, so a string
 * reached through at() keeps its address across add, which appendAll relies on. Tags are indexed
 * by position, are made by the first addTagged, and are then resized by grow along with items;
 * insertAt, removeAt and sort move only items.
 */
#include "strings/StringArray.h"

#include <cstdlib>
#include <cstring>

StringArray::StringArray() : items(nullptr), capacity(0), count(0), tags(nullptr) {}

StringArray::~StringArray()
{
    if (items) {
        clear();
        std::free(items);
    }
    std::free(tags);
}

void StringArray::grow()
{
    // Grows by half each time: 0, 10, 15, 22, 33 slots.
    int newCapacity = capacity == 0 ? 10 : capacity + capacity / 2;
    auto newItems = static_cast<RefString**>(std::malloc(sizeof(RefString*) * newCapacity));
    if (!newItems)
        std::abort();
    if (count)
        std::memcpy(newItems, items, sizeof(RefString*) * count);
    std::free(items);
    items = newItems;
    // Tags exist only after the first addTagged; from then on they get as many slots as items.
    if (tags) {
        tags = static_cast<uint32_t*>(std::realloc(tags, sizeof(uint32_t) * newCapacity));
        if (!tags)
            std::abort();
    }
    capacity = newCapacity;
}

int StringArray::add(const RefString& s)
{
    if (count == capacity)
        grow();
    items[count] = new RefString(s);
    return count++;
}

int StringArray::addTagged(const RefString& s, uint32_t tag)
{
    int i = add(s);
    if (!tags) {
        // Sized to the current capacity and zeroed, so items added before the first tag read as
        // tag 0.
        tags = static_cast<uint32_t*>(std::calloc(capacity, sizeof(uint32_t)));
        if (!tags)
            std::abort();
    }
    tags[i] = tag;
    return i;
}

int StringArray::insertAt(int i, const RefString& s)
{
    if (count == capacity)
        grow();
    std::memmove(items + i + 1, items + i, sizeof(RefString*) * (count - i));
    items[i] = new RefString(s);
    return count++;
}

void StringArray::removeAt(int i)
{
    delete items[i];
    --count;
    if (count > i)
        std::memmove(items + i, items + i + 1, sizeof(RefString*) * (count - i));
}

void StringArray::clear()
{
    for (int i = 0; i < count; ++i)
        delete items[i];
    count = 0;
}

void StringArray::appendAll(const StringArray& other)
{
    int n = other.count;  // fixed first: appending an array to itself doubles it once
    for (int i = 0; i < n; ++i)
        add(*other.at(i));
}

void StringArray::assign(const StringArray& other)
{
    // Without this check, clear would empty the source before anything was copied from it.
    if (&other == this)
        return;
    clear();
    appendAll(other);
}

void StringArray::sort()
{
    if (count < 2)
        return;
    std::qsort(items, count, sizeof(RefString*), [](const void* a, const void* b) {
        return std::strcmp((*static_cast<RefString* const*>(a))->c_str(),
                           (*static_cast<RefString* const*>(b))->c_str());
    });
}

RefString StringArray::valueOf(const char* name) const
{
    size_t n = std::strlen(name);
    for (int i = 0; i < count; ++i) {
        const RefString& item = *items[i];
        // Matches an item that starts with name directly followed by '='. For "port=80" and name
        // "port", n is 4, and mid(6, ...) starts at the 1-based position just after the '=',
        // giving "80".
        if (std::strncmp(item.c_str(), name, n) == 0 && item.c_str()[n] == '=')
            return item.mid(static_cast<int>(n) + 2, item.length());
    }
    return RefString();
}
