#include "admin/AdminRequestBuffer.h"

#include <cstring>

// Length of the front line with its line feed, or 0 when no line feed lies
// within the length that may still be served.
int AdminRequestBuffer::frontLineLength() const
{
    int scan = count < lineLimit - 1 ? count : lineLimit - 1;
    auto end = static_cast<const char*>(std::memchr(bytes, '\n', scan));
    return end ? static_cast<int>(end - bytes) + 1 : 0;
}

AdminRequestBuffer::State AdminRequestBuffer::state() const
{
    if (frontLineLength() > 0)
        return lineReady;
    if (count >= lineLimit)
        return tooLong;
    if (ended)
        return count > 0 ? lineReady : finished;
    return needMore;
}

int AdminRequestBuffer::takeLine(char* out)
{
    int length = frontLineLength();
    if (length == 0)
        length = count < lineLimit - 1 ? count : lineLimit - 1;  // the last bytes before the peer closed
    std::memcpy(out, bytes, length);
    out[length] = '\0';
    count -= length;
    std::memmove(bytes, bytes + length, count);
    return length;
}
