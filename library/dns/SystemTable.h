#pragma once
// Reading the variable-size tables of IP Helper: the caller's call is
// repeated with a buffer of the size it asks for (plus some room, as the
// table may grow in between) while it answers that the buffer is too small.

#include <windows.h>

#include <cstdint>
#include <vector>

// The final answer of the call; the buffer then holds the table. A system
// that keeps asking for more after a few rounds gets its last answer back.
template <typename Call>
DWORD readSystemTable(std::vector<uint64_t>& buffer, DWORD tooSmall, Call call)
{
    constexpr ULONG room = 100;
    constexpr int rounds = 8;
    ULONG size = 0;
    DWORD result = call(nullptr, &size);
    for (int i = 0; i < rounds && result == tooSmall; ++i) {
        buffer.assign((size + room) / sizeof(uint64_t) + 1, 0);
        size = static_cast<ULONG>(buffer.size() * sizeof(uint64_t));
        result = call(buffer.data(), &size);
    }
    return result;
}
