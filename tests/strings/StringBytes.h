#pragma once
// Helpers for the string tests: a RefString's bytes as a std::string, so that
// embedded NULs and bytes above 0x7F compare and print exactly.

#include "strings/RefString.h"

#include <string>

inline std::string bytes(const RefString& s)
{
    return std::string(s.c_str(), s.length());
}

// True when the block holds its terminator at `length`, as every writer must leave it.
inline bool terminated(const RefString& s)
{
    return s.c_str()[s.length()] == '\0';
}
