// Feeds arbitrary bytes to the reply-head and proxy-reply readers, as a server
// would send them, and checks what they promise about status and headers.
#include "http/HttpText.h"

#include "MemoryLineReader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryLineReader reader(data, size);
    int status = 0;
    RefString headers, error;
    bool ok = readReplyHead(reader, status, headers, error);
    if (ok && (status < 200 || status > 599 || error.length() != 0))
        std::abort();
    if (headers.length() > maxResponseHeaders)
        std::abort();
    if (ok && headers.isEmpty())
        std::abort();

    MemoryLineReader proxyReader(data, size);
    RefString proxyError;
    if (readProxyReply(proxyReader, proxyError) && proxyError.length() != 0)
        std::abort();
    return 0;
}
