/*
 * Builds the Schannel credentials for one side of a connection. Every way of choosing a
 * certificate ends in acquireCredentials: subject or hash in the personal store, a PFX blob or
 * file, a PEM certificate with a PKCS #1 key, or another certificate object. acquireCredentials
 * fills an SCHANNEL_CRED with that certificate and the algorithms added so far, then replaces the
 * held credentials handle. ensureCredentials acquires credentials without a certificate when none
 * are held. Algorithms added later reach the credentials only at the next acquisition. Failures
 * leave their message in errorText.
 */
#include "tls/TarvoSslContextSchannel.h"

#include "tls/TarvoCertificateSchannel.h"
#include "tls/TarvoSslHandlerSchannel.h"
#include "tls/TarvoSslSchannel.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The container that the key's provider information names; the key itself
// lives in a verify-only context, which takes no container name.
const wchar_t keyContainer[] = L"bxlff";

// 100-nanosecond units of the certificate's validity warning.
constexpr uint64_t fifteenDays = 15ull * 86400 * 10000000;

// A hex digit as the loaders read it: upper-cased, less '0', less 7 more
// above 9; other characters give whatever that yields.
BYTE hexDigit(char c)
{
    BYTE value = static_cast<BYTE>(toupper(static_cast<unsigned char>(c)) - 0x30);
    // For example, 'a' becomes 0x41 - 0x30 = 17 and then 17 - 7 = 10, while '7' stays 7.
    return value > 9 ? static_cast<BYTE>(value - 7) : value;
}

bool outsideValidity(FILETIME when, PCCERT_CONTEXT certificate)
{
    // CertVerifyTimeValidity gives 0 only inside the validity period; it is negative before the
    // period and positive after it.
    return CertVerifyTimeValidity(&when, certificate->pCertInfo) != 0;
}

} // namespace

TarvoSslContextSchannel::~TarvoSslContextSchannel() = default;

void TarvoSslContextSchannel::addAlgorithm(uint32_t algorithm)
{
    // Algorithms beyond maxAlgorithms are dropped without notice.
    if (algorithmCount < maxAlgorithms)
        algorithms[algorithmCount++] = algorithm;
}

TarvoSslHandler* TarvoSslContextSchannel::createHandler()
{
    return new TarvoSslHandlerSchannel(this);
}

CredHandle* TarvoSslContextSchannel::ensureCredentials()
{
    // Acquires without a certificate the first time credentials are needed. If that attempt fails,
    // errorText holds its message.
    if (!credentials.valid())
        acquireCredentials(nullptr);
    return credentials.get();
}

// Only a warning: the credentials are acquired all the same.
void TarvoSslContextSchannel::warnAboutValidity(PCCERT_CONTEXT certificate)
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    FILETIME when;
    SystemTimeToFileTime(&now, &when);
    if (outsideValidity(when, certificate)) {
        errorText = "Certificado está expirado ou ainda não é válido";
        return;
    }
    ULARGE_INTEGER later = {{when.dwLowDateTime, when.dwHighDateTime}};
    // fifteenDays is 12,960,000,000,000 units of 100 ns. A certificate that is valid now but not
    // at that later time gets the warning.
    later.QuadPart += fifteenDays;
    if (outsideValidity({later.LowPart, later.HighPart}, certificate))
        errorText = "Certificado irá expirar em menos de 15 dias";
}

SslStatus TarvoSslContextSchannel::acquireCredentials(PCCERT_CONTEXT certificate)
{
    SCHANNEL_CRED record = {};
    record.dwVersion = SCHANNEL_CRED_VERSION;
    if (certificate) {
        warnAboutValidity(certificate);
        record.cCreds = 1;
        // paCred points at the parameter, which lives for the whole call.
        record.paCred = &certificate;
    }
    if (algorithmCount) {
        record.cSupportedAlgs = algorithmCount;
        record.palgSupportedAlgs = algorithms;
    }
    // A client judges the server's certificate itself (verifyPeer) and never
    // offers one of its own.
    record.dwFlags = isServer ? 0 : SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
    // Dropped before the attempt, so a failed acquisition leaves the context with no credentials
    // rather than the old ones.
    credentials.reset();
    CredHandle acquired;
    TimeStamp expiry;
    // UNISP_NAME_A selects the unified Schannel package; the credentials are inbound for a server
    // and outbound for a client.
    SslStatus status = sspiFunctions.AcquireCredentialsHandleA(
        nullptr, const_cast<char*>(UNISP_NAME_A), isServer ? SECPKG_CRED_INBOUND : SECPKG_CRED_OUTBOUND, nullptr,
        &record, nullptr, nullptr, &acquired, &expiry);
    if (status != SEC_E_OK) {
        errorText.format("Erro %x retornado por AcquireCredentialsHandle", static_cast<unsigned>(status));
        return status;
    }
    credentials.assign(acquired);
    return status;
}

bool TarvoSslContextSchannel::storeFailed()
{
    errorText.format("Erro %d retornado por CertOpenStore", static_cast<int>(GetLastError()));
    return false;
}

