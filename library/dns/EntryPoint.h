#pragma once
// Entry points of system libraries that are looked up by name at run time.

#include <windows.h>

// The named export of the module, as a pointer of the caller's type; null
// when the module or the export is missing.
template <typename Function>
Function entryPoint(HMODULE module, const char* name)
{
    if (!module)
        return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
