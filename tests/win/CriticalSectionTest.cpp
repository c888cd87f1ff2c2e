/*
 * Tests for the process-wide lock and the scoped hold: the lock is ready to use before main runs
 * and starts unheld, a hold keeps other threads out, and a hold is left again when its scope
 * unwinds through an exception.
 */
#include "win/CriticalSection.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// A lock count of -1 with a recursion count of 0 is how an initialised, unowned section reads, so
// entering it once must succeed.
TEST(CriticalSection, TheLibraryLockIsReadyBeforeMainAndNeverEntered)
{
    // A section that was never initialised reads as held (a lock count of 0).
    EXPECT_EQ(libraryLock.section.LockCount, -1);
    EXPECT_EQ(libraryLock.section.RecursionCount, 0);
    ASSERT_TRUE(TryEnterCriticalSection(&libraryLock.section));
    LeaveCriticalSection(&libraryLock.section);
}

TEST(CriticalSection, ExcludesOtherThreads)
{
    CriticalSection lock;
    long long total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `total = total + 1` reads and then writes, so the lock is all that keeps an increment
        // from being lost: 4 threads × 100000 must come to exactly 400000.
        threads.emplace_back([&] {
            for (int i = 0; i < 100000; ++i) {
                LockHold hold(lock);
                total = total + 1;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(total, 400000);
}

TEST(CriticalSection, AHoldIsLeftWhenItsScopeThrows)
{
    CriticalSection lock;
    try {
        LockHold hold(lock);
        throw 1;
    } catch (int) {
    }
    // The check runs on another thread because a critical section lets its owner enter again, so a
    // try on this thread would succeed even if the hold had not been left.
    std::thread other([&] { EXPECT_TRUE(TryEnterCriticalSection(&lock.section)); LeaveCriticalSection(&lock.section); });
    other.join();
}