// The message of a failed call, with its error code.
bool TarvoSslContextSchannel::failed(const char* format)
{
    errorText.format(format, static_cast<unsigned>(GetLastError()));
    return false;
}

bool TarvoSslContextSchannel::setCertificateBySubject(const char* subject, bool localMachine)
{
    // A null or empty subject is refused before any store is opened.
    if (!subject || !*subject) {
        errorText = "Server name not supplied";
        return false;
    }
    CertStore store(openPersonalStore(localMachine));
    if (!store)
        return storeFailed();
    // The first certificate in the store whose subject string matches is used.
    CertContext found(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A, subject,
                                                 nullptr));
    if (!found) {
        errorText.format("Certificado de '%s' não encontrado (Erro 0x%x em CertFindCertificateInStore)", subject,
                         static_cast<unsigned>(GetLastError()));
        return false;
    }
    return acquireCredentials(found.get()) == SEC_E_OK;
}

bool TarvoSslContextSchannel::setCertificateByHash(const char* hash, bool localMachine)
{
    size_t length = hash ? strlen(hash) : 0;
    // 40 hex digits give 20 bytes and 32 give 16. Any other length, null included, is refused
    // before the store is opened.
    if (length != 40 && length != 32) {
        errorText = "Unknown hash algorithm";
        return false;
    }
    CertStore store(openPersonalStore(localMachine));
    if (!store)
        return storeFailed();
    BYTE bytes[20];
    // Each pair of digits becomes one byte, high digit first, so "3f" gives 0x3F.
    for (size_t i = 0; i < length / 2; ++i)
        bytes[i] = static_cast<BYTE>(hexDigit(hash[2 * i]) << 4 | hexDigit(hash[2 * i + 1]));
    CRYPT_HASH_BLOB blob = {static_cast<DWORD>(length / 2), bytes};
    CertContext found(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_HASH, &blob, nullptr));
    if (!found) {
        errorText.format("Certificado com hash '%s' não encontrado (Erro 0x%x em CertFindCertificateInStore)", hash,
                         static_cast<unsigned>(GetLastError()));
        return false;
    }
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keySpec = 0;
    BOOL mustFree = FALSE;
    // A certificate whose private key cannot be acquired is refused.
    if (!CryptAcquireCertificatePrivateKey(found.get(), 0, nullptr, &key, &keySpec, &mustFree))
        return failed("Error reading Key from certificate [err = 0x%x]");
    // Only the key's presence counts; a provider opened for the question goes.
    CryptProvider opened(mustFree ? key : 0);
    return acquireCredentials(found.get()) == SEC_E_OK;
}

bool TarvoSslContextSchannel::setCertificateFromStore(const RefString& data, const char* password)
{
    // The blob points into data's own buffer, so data must outlive the import.
    CRYPT_DATA_BLOB blob = {static_cast<DWORD>(data.length()),
                            reinterpret_cast<BYTE*>(const_cast<char*>(data.c_str()))};
    std::vector<wchar_t> widePassword;
    if (password) {
        widePassword.resize(strlen(password) + 1);
        // The password is converted with the system code page into strlen + 1 wide characters, one
        // for each byte plus the terminator.
        MultiByteToWideChar(CP_ACP, 0, password, -1, widePassword.data(), static_cast<int>(widePassword.size()));
    }
    const DWORD flags = CRYPT_EXPORTABLE | CRYPT_MACHINE_KEYSET;
    CertStore imported(PFXImportCertStore(&blob, password ? widePassword.data() : nullptr, flags));
    // With no password given, the import is tried with a null password and then with an empty one.
    if (!imported && !password)
        imported.reset(PFXImportCertStore(&blob, L"", flags));
    if (!imported)
        return storeFailed();
    // CERT_FIND_ANY takes the first certificate in the imported store.
    CertContext first(
        CertFindCertificateInStore(imported.get(), X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr));
    if (!first)
        return failed("Certificado não encontrado (Erro 0x%x em CertFindCertificateInStore)");
    return acquireCredentials(first.get()) == SEC_E_OK;
}

bool TarvoSslContextSchannel::setCertificateFromFile(const char* path)
{
    RefString contents;
    // The file's bytes are treated as a PFX with no password.
    if (!path || !contents.loadFromFile(path))
        return false;
    return setCertificateFromStore(contents, nullptr);
}

bool TarvoSslContextSchannel::setCertificateFromPem(const char* certificatePath, const char* keyPath)
{
    RefString certificateBytes;
    RefString keyBytes;
    // Both files go through readPemFile, which puts its message in errorText; each must decode as
    // base64 with headers.
    if (!readPemFile(certificatePath, 0, certificateBytes, errorText) || !readPemFile(keyPath, 0, keyBytes, errorText))
        return false;
    CertContext certificate(CertCreateCertificateContext(X509_ASN_ENCODING,
                                                         reinterpret_cast<const BYTE*>(certificateBytes.c_str()),
                                                         static_cast<DWORD>(certificateBytes.length())));
    if (!certificate)
        return failed("Failed to Create Certificate Context. Error 0x%.8x");
    // The key must be attached before acquireCredentials receives the certificate.
    if (!attachRsaKey(certificate.get(), keyBytes))
        return false;
    return acquireCredentials(certificate.get()) == SEC_E_OK;
}

