#pragma once
// The forms' test program can make one allocation fail as memory running out
// would, to see what a handler leaves behind when std::bad_alloc escapes it.

#include <cstddef>

// The next allocation of exactly this many bytes on the calling thread
// throws std::bad_alloc; the ones after it succeed again.
void failNextAllocationOf(std::size_t size);
