/*
 * Builds and reads the texts of the client's HTTP/1.0 exchange that need no socket. Blanks in a
 * URL become %20, and the URL is split into scheme, host, port and a path that points into it.
 * Form values are urlencoded through a 512-byte buffer. Multipart boundaries come from one shared
 * Park–Miller state stepped by compare-and-swap, so concurrent callers each take a different step.
 * Reply heads are read through any HttpLineReader: first the status line through readStatusWord,
 * then header lines up to the empty one.
 */
#include "http/HttpText.h"

#include "os/TextScan.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

RefString encodeUrlSpaces(const char* url, bool* replaced)
{
    RefString fixed;
    bool any = false;
    // Each round copies the run up to the next blank, then writes that blank as "%20", so "a b c"
    // becomes "a%20b%20c".
    for (const char* run = url; *run;) {
        int length = static_cast<int>(std::strcspn(run, " "));
        if (length)
            fixed.append(run, length);
        run += length;
        if (*run == ' ') {
            fixed.append("%20");
            any = true;
            ++run;
        }
    }
    if (replaced)
        *replaced = any;
    return fixed;
}

namespace {

// Control bytes would end the request line early and let a URL write header
// lines of its own.
bool hasControlBytes(const char* text)
{
    for (; *text; ++text) {
        unsigned char c = static_cast<unsigned char>(*text);
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

} // namespace

bool parseHttpUrl(const char* url, HttpUrl& parts, RefString& error)
{
    const int maxScheme = 10, maxHost = 255;
    parts.port = 80;
    parts.https = false;
    int schemeLength = static_cast<int>(std::strcspn(url, ":"));
    // The scheme is everything before the first ':', must be 1 to 10 bytes, and must be followed
    // by "://", so "mailto:x" fails here. When scanned is false, the || below stops before the
    // null hostPart is read.
    bool scanned = schemeLength >= 1 && schemeLength <= maxScheme && std::strncmp(url + schemeLength, "://", 3) == 0;
    const char* hostPart = scanned ? url + schemeLength + 3 : nullptr;
    if (!scanned || hasControlBytes(url) || *hostPart == '\0' || *hostPart == '/') {
        error = httpError::invalidUrl;
        return false;
    }
    RefString scheme = RefString(url, schemeLength).toLower();
    if (scheme == "https") {
        parts.https = true;
        parts.port = 443;
    } else if (scheme != "http") {
        error.format(httpError::unsupportedScheme, RefString(url, schemeLength).c_str());
        return false;
    }
    int hostLength = static_cast<int>(std::strcspn(hostPart, "/"));
    if (hostLength > maxHost)
        hostLength = maxHost;
    parts.path = hostPart[hostLength] ? hostPart + hostLength : "/";
    // The colon is looked for only inside the host part, so a colon in the path is never taken for
    // a port. "h:8080" gives host "h" and port 8080, and a port text with no leading digits gives
    // 0.
    const char* colon = static_cast<const char*>(std::memchr(hostPart, ':', hostLength));
    if (colon) {
        parts.port = std::atoi(RefString(colon + 1, static_cast<int>(hostPart + hostLength - colon - 1)).c_str());
        hostLength = static_cast<int>(colon - hostPart);
    }
    parts.host = RefString(hostPart, hostLength);
    return true;
}

namespace {

bool escapedInForm(unsigned char c)
{
    return (c >= 0x21 && c <= 0x2C) || c == 0x2F || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x5E)
        || c == 0x60 || c >= 0x7B;
}

} // namespace

// Encoded bytes collect in a local buffer that is flushed once it reaches 508 bytes. One byte adds
// at most three ("%XX") plus the NUL that snprintf writes, so 507 + 4 still fits in 512. For
// example, "a b/" appends "a+b%2F".
void appendFormValue(RefString& out, const char* value, int length)
{
    const int flushAt = 508;
    char buffer[512];
    int used = 0;
    for (int i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == ' ')
            buffer[used++] = '+';
        else if (escapedInForm(c))
            used += std::snprintf(buffer + used, sizeof buffer - used, "%%%2X", c);
        else
            buffer[used++] = static_cast<char>(c);
        if (used >= flushAt) {
            out.append(buffer, used);
            used = 0;
        }
    }
    if (used)
        out.append(buffer, used);
}

std::atomic<uint32_t> boundarySeed{static_cast<uint32_t>(std::time(nullptr))};

