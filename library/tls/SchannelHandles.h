#pragma once
// Owners of the handle kinds of the TLS code: certificate stores, certificate
// and chain contexts, key providers and keys, memory that a decoder
// allocated, and the SSPI credentials and security-context handles.

#include "tls/Sspi.h"
#include "win/UniqueHandle.h"

#include <wincrypt.h>

namespace tls_detail {
// A store is closed with the force flag: every certificate still open from
// it is released with it.
inline void closeStore(HCERTSTORE store) { CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG); }
inline void freeCertificate(PCCERT_CONTEXT certificate) { CertFreeCertificateContext(certificate); }
inline void freeChain(PCCERT_CHAIN_CONTEXT chain) { CertFreeCertificateChain(chain); }
inline void releaseProvider(HCRYPTPROV provider) { CryptReleaseContext(provider, 0); }
inline void destroyKey(HCRYPTKEY key) { CryptDestroyKey(key); }
inline void freeLocal(void* memory) { LocalFree(memory); }
} // namespace tls_detail

using CertStore = UniqueHandle<HandleTraits<HCERTSTORE, nullHandle<HCERTSTORE>, tls_detail::closeStore>>;
using CertContext =
    UniqueHandle<HandleTraits<PCCERT_CONTEXT, nullHandle<PCCERT_CONTEXT>, tls_detail::freeCertificate>>;
using CertChain =
    UniqueHandle<HandleTraits<PCCERT_CHAIN_CONTEXT, nullHandle<PCCERT_CHAIN_CONTEXT>, tls_detail::freeChain>>;
using CryptProvider = UniqueHandle<HandleTraits<HCRYPTPROV, nullHandle<HCRYPTPROV>, tls_detail::releaseProvider>>;
using CryptKey = UniqueHandle<HandleTraits<HCRYPTKEY, nullHandle<HCRYPTKEY>, tls_detail::destroyKey>>;
// What CryptDecodeObjectEx allocated with CRYPT_DECODE_ALLOC_FLAG.
using LocalMemory = UniqueHandle<HandleTraits<void*, nullHandle<void*>, tls_detail::freeLocal>>;

// An SSPI handle, freed through the loaded function table by the entry
// that Free names. Both words are all ones while none is held.
template <auto Free>
class SspiHandle {
public:
    SspiHandle() = default;
    SspiHandle(const SspiHandle&) = delete;
    SspiHandle& operator=(const SspiHandle&) = delete;
    ~SspiHandle() { reset(); }

    bool valid() const { return handle.dwLower != none && handle.dwUpper != none; }
    SecHandle* get() { return &handle; }
    void reset()
    {
        if (valid() && sspiFunctions.*Free)
            (sspiFunctions.*Free)(&handle);
        handle = {none, none};
    }
    // Owns value instead of the handle held.
    void assign(const SecHandle& value)
    {
        reset();
        handle = value;
    }

private:
    static constexpr ULONG_PTR none = ~ULONG_PTR(0);
    SecHandle handle = {none, none};
};

using CredentialsHandle = SspiHandle<&SecurityFunctionTableA::FreeCredentialsHandle>;
using SecurityContextHandle = SspiHandle<&SecurityFunctionTableA::DeleteSecurityContext>;
