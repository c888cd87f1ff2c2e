#pragma once
// The owners of the Windows handle kinds that the programs use (see
// UniqueHandle.h). Handles of kinds that close with one call on the value
// alone are here; GDI selections, which are restored rather than freed, have
// their own holder in Gdi.h.

#include "win/UniqueHandle.h"

#include <winsock2.h>
#include <windows.h>

namespace handle_detail {
inline HANDLE invalidHandleValue() { return INVALID_HANDLE_VALUE; }
inline SOCKET invalidSocket() { return INVALID_SOCKET; }
inline void closeHandle(HANDLE h) { CloseHandle(h); }
inline void closeSocket(SOCKET s) { closesocket(s); }
inline void closeKey(HKEY k) { RegCloseKey(k); }
inline void closeService(SC_HANDLE h) { CloseServiceHandle(h); }
inline void closeEventSource(HANDLE h) { DeregisterEventSource(h); }
inline void closeFind(HANDLE h) { FindClose(h); }
inline void freeModule(HMODULE m) { FreeLibrary(m); }
}  // namespace handle_detail

// Threads, processes, events, pipes: "none" is null.
using Handle = UniqueHandle<HandleTraits<HANDLE, nullHandle<HANDLE>, handle_detail::closeHandle>>;
// Files and pipes from CreateFile: "none" is INVALID_HANDLE_VALUE.
using FileHandle =
    UniqueHandle<HandleTraits<HANDLE, handle_detail::invalidHandleValue, handle_detail::closeHandle>>;
using SocketHandle =
    UniqueHandle<HandleTraits<SOCKET, handle_detail::invalidSocket, handle_detail::closeSocket>>;
using RegistryKey = UniqueHandle<HandleTraits<HKEY, nullHandle<HKEY>, handle_detail::closeKey>>;
using ServiceHandle =
    UniqueHandle<HandleTraits<SC_HANDLE, nullHandle<SC_HANDLE>, handle_detail::closeService>>;
using EventSourceHandle =
    UniqueHandle<HandleTraits<HANDLE, nullHandle<HANDLE>, handle_detail::closeEventSource>>;
using FindHandle =
    UniqueHandle<HandleTraits<HANDLE, handle_detail::invalidHandleValue, handle_detail::closeFind>>;
using ModuleHandle = UniqueHandle<HandleTraits<HMODULE, nullHandle<HMODULE>, handle_detail::freeModule>>;