// Imports a PKCS #1 RSA key into a key provider and ties it to the
// certificate, which then keeps the provider.
bool TarvoSslContextSchannel::attachRsaKey(PCCERT_CONTEXT certificate, const RefString& keyBytes)
{
    const auto* encoded = reinterpret_cast<const BYTE*>(keyBytes.c_str());
    const DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    DWORD size = 0;
    // The first call, with a null buffer, asks for the size; the second decodes into a buffer of
    // that size.
    if (!CryptDecodeObjectEx(encoding, PKCS_RSA_PRIVATE_KEY, encoded, keyBytes.length(), 0, nullptr, nullptr, &size))
        return failed("Failed to parse private key. Error 0x%.8X");
    std::vector<BYTE> blob(size);
    if (!CryptDecodeObjectEx(encoding, PKCS_RSA_PRIVATE_KEY, encoded, keyBytes.length(), 0, nullptr, blob.data(),
                             &size))
        return failed("Failed to parse private key. Error 0x%.8X");
    CryptProvider provider;
    if (!CryptAcquireContextA(provider.out(), nullptr, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return failed("CryptAcquireContext failed with error 0x%.8X");
    CryptKey key;
    if (!CryptImportKey(provider.get(), blob.data(), size, 0, 0, key.out()))
        return failed("CryptImportKey for private key failed with error 0x%.8X");
    CRYPT_KEY_PROV_INFO keyProvider = {};
    keyProvider.pwszContainerName = const_cast<wchar_t*>(keyContainer);
    keyProvider.pwszProvName = const_cast<wchar_t*>(MS_ENHANCED_PROV_W);
    keyProvider.dwProvType = PROV_RSA_FULL;
    keyProvider.dwFlags = CERT_SET_KEY_PROV_HANDLE_PROP_ID;
    keyProvider.dwKeySpec = AT_KEYEXCHANGE;
    // The key context carries the provider handle, so once the property is set the certificate
    // refers to that provider.
    CERT_KEY_CONTEXT keyContext = {sizeof keyContext, {provider.get()}, AT_KEYEXCHANGE};
    // If either property fails, the provider and the key are destroyed on return.
    if (!CertSetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, 0, &keyProvider) ||
        !CertSetCertificateContextProperty(certificate, CERT_KEY_CONTEXT_PROP_ID, 0, &keyContext)) {
        errorText.format("Error associating Key to certificate [err = %d]", static_cast<int>(GetLastError()));
        return false;
    }
    provider.release(); // released with the certificate's key context
    return true;
}

bool TarvoSslContextSchannel::copyCertificateFrom(TarvoCertificate* certificate)
{
    // A certificate of this implementation is used directly: its context goes to
    // acquireCredentials, and the object is deleted only on success, so after a failure it stays
    // with the caller.
    if (auto* own = dynamic_cast<TarvoCertificateSchannel*>(certificate)) {
        credentials.reset();
        if (acquireCredentials(own->context()) != SEC_E_OK)
            return false;
        delete own;
        return true;
    }
    RefString data;
    // Other kinds are carried over through a PFX export with no password. If export or import
    // fails, the certificate is not deleted.
    if (!certificate || !certificate->exportPfx(data, nullptr)) {
        errorText = "Cannot convert source certificate";
        return false;
    }
    if (!setCertificateFromStore(data, nullptr)) {
        errorText = "Cannot import certificate into target context";
        return false;
    }
    delete certificate;
    return true;
}

bool readPemFile(const char* path, int section, RefString& bytes, RefString& message)
{
    // The file is closed on every return.
    std::unique_ptr<FILE, int (*)(FILE*)> file(path ? fopen(path, "r") : nullptr, fclose);
    if (!file) {
        message.format("Cannot open file %s", path ? path : "");
        return false;
    }
    // Only section 0, which reads the whole file, is supported.
    if (section != 0) {
        message = "Section parsing not implemented";
        return false;
    }
    RefString text;
    char chunk[2048];
    // Reads in 2048-byte chunks until fread returns 0.
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, file.get())) > 0;)
        text.append(chunk, static_cast<int>(got));
    // Base64 output is shorter than its text, so text length + 1 bytes suffice.
    std::vector<BYTE> decoded(text.length() + 1);
    DWORD size = static_cast<DWORD>(decoded.size());
    if (!CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, decoded.data(), &size, nullptr, nullptr)) {
        message.format("CryptStringToBinary failed. Err: %x", static_cast<unsigned>(GetLastError()));
        return false;
    }
    // bytes is replaced only on success; a failure leaves it untouched.
    bytes.clear();
    bytes.append(reinterpret_cast<const char*>(decoded.data()), static_cast<int>(size));
    return true;
}
