/*
 * Tests StringArray, a list of RefString items that share the added strings' blocks, with an
 * optional numeric tag in each slot. The helpers read the items back as byte strings and add
 * several texts at once. The cases cover slot growth by halves from ten, inserting and removing
 * with their effect on reference counts, clearing that keeps the slots, appending and assigning
 * (also an array to itself), byte-order sorting, and valueOf lookups of name=value lines.
 */
#include "strings/StringArray.h"

#include "StringBytes.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

std::vector<std::string> contents(const StringArray& a)
{
    std::vector<std::string> out;
    for (int i = 0; i < a.size(); ++i)
        out.push_back(bytes(*a.at(i)));
    return out;
}

void fill(StringArray& a, std::initializer_list<const char*> texts)
{
    for (const char* t : texts)
        a.add(t);
}

using Texts = std::vector<std::string>;

} // namespace

TEST(StringArray, StartsEmptyWithoutSlots)
{
    StringArray a;
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.slots(), 0);
    // An empty array allocates no slots, and valueOf finds nothing in it, returning an empty
    // string.
    EXPECT_TRUE(a.valueOf("x").isEmpty());
}

TEST(StringArray, ItemsAreSeparateObjectsSharingTheBlock)
{
    RefString s("value");
    {
        StringArray a;
        EXPECT_EQ(a.add(s), 0);
        EXPECT_EQ(a.add(s), 1);
        EXPECT_NE(a.at(0), &s);
        EXPECT_NE(a.at(0), a.at(1));
        EXPECT_EQ(a.at(0)->c_str(), s.c_str());
        // Each add makes a new RefString sharing the block, so the count is 3: s plus the two
        // items. Destroying the array gives both shares back.
        EXPECT_EQ(s.referenceCount(), 3);
    }
    EXPECT_EQ(s.referenceCount(), 1);
}

TEST(StringArray, GrowsByHalvesFromTen)
{
    StringArray a;
    std::vector<int> capacities;
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(a.add(std::to_string(i).c_str()), i);
        if (capacities.empty() || capacities.back() != a.slots())
            capacities.push_back(a.slots());
    }
    // Each growth multiplies the slots by 1.5 and drops the fraction: 15 x 1.5 = 22.5 gives 22,
    // and 33 x 1.5 = 49.5 gives 49.
    EXPECT_EQ(capacities, (std::vector<int>{10, 15, 22, 33, 49, 73}));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(bytes(*a.at(i)), std::to_string(i));
}

TEST(StringArray, TheEleventhItemGrowsToFifteen)
{
    StringArray a;
    for (int i = 0; i < 10; ++i)
        a.add("x");
    EXPECT_EQ(a.slots(), 10);
    EXPECT_EQ(a.add("eleventh"), 10);
    EXPECT_EQ(a.slots(), 15);
    EXPECT_EQ(bytes(*a.at(10)), "eleventh");
}

TEST(StringArray, TagsFollowTheirItemsThroughGrowth)
{
    StringArray a;
    a.add("untagged");
    for (int i = 1; i < 40; ++i)
        EXPECT_EQ(a.addTagged(std::to_string(i).c_str(), 1000u + i), i);
    // Forty items pass 33 slots, so the array grows to 49, and each tag must move with its item.
    EXPECT_EQ(a.slots(), 49);
    for (int i = 1; i < 40; ++i) {
        EXPECT_EQ(a.tag(i), 1000u + i);
        EXPECT_EQ(bytes(*a.at(i)), std::to_string(i));
    }
}

TEST(StringArray, InsertAtReturnsTheCountBefore)
{
    StringArray a;
    fill(a, {"a", "b", "c"});
    EXPECT_EQ(a.insertAt(0, "s"), 3);
    EXPECT_EQ(contents(a), (Texts{"s", "a", "b", "c"}));
    EXPECT_EQ(a.insertAt(2, "m"), 4);
    // Position 5 in a five-item array is one past the last item, so the text goes to the end.
    EXPECT_EQ(a.insertAt(5, "end"), 5);
    EXPECT_EQ(contents(a), (Texts{"s", "a", "m", "b", "c", "end"}));

    StringArray full;
    for (int i = 0; i < 10; ++i)
        full.add(std::to_string(i).c_str());
    // Inserting into a full array of 10 grows it to 15 and shifts the old items 5 to 9 up by one.
    EXPECT_EQ(full.insertAt(5, "new"), 10);
    EXPECT_EQ(full.slots(), 15);
    EXPECT_EQ(bytes(*full.at(5)), "new");
    EXPECT_EQ(bytes(*full.at(10)), "9");

    StringArray empty;
    EXPECT_EQ(empty.insertAt(0, "only"), 0);
    EXPECT_EQ(contents(empty), (Texts{"only"}));
}

