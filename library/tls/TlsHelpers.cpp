/*
 * Implements the TLS helpers over ProcessRunner, WideCharToMultiByte and the Md5 functions; each
 * call stands alone and keeps no state.
 */
#include "tls/TlsHelpers.h"

#include "digest/Md5.h"
#include "process/ProcessRunner.h"

#include <windows.h>


bool runCommand(const char* commandLine, RefString& output)
{
    ProcessRunner runner;
    // Only a command that cannot be started gives false; one that starts and then fails still
    // gives true.
    return runner.runAndCollect(commandLine, output) != ProcessRunner::notStarted;
}

int wideToNarrow(RefString& out, const wchar_t* wide, unsigned codePage)
{
    if (codePage == 0)
        codePage = CP_UTF8;
    int size = WideCharToMultiByte(codePage, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size < 1)
        return -1;
    out.setLength(size);
    int converted = WideCharToMultiByte(codePage, 0, wide, -1, out.getBuffer(), size, nullptr, nullptr);
    // The length is trimmed by one to keep the terminating zero out of the text: L"ab" gives size
    // 3, converted 3, length 2.
    out.setLength(converted > 0 ? converted - 1 : 0);
    return converted;
}

bool md5Hex(const void* data, size_t length, char* out)
{
    Md5Context context;
    uint8_t digest[md5DigestLength];
    md5Init(context);
    md5Update(context, data, length);
    md5Final(digest, context);
    md5Text(out, digest);
    return true;
}
