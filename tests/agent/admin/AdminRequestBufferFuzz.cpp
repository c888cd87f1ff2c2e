// Feeds arbitrary chunks to a request buffer and checks that the lines taken
// out are exactly the bytes put in, each within the length limit.
#include "admin/AdminRequestBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Takes every ready line; false once the buffer refuses the front line.
bool drain(AdminRequestBuffer& buffer, std::string& taken)
{
    for (;;) {
        AdminRequestBuffer::State state = buffer.state();
        if (state == AdminRequestBuffer::tooLong)
            return false;
        if (state != AdminRequestBuffer::lineReady)
            return true;
        char line[AdminRequestBuffer::lineLimit];
        int length = buffer.takeLine(line);
        check(length > 0 && length < AdminRequestBuffer::lineLimit && line[length] == '\0');
        check(line[length - 1] == '\n' || buffer.inputEnded());
        check(std::memchr(line, '\n', length - 1) == nullptr);
        taken.append(line, length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AdminRequestBuffer buffer;
    std::string sent;
    std::string taken;
    size_t at = 0;
    while (at < size) {
        // Each chunk is a length byte and up to that many bytes.
        size_t chunk = data[at++];
        if (chunk > size - at)
            chunk = size - at;
        if (chunk > static_cast<size_t>(buffer.room()))
            chunk = buffer.room();
        std::memcpy(buffer.space(), data + at, chunk);
        buffer.added(static_cast<int>(chunk));
        sent.append(reinterpret_cast<const char*>(data + at), chunk);
        at += chunk;
        if (!drain(buffer, taken))
            return 0;
        check(sent.compare(0, taken.size(), taken) == 0);
    }
    buffer.endOfInput();
    if (drain(buffer, taken)) {
        check(buffer.state() == AdminRequestBuffer::finished);
        check(taken == sent);
    }
    return 0;
}