TEST(StringArray, RemoveAtDeletesTheItemAndCloses)
{
    RefString removed("removed");
    StringArray a;
    fill(a, {"a", "b"});
    a.add(removed);
    fill(a, {"c", "d"});
    ASSERT_EQ(removed.referenceCount(), 2);
    // Removing an item destroys it, giving its share of the block back.
    a.removeAt(2);
    EXPECT_EQ(removed.referenceCount(), 1);
    EXPECT_EQ(contents(a), (Texts{"a", "b", "c", "d"}));
    a.removeAt(0);
    a.removeAt(2);
    EXPECT_EQ(contents(a), (Texts{"b", "c"}));
    a.removeAt(1);
    a.removeAt(0);
    EXPECT_EQ(a.size(), 0);
}

TEST(StringArray, ClearKeepsTheSlots)
{
    RefString s("item");
    StringArray a;
    for (int i = 0; i < 12; ++i)
        a.add(s);
    ASSERT_EQ(a.slots(), 15);
    a.clear();
    EXPECT_EQ(a.size(), 0);
    // clear releases the items but keeps the 15 slots, so refilling up to 15 needs no growth.
    EXPECT_EQ(a.slots(), 15);
    EXPECT_EQ(s.referenceCount(), 1);
    for (int i = 0; i < 15; ++i)
        a.add(s);
    EXPECT_EQ(a.slots(), 15);
}

TEST(StringArray, AppendAllAndAssign)
{
    StringArray a;
    fill(a, {"one", "two"});
    StringArray b;
    fill(b, {"three", "four", "five"});
    a.appendAll(b);
    EXPECT_EQ(contents(a), (Texts{"one", "two", "three", "four", "five"}));
    EXPECT_EQ(contents(b), (Texts{"three", "four", "five"}));
    // Appended items share the source array's blocks instead of copying their text.
    EXPECT_EQ(a.at(2)->c_str(), b.at(0)->c_str());

    b.assign(a);
    EXPECT_EQ(contents(b), contents(a));

    StringArray empty;
    b.assign(empty);
    EXPECT_EQ(b.size(), 0);
}

TEST(StringArray, WithItselfAssignKeepsAndAppendAllDoublesOnce)
{
    StringArray a;
    for (int i = 0; i < 9; ++i)
        a.add(std::to_string(i).c_str());
    a.assign(a);
    Texts nine = contents(a);
    EXPECT_EQ(nine.size(), 9u);

    // The appended items are read from the array that is itself growing; the result must hold the
    // nine texts exactly twice.
    a.appendAll(a);  // passes the 10 slots while reading its own items
    Texts twice = nine;
    twice.insert(twice.end(), nine.begin(), nine.end());
    EXPECT_EQ(contents(a), twice);
}

TEST(StringArray, SortIsByteOrder)
{
    StringArray a;
    fill(a, {"b", "B", "a", "\xE9", "z", "ab", ""});
    a.sort();
    // Comparison is by unsigned byte, so uppercase sorts before lowercase, the empty string comes
    // first, and 0xE9 comes after "z".
    EXPECT_EQ(contents(a), (Texts{"", "B", "a", "ab", "b", "z", "\xE9"}));
}

TEST(StringArray, SortLeavesTagsInTheirSlots)
{
    StringArray a;
    a.addTagged("c", 1);
    a.addTagged("a", 2);
    a.addTagged("b", 3);
    a.sort();
    EXPECT_EQ(contents(a), (Texts{"a", "b", "c"}));
    // Sorting moves the texts but not the tags, so each tag stays with its slot number.
    EXPECT_EQ(a.tag(0), 1u);
    EXPECT_EQ(a.tag(1), 2u);
    EXPECT_EQ(a.tag(2), 3u);
}

TEST(StringArray, ValueOfNameEqualsValueLines)
{
    struct Case {
        std::vector<const char*> lines;
        const char* name;
        const char* value;
    } cases[] = {
        {{"portal=1", "port=8080"}, "port", "8080"},
        {{"portal=1", "port=8080"}, "host", ""},
        {{"port", "port=1"}, "port", "1"},
        {{"port"}, "port", ""},
        {{"port="}, "port", ""},
        {{"port=1", "port=2"}, "port", "1"},
        {{"Port=1"}, "port", ""},
        {{"a=b=c"}, "a", "b=c"},
        {{"=x"}, "", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StringArray a;
        for (const char* line : c.lines)
            a.add(line);
        // The rows show that the name must match exactly and case-sensitively, followed by "="; a
        // line without "=" is skipped; the first match wins; and the value is everything after the
        // first "=".
        RefString value = a.valueOf(c.name);
        EXPECT_EQ(bytes(value), c.value);
    }
}