uint32_t parkMillerStep(uint32_t seed)
{
    // 16807 * seed split in halves, so that 32 bits hold every partial sum.
    uint32_t lo = (seed & 0xFFFF) * 16807;
    uint32_t hi = (seed >> 16) * 16807;
    // 16807 * seed equals lo + hi * 2^16, and hi * 2^16 splits into (hi & 0x7FFF) * 2^16 plus (hi
    // >> 15) * 2^31. Since 2^31 is 1 modulo 2^31 - 1, that top part adds in as just hi >> 15. For
    // example, seed 65536 gives lo 0 and hi 16807, so x = 16807 << 16 = 1101463552.
    uint32_t x = lo + ((hi & 0x7FFF) << 16) + (hi >> 15);
    return x > 0x7FFFFFFF ? x - 0x7FFFFFFF : x;
}

uint32_t nextBoundaryValue()
{
    uint32_t seed = boundarySeed.load();
    uint32_t next;
    // On failure compare_exchange_weak reloads seed, so a caller that lost a race steps again from
    // the value that won. Each call returns the value it itself stored.
    do
        next = parkMillerStep(seed);
    while (!boundarySeed.compare_exchange_weak(seed, next));
    return next;
}

void makeBoundary(char (&boundary)[boundarySize])
{
    const int hyphens = 10, values = 7;
    std::memset(boundary, '-', hyphens);
    // Each value overwrites all but the first four digits of the one before.
    for (int i = 0; i < values; ++i) {
        int at = hyphens + 4 * i;
        // "%.4x" writes 4 to 8 hex digits and a NUL. The boundary therefore ends with the last
        // value, at 34 plus its digit count. An 8-digit value written at 10 has its last four
        // digits overwritten by the next value, written at 14.
        std::snprintf(boundary + at, boundarySize - at, "%.4x", static_cast<unsigned>(nextBoundaryValue()));
    }
}

namespace {

// The decimal value of a status word as atoi reads it, held within int.
int statusValue(const char* word)
{
    // "200" gives 200, while a word with no leading digits gives 0, which readReplyHead then
    // refuses as out of range.
    long value = std::strtol(word, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

bool endsBlock(const char* line)
{
    return line[0] == '\r' || line[0] == '\n';
}

// Reads a status line into line and returns its second word, the status; the
// first, the protocol, is not looked at. Null when no line came (with the
// text noLine, when given) or the line has fewer than two words.
char* readStatusWord(HttpLineReader& reader, char* line, int size, const char* noLine, RefString& lastError)
{
    if (reader.readLine(line, size) < 1) {
        if (noLine)
            lastError = noLine;
        return nullptr;
    }
    char* cursor = line;
    // Both words point into line, so code is valid only while the caller's line buffer lives.
    char* code = splitNext(&cursor, ' ') ? splitNext(&cursor, ' ') : nullptr;
    if (!code)
        lastError = httpError::notHttp;
    return code;
}

} // namespace

bool readReplyHead(HttpLineReader& reader, int& status, RefString& headers, RefString& lastError)
{
    char line[replyLineSize];
    status = -1;
    char* code = readStatusWord(reader, line, sizeof line, httpError::noReply, lastError);
    if (!code)
        return false;
    status = statusValue(code);
    // A status such as 100, or the 0 of a non-numeric word, ends here. The parsed value stays in
    // status and the raw word goes into the error.
    if (status < 200 || status > 599) {
        lastError.format(httpError::serverError, code);
        return false;
    }
    for (;;) {
        int length = reader.readLine(line, sizeof line);
        // The limit counts the bytes already kept plus this line, so the whole block, blank line
        // included, stays within maxResponseHeaders. headers is appended to, never cleared here.
        if (length < 1 || headers.length() + length > maxResponseHeaders) {
            lastError = httpError::headersIncomplete;
            return false;
        }
        headers.append(line, length);
        if (endsBlock(line))
            return true;
    }
}

bool readProxyReply(HttpLineReader& reader, RefString& lastError)
{
    char line[proxyLineSize];
    char* code = readStatusWord(reader, line, sizeof line, nullptr, lastError);
    if (!code)
        return false;
    // The word must be exactly "200", so "2000" fails. The proxy's header lines are then read only
    // to reach the blank line, and are dropped.
    if (std::strcmp(code, "200") != 0) {
        lastError.format(httpError::serverError, code);
        return false;
    }
    do {
        if (reader.readLine(line, sizeof line) < 1) {
            lastError = httpError::proxyHeadersIncomplete;
            return false;
        }
    } while (!endsBlock(line));
    return true;
}
