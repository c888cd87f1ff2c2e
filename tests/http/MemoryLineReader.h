#pragma once
// Serves a byte string line by line as the socket's line reading does: at most
// size - 1 bytes, up to and including a line feed, NUL-terminated; 0 at the end.

#include "http/HttpText.h"

#include <cstddef>
#include <cstring>
#include <string>

class MemoryLineReader : public HttpLineReader {
public:
    MemoryLineReader(const void* data, size_t size) : bytes(static_cast<const char*>(data), size) {}
    explicit MemoryLineReader(std::string data) : bytes(std::move(data)) {}

    int readLine(char* buffer, int size) override
    {
        if (size < 2)
            return -1;
        size_t count = 0;
        while (count < static_cast<size_t>(size - 1) && position < bytes.size()) {
            char c = bytes[position++];
            buffer[count++] = c;
            if (c == '\n')
                break;
        }
        buffer[count] = '\0';
        ++calls;
        return static_cast<int>(count);
    }

    std::string rest() const { return bytes.substr(position); }
    int calls = 0;

private:
    std::string bytes;
    size_t position = 0;
};
