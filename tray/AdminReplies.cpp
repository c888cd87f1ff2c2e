#include "AdminReplies.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The C library's token scanner without its hidden state: delimiters before
// the token are skipped, the one after it is cut and passed; an empty text
// when the line has no more tokens.
const char* nextToken(char*& cursor, const char* delimiters)
{
    cursor += std::strspn(cursor, delimiters);
    if (*cursor == '\0')
        return "";
    char* token = cursor;
    cursor += std::strcspn(cursor, delimiters);
    if (*cursor != '\0')
        *cursor++ = '\0';
    return token;
}

bool sameWord(const char* word, const char* expected)
{
    return strcasecmp(word, expected) == 0;
}

// The six fields end at a blank; a line end also ends a short line's last.
const char fieldEnds[] = " \r\n";

} // namespace

DomainInfo parseDomainLine(char* line)
{
    char* cursor = line;
    DomainInfo domain;
    domain.name = nextToken(cursor, fieldEnds);
    domain.active = sameWord(nextToken(cursor, fieldEnds), "RUNNING");
    domain.validIp = sameWord(nextToken(cursor, fieldEnds), "VALID_IP");
    domain.ipv4Text = nextToken(cursor, fieldEnds);
    const char* families = nextToken(cursor, fieldEnds);
    domain.ipv4On = std::strcmp(families, "IPV6_ON") == 0 || std::strcmp(families, "IPV6_OFF") == 0;
    domain.ipv6On = std::strcmp(families, "IPV6_OFF") != 0;
    domain.ipv6Text = nextToken(cursor, fieldEnds);
    domain.error = sameWord(nextToken(cursor, " =\r\n"), "ERR");
    domain.statusText = nextToken(cursor, "\r\n");
    return domain;
}

void parseLogLine(const char* line, int& number, std::string& text)
{
    long value = std::strtol(line, nullptr, 10);
    if (value > INT_MAX)
        value = INT_MAX;
    if (value < INT_MIN)
        value = INT_MIN;
    number = static_cast<int>(value);
    const char* blank = std::strchr(line, ' ');
    text = blank ? blank + 1 : "";
}
