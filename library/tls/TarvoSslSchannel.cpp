/*
 * Loads the SSPI function table that the SChannel handlers call, and wraps the Windows certificate
 * stores and chain verification for the rest of the library. The TarvoSslSchannel constructor runs
 * loadSecurityInterface and ends the process when it fails, so the table is filled before any
 * handler exists. openStore, nextCertificate and closeStore pass one heap-allocated StoreCursor as
 * an opaque pointer, in that call order. verifyCertificateChain builds a chain for
 * server-authentication usages, checks revocation and the SSL policy, and turns each failure into
 * a status with a message in errorText.
 */
#include "tls/TarvoSslSchannel.h"

#include "tls/SchannelHandles.h"
#include "tls/TarvoCertificateSchannel.h"
#include "tls/TarvoSslContextSchannel.h"
#include "win/EntryPoint.h"
#include "win/Handles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// loadSecurityInterface fills this once; the handlers make their SSPI calls through it.
SecurityFunctionTableA sspiFunctions;

namespace {

// What openStore hands out: the open store and the certificate that
// nextCertificate returned last (freed before the store closes).
struct StoreCursor {
    // store is declared before current, so current is destroyed first and its certificate is freed
    // before the store closes.
    CertStore store;
    CertContext current;

    // The enumeration frees the context that it is given.
    bool next()
    {
        // Handing over the previous context by release lets the enumeration free it. A null result
        // ends the walk and leaves current empty.
        current.reset(CertEnumCertificatesInStore(store.get(), current.release()));
        return current.valid();
    }
};

// A failed step of the loader; its error code stays the thread's last error.
bool loadFailed(ModuleHandle& module, const char* format, const char* name = "")
{
    // The code is read before the module is freed and printf runs, since either can change the
    // last error, and it is put back afterwards.
    DWORD code = GetLastError();
    module.reset();
    printf(format, static_cast<unsigned>(code), name);
    SetLastError(code);
    return false;
}

// "MY" or "ROOT" in any case; anything else is no store of ours.
const char* machineStoreName(const char* storeName)
{
    // The match returns the upper-case spelling, so "my" gives "MY"; a null name gives null.
    for (const char* name : {"MY", "ROOT"})
        if (storeName && _stricmp(storeName, name) == 0)
            return name;
    return nullptr;
}

HCERTSTORE openMachineStore(const char* name)
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, name);
}

// Whether the certificate's subject or issuer is called name (case counts);
// a certificate whose subject has no name never is.
bool namedAs(PCCERT_CONTEXT certificate, const char* name)
{
    char subject[128];
    char issuer[128];
    // Names are cut to 127 characters. got counts the terminator, so a value of 1 means an empty
    // subject name.
    DWORD got = CertGetNameStringA(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, subject, sizeof subject);
    CertGetNameStringA(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, issuer,
                       sizeof issuer);
    return got > 1 && (strcmp(subject, name) == 0 || strcmp(issuer, name) == 0);
}

// The certificate context of any certificate object: its own for an
// SChannel certificate, else one loaded into copy from its encoded bytes.
PCCERT_CONTEXT contextOf(TarvoCertificate* certificate, TarvoCertificateSchannel& copy)
{
    // Any other kind of certificate has its DER bytes loaded into copy, which must outlive every
    // use of the returned context.
    if (auto* own = dynamic_cast<TarvoCertificateSchannel*>(certificate))
        return own->context();
    RefString encoded;
    if (!certificate || !certificate->getDer(encoded) ||
        !copy.loadDer(reinterpret_cast<const unsigned char*>(encoded.c_str()), encoded.length()))
        return nullptr;
    return copy.context();
}

// These are passed with USAGE_MATCH_TYPE_OR, so a chain valid for any one of the usages passes.
const char* const serverUsages[] = {
    "1.3.6.1.5.5.7.3.1",      // TLS server authentication
    "1.3.6.1.4.1.311.10.3.3", // server-gated cryptography
    "2.16.840.1.113730.4.1",
};

SslStatus invalidCertificate(SslStatus status, RefString& errorText)
{
    errorText.format("Certificado inválido (erro 0x%x = %s)", static_cast<unsigned>(status), certErrorName(status));
    return status;
}

// The host name in UTF-16, as the policy wants it.
SslStatus widen(const char* host, std::unique_ptr<wchar_t[]>& wide)
{
    // With -1 the input is read up to its terminator, and the length returned includes the
    // terminator; for example, "host" gives 5.
    int length = MultiByteToWideChar(CP_ACP, 0, host, -1, nullptr, 0);
    if (length < 1)
        return SEC_E_WRONG_PRINCIPAL;
    // With nothrow, an allocation failure becomes a status instead of an exception.
    wide.reset(new (std::nothrow) wchar_t[length]);
    if (!wide)
        return SEC_E_INSUFFICIENT_MEMORY;
    if (MultiByteToWideChar(CP_ACP, 0, host, -1, wide.get(), length) != length)
        return SEC_E_WRONG_PRINCIPAL;
    // Zero means success, as with the other status helpers here.
    return 0;
}

