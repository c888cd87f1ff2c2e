// A small child for the process tests:
//   echo       copies standard input to standard output
//   fill N     writes N bytes of a known pattern
//   hang       sleeps until it is terminated
//   exit N     ends with exit code N
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    if (strcmp(argv[1], "echo") == 0) {
        char chunk[1000];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, stdin)) > 0)
            fwrite(chunk, 1, n, stdout);
        return 0;
    }
    if (strcmp(argv[1], "fill") == 0 && argc > 2) {
        long count = atol(argv[2]);
        for (long i = 0; i < count; ++i)
            putchar('a' + i % 26);
        return 0;
    }
    if (strcmp(argv[1], "hang") == 0) {
        Sleep(INFINITE);
        return 0;
    }
    if (strcmp(argv[1], "exit") == 0 && argc > 2)
        return atoi(argv[2]);
    return 2;
}
