// Freed memory in the forms' test program is filled with 0xDD and held back
// from reuse for a while, so that code that writes into or reads from a
// record after it was deleted meets garbage (and most often crashes) instead
// of the record's old values or a newer record at the same address.

#include <windows.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t held = 4096;
void* heldBack[held];
size_t nextSlot = 0;
SRWLOCK heldLock = SRWLOCK_INIT;

} // namespace

void operator delete(void* block) noexcept
{
    if (!block)
        return;
    std::memset(block, 0xDD, _msize(block));
    AcquireSRWLockExclusive(&heldLock);
    void* oldest = heldBack[nextSlot];
    heldBack[nextSlot] = block;
    nextSlot = (nextSlot + 1) % held;
    ReleaseSRWLockExclusive(&heldLock);
    std::free(oldest);
}

void operator delete(void* block, size_t) noexcept
{
    ::operator delete(block);
}
