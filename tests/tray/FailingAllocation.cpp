#include "FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t failingSize = 0;

} // namespace

void failNextAllocationOf(std::size_t size)
{
    failingSize = size;
}

void* operator new(std::size_t size)
{
    if (size != 0 && size == failingSize) {
        failingSize = 0;
        throw std::bad_alloc();
    }
    // The same heap as the poisoning operator delete frees into.
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}
