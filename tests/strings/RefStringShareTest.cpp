// Copy-on-write for every writer, and the reference count under several threads.

#include "StringBytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Each writer works on a copy that shares the original's block. The original must keep its text,
// terminator and hint, and end as the block's only owner.
TEST(RefStringCopyOnWrite, EveryWriterLeavesTheSharerAlone)
{
    struct Writer {
        const char* name;
        std::function<void(RefString&)> write;
    } writers[] = {
        {"+=", [](RefString& s) { s += RefString("more"); }},
        {"+= self", [](RefString& s) { s += s; }},
        {"append", [](RefString& s) { s.append("more", 0); }},
        {"insert", [](RefString& s) { s.insert("XY", 2, 3); }},
        {"setLength", [](RefString& s) { s.setLength(2); }},
        {"getBuffer", [](RefString& s) { s.getBuffer()[0] = '#'; }},
        {"clear", [](RefString& s) { s.clear(); }},
        {"assign text", [](RefString& s) { s = "other"; }},
        {"format", [](RefString& s) { s.format("%d", 12345); }},
        {"appendFormat", [](RefString& s) { s.appendFormat("%d", 12345); }},
        {"makeUnique", [](RefString& s) { s.makeUnique(); }},
    };
    // Run once without and once with a hint, because a hinted block lets some writers reuse the
    // block in place instead of allocating.
    for (int hint : {0, 20}) {
        for (const Writer& w : writers) {
            SCOPED_TRACE(std::string(w.name) + (hint ? " (hinted)" : ""));
            RefString original;
            // Reserving before the assignment lets a hinted block take the text in place, so the
            // copy really shares the hinted block.
            original.reserve(40, hint);
            original = "original text";
            RefString copy(original);
            ASSERT_EQ(original.referenceCount(), 2);
            w.write(copy);
            EXPECT_EQ(bytes(original), "original text");
            EXPECT_EQ(original.referenceCount(), 1);
            EXPECT_EQ(original.growthHint(), hint);
            EXPECT_TRUE(terminated(original));
        }
    }
}

// 8 threads × 2000 copies plus the original make 16001 references. They are counted only once
// every thread reports ready, and are held until the drop flag.
TEST(RefStringThreads, CopiesMadeAndDroppedOnManyThreads)
{
    const int threadCount = 8;
    const int copiesEach = 2000;
    RefString shared("a text shared by every thread");
    std::atomic<int> ready{0};
    std::atomic<bool> drop{false};

    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            std::vector<RefString> held;
            held.reserve(copiesEach);
            for (int i = 0; i < copiesEach; ++i)
                held.push_back(shared);
            ready.fetch_add(1);
            // Keeps each thread's copies alive until the main thread has read the count.
            while (!drop.load())
                std::this_thread::yield();
            held.clear();
        });
    }
    // The count is read only after all copies exist, so it cannot catch a thread halfway through.
    while (ready.load() < threadCount)
        std::this_thread::yield();
    EXPECT_EQ(shared.referenceCount(), 1 + threadCount * copiesEach);
    drop.store(true);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared.referenceCount(), 1);
}

// Each round shares the block between shared, mine and other, then writes to mine. The write must
// detach while other threads are changing the same count, leaving other and shared as "base".
TEST(RefStringThreads, WritersTakePrivateCopiesWhileOthersShare)
{
    const int threadCount = 8;
    const int rounds = 20000;
    const RefString shared("base");
    std::atomic<int> wrong{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                RefString mine(shared);
                RefString other = mine;
                mine.appendFormat("-%d", t);
                if (bytes(mine) != "base-" + std::to_string(t) || bytes(other) != "base")
                    wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(bytes(shared), "base");
    EXPECT_EQ(shared.referenceCount(), 1);
}
