#pragma once
// The system's security interface as the TLS code reaches it: only through
// the function table that "InitSecurityInterfaceA" of Secur32.dll returns,
// copied once when the process-wide TLS library object is made.

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif

#include <winsock2.h>
#include <windows.h>

#include <schannel.h>
#include <security.h>

#include <cstddef>

// The version word and the 29 entry points up to ChangeAccountPasswordA.
constexpr size_t sspiTableSize = offsetof(SecurityFunctionTableA, SetCredentialsAttributesA) + 2 * sizeof(void*);
static_assert(sspiTableSize <= sizeof(SecurityFunctionTableA));

extern SecurityFunctionTableA sspiFunctions;