SslStatus buildChain(PCCERT_CONTEXT certificate, uint32_t flags, CertChain& chain, RefString& errorText)
{
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = sizeof serverUsages / sizeof serverUsages[0];
    para.RequestedUsage.Usage.rgpszUsageIdentifier = const_cast<LPSTR*>(serverUsages);
    // Revocation is checked for every certificate in the chain except the root, unless flags has
    // ignoreRevocation set.
    DWORD chainFlags = (flags & ignoreRevocation) ? 0 : CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    // The certificate's own store is passed as the additional store in which to look for issuers.
    if (CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &para, chainFlags, nullptr,
                                chain.out()))
        return 0;
    DWORD code = GetLastError();
    errorText.format("Erro 0x%x retornado por CertGetCertificateChain", static_cast<unsigned>(code));
    return static_cast<SslStatus>(code);
}

SslStatus checkSslPolicy(PCCERT_CHAIN_CONTEXT chain, wchar_t* host, uint32_t flags, RefString& errorText)
{
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // The caller's flags pass unchanged as the policy's checks.
    ssl.fdwChecks = flags;
    ssl.pwszServerName = host;
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS result = {};
    result.cbSize = sizeof result;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result)) {
        DWORD code = GetLastError();
        errorText.format("Error 0x%x returned by CertVerifyCertificateChainPolicy!\n", static_cast<unsigned>(code));
        return static_cast<SslStatus>(code);
    }
    // The call can succeed while the chain fails the policy; that failure is reported in
    // result.dwError.
    return result.dwError ? invalidCertificate(static_cast<SslStatus>(result.dwError), errorText) : 0;
}

} // namespace

bool loadSecurityInterface()
{
    const char* name = "Secur32.dll";
    ModuleHandle module(LoadLibraryA(name));
    if (!module)
        return loadFailed(module, "Error 0x%x loading %s.\n", name);
    // InitSecurityInterfaceA returns the table of SSPI entry points.
    auto initialize = entryPoint<INIT_SECURITY_INTERFACE_A>(module.get(), "InitSecurityInterfaceA");
    if (!initialize)
        return loadFailed(module, "Error 0x%x reading InitSecurityInterface entry point.\n");
    PSecurityFunctionTableA table = initialize();
    if (!table)
        return loadFailed(module, "Error 0x%x reading security interface.\n");
    // Only sspiTableSize bytes of the table are copied.
    memcpy(&sspiFunctions, table, sspiTableSize);
    module.release(); // the table points into it for the life of the process
    return true;
}

HCERTSTORE openPersonalStore(bool localMachine)
{
    // Without localMachine this opens the current user's personal store; with it, the local
    // machine's.
    if (!localMachine)
        return CertOpenSystemStoreA(0, "MY");
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE,
                         L"MY");
}

TarvoSslSchannel::TarvoSslSchannel()
{
    if (loadSecurityInterface())
        return;
    fprintf(stderr, "Error %d initializing Schannel SSL library. program will exit\n",
            static_cast<int>(GetLastError()));
    // Without the table no TLS call can work, so the process exits with status 1.
    exit(1);
}

TarvoSslSchannel::~TarvoSslSchannel() = default;

TarvoSslContext* TarvoSslSchannel::createContext(bool server)
{
    return new TarvoSslContextSchannel(server);
}

TarvoCertificate* TarvoSslSchannel::createCertificate()
{
    return new TarvoCertificateSchannel;
}

void* TarvoSslSchannel::openStore(bool localMachine)
{
    // If the store does not open, nothing is allocated and the caller gets null.
    CertStore store(openPersonalStore(localMachine));
    if (!store)
        return nullptr;
    auto* cursor = new StoreCursor;
    cursor->store = std::move(store);
    return cursor;
}

bool TarvoSslSchannel::nextCertificate(void* handle, CertificateInfo& info)
{
    auto* cursor = static_cast<StoreCursor*>(handle);
    // A null handle, such as a failed openStore returns, ends the walk at once.
    if (!cursor)
        return false;
    // Certificates that describeCertificate rejects are skipped. The next call continues after the
    // one returned last.
    while (cursor->next())
        if (describeCertificate(cursor->current.get(), info))
            return true;
    return false;
}

void TarvoSslSchannel::closeStore(void* handle)
{
    // Deleting the cursor frees its current certificate and then closes the store.
    delete static_cast<StoreCursor*>(handle);
}

