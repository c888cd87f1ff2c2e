// route.exe for the tests, as Wine has none: "route print" writes the file
// that NIMB_ROUTE_TABLE names to the standard output. With NIMB_ROUTE_SLOW
// set it writes one line at a time with a pause between lines, so that the
// reader meets the output in chunks.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool writeAll(HANDLE out, const char* data, size_t length)
{
    while (length > 0) {
        DWORD written = 0;
        const DWORD chunk = length > 65536 ? 65536 : static_cast<DWORD>(length);
        if (!WriteFile(out, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        length -= written;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = std::getenv("NIMB_ROUTE_TABLE");
    if (argc != 2 || _stricmp(argv[1], "print") != 0 || !path)
        return 1;
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return 1;
    std::string table;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        table.append(chunk, n);
    std::fclose(file);

    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!std::getenv("NIMB_ROUTE_SLOW"))
        return writeAll(out, table.data(), table.size()) ? 0 : 2;
    for (size_t start = 0; start < table.size();) {
        size_t end = table.find('\n', start);
        end = end == std::string::npos ? table.size() : end + 1;
        if (!writeAll(out, table.data() + start, end - start))
            return 2;
        start = end;
        Sleep(20);
    }
    return 0;
}
