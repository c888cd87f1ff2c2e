#pragma once
// Entry points of system libraries that are looked up by name at run time,
// for functions that older systems (or Wine) may lack.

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

// Sets function to the named export of the module, or to null when it is
// missing; true when it was found.
template <typename Function>
bool takeEntryPoint(Function& function, HMODULE module, const char* name)
{
    function = entryPoint<Function>(module, name);
    return function != nullptr;
}

// The same from a module that the process has loaded already (kernel32, say).
template <typename Function>
Function loadedEntryPoint(const char* moduleName, const char* name)
{
    return entryPoint<Function>(GetModuleHandleA(moduleName), name);
}