SslStatus TarvoSslSchannel::verifyCertificate(TarvoCertificate* certificate, const char* host, RefString& errorText)
{
    TarvoCertificateSchannel copy;
    PCCERT_CONTEXT context = contextOf(certificate, copy);
    if (!context)
        return CERT_E_MALFORMED;
    // Without a host, the name check is turned off.
    return verifyCertificateChain(context, host, host ? 0 : ignoreNameMismatch, errorText);
}

void TarvoSslSchannel::deleteCertificates(const char* name, const char* storeName)
{
    const char* known = machineStoreName(storeName);
    // Only the local machine's MY and ROOT stores are used, and only when there is a name to
    // match.
    if (!known || !name)
        return;
    CertStore store(openMachineStore(known));
    if (!store)
        return;
    PCCERT_CONTEXT found = nullptr;
    // Passing found back frees it, so a walk that ends without a match leaves no context open.
    while ((found = CertEnumCertificatesInStore(store.get(), found))) {
        if (namedAs(found, name)) {
            CertDeleteCertificateFromStore(found); // frees found as well
            // Written now: Wine keeps the deleted context and with it the
            // store open past its close, which would lose the change.
            CertControlStore(store.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr);
            // Only the first match is deleted; the walk cannot go on, since found has been freed.
            return;
        }
    }
}

bool TarvoSslSchannel::importCertificate(const char* fileName, const char* storeName, RefString& errorText)
{
    const char* known = machineStoreName(storeName);
    if (!known) {
        errorText.format("Store desconhecida: %s", storeName ? storeName : "");
        return false;
    }
    // The file is opened as a store of X.509 certificates and must already exist.
    CertStore file(CertOpenStore(CERT_STORE_PROV_FILENAME_A, X509_ASN_ENCODING, 0, CERT_STORE_OPEN_EXISTING_FLAG,
                                 fileName));
    if (!file) {
        errorText.format("Erro abrindo o arquivo %s", fileName);
        return false;
    }
    CertStore target(openMachineStore(known));
    if (!target) {
        errorText = "Erro abrindo a store";
        return false;
    }
    // Only the first certificate in the file is imported.
    CertContext first(CertFindCertificateInStore(file.get(), X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr));
    if (!first) {
        errorText = "Erro em CertFindCertificateInStore";
        return false;
    }
    // A matching certificate already in the store is replaced.
    if (!CertAddCertificateContextToStore(target.get(), first.get(), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        errorText.format("Erro %d em CertAddCertificateContextToStore", static_cast<int>(GetLastError()));
        return false;
    }
    return true;
}

SslStatus verifyCertificateChain(PCCERT_CONTEXT certificate, const char* host, uint32_t flags, RefString& errorText)
{
    if (!certificate)
        return CERT_E_MALFORMED;
    std::unique_ptr<wchar_t[]> wideHost;
    if (host) {
        if (SslStatus status = widen(host, wideHost))
            return status;
    } else {
        // With no host, name mismatches are ignored and wideHost stays null for the policy.
        flags |= ignoreNameMismatch;
    }
    CertChain chain;
    if (SslStatus status = buildChain(certificate, flags, chain, errorText))
        return status;
    DWORD chainErrors = chain.get()->TrustStatus.dwErrorStatus;
    // The check here fails only a chain whose sole error is revocation; a chain with other errors
    // goes on to the policy check.
    if (chainErrors == CERT_TRUST_IS_REVOKED)
        return invalidCertificate(CERT_E_REVOCATION_FAILURE, errorText);
    if (SslStatus status = checkSslPolicy(chain.get(), wideHost.get(), flags, errorText))
        return status;
    // Wine's policy passes a chain whose issuer was not found at all.
    if ((chainErrors & CERT_TRUST_IS_PARTIAL_CHAIN) && !(flags & ignoreUnknownIssuer))
        return invalidCertificate(CERT_E_CHAINING, errorText);
    return 0;
}

const char* certErrorName(SslStatus status)
{
    static const char* const names[] = {
        "CERT_E_EXPIRED",     "CERT_E_VALIDITYPERIODNESTING", "CERT_E_ROLE",          "CERT_E_PATHLENCONST",
        "CERT_E_CRITICAL",    "CERT_E_PURPOSE",               "CERT_E_ISSUERCHAINING", "CERT_E_MALFORMED",
        "CERT_E_UNTRUSTEDROOT", "CERT_E_CHAINING",            "TRUST_E_FAIL",          "CERT_E_REVOKED",
        "CERT_E_UNTRUSTEDTESTROOT", "CERT_E_REVOCATION_FAILURE", "CERT_E_CN_NO_MATCH", "CERT_E_WRONG_USAGE",
    };
    // The names are in code order from 0x800B0101, so 0x800B0103 gives index 2, "CERT_E_ROLE". A
    // status below the base wraps to a large unsigned index and gives "(unknown)".
    uint32_t index = static_cast<uint32_t>(status) - 0x800B0101u;
    return index < sizeof names / sizeof names[0] ? names[index] : "(unknown)";
}
