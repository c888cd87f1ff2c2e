/*
 * Counts, per thread, the blocks taken from the replaced global operator new and not yet given
 * back through delete.
 */
#include "LiveAllocations.h"

#include <cstdlib>
#include <new>

namespace {

thread_local long live = 0;

} // namespace

long liveAllocations()
{
    return live;
}

void* operator new(std::size_t size)
{
    void* block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    ++live;
    return block;
}

void operator delete(void* block) noexcept
{
    if (!block)
        return;
    --live;
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}
