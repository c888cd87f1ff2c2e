// Any bytes as a listing line and as a log line: no field of a listing may
// hold a blank or a line end, and the texts stay within the line.

#include "AdminReplies.h"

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

bool holdsAny(const std::string& text, const char* set)
{
    return text.find_first_of(set) != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string line(reinterpret_cast<const char*>(data), size);
    std::string copy = line;
    DomainInfo domain = parseDomainLine(copy.data());
    for (const std::string* word : {&domain.name, &domain.ipv4Text, &domain.ipv6Text})
        check(!holdsAny(*word, " \r\n") && word->size() <= size);
    check(!holdsAny(domain.statusText, "\r\n") && domain.statusText.size() <= size);

    int number = 0;
    std::string text;
    parseLogLine(line.c_str(), number, text);
    check(text.size() <= size);
    return 0;
}
