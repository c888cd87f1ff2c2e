// Fuzz target of the message codec: any bytes are parsed; a message that
// parses is built again into a 530-byte buffer, and a build that succeeds must
// parse again and build to the same bytes.
#include "dns/DnsMessage.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const int bufferSize = 530;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void rebuild(DnsMessage& message)
{
    // Exactly 530 bytes on the heap, so that a write beyond them is caught.
    std::unique_ptr<uint8_t[]> first(new uint8_t[bufferSize]);
    const int length = message.build(first.get(), bufferSize);
    require(length <= bufferSize);
    if (length < 0 || length > DnsMessage::maxLength)
        return; // a type that is read but not written, or questions past 512

    DnsMessage again;
    require(again.parse(first.get(), length, false));
    std::unique_ptr<uint8_t[]> second(new uint8_t[bufferSize]);
    require(again.build(second.get(), bufferSize) == length);
    require(std::memcmp(first.get(), second.get(), length) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int length = size > 100000 ? 100000 : int(size);
    for (bool tolerant : {false, true}) {
        DnsMessage message;
        if (message.parse(data, length, tolerant))
            rebuild(message);
    }
    return 0;
}
