/*
 * Describes a CryptoAPI certificate context in a CertificateInfo and moves it between DER bytes
 * and PEM text. describeCertificate fills the record from the subject and issuer names, from three
 * extensions whose decode failure aborts it, and from the fixed fields, the usages and the
 * thumbprint. Each extension passes through withExtension, which finds it, decodes it and hands
 * the structure to a lambda. getInfo wraps this in a new record and then sets verified from a
 * chain check. lookupOidName turns identifiers into short names by binary search, and
 * fileTimeToTime turns certificate times into seconds.
 */
#include "tls/TarvoCertificateSchannel.h"

#include "digest/Base64.h"
#include "digest/Md5.h"
#include "os/TextScan.h"
#include "tls/TarvoSslSchannel.h"
#include "tls/TlsHelpers.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// Pairs a dotted object identifier with the short name that lookupOidName returns for it.
struct OidName {
    const char* oid;
    const char* name;
};

// In ascending order of the identifier text, for the binary search.
const OidName oidNames[] = {
    {"1.2.840.113549.1.1.11", "sha256"},   {"1.2.840.113549.1.1.12", "sha384"},
    {"1.2.840.113549.1.1.13", "sha512"},   {"1.2.840.113549.1.1.3", "md4"},
    {"1.2.840.113549.1.1.4", "md5"},       {"1.2.840.113549.1.1.5", "sha1"},
    {"1.3.6.1.4.1.311.10.3.1", "msCTLSign"}, {"1.3.6.1.4.1.311.10.3.4", "msEFS"},
    {"1.3.6.1.4.1.311.2.1.21", "msCodeInd"}, {"1.3.6.1.4.1.311.2.1.22", "msCodeCom"},
    {"1.3.6.1.5.5.7.3.1", "serverAuth"},   {"1.3.6.1.5.5.7.3.2", "clientAuth"},
    {"1.3.6.1.5.5.7.3.3", "codeSigning"},  {"1.3.6.1.5.5.7.3.4", "emailProtection"},
    {"1.3.6.1.5.5.7.3.8", "timeStamping"}, {"1.3.6.1.5.5.7.3.9", "OCSPSigning"},
    {"1.3.6.1.5.5.8.2.2", "ipsecIKE"},
};

// The bits of the first byte of a key usage, least significant first; the
// most significant bit of the second byte is decipherOnly.
const char* const keyUsageNames[] = {
    "encipherOnly",     "cRLSign",         "keyCertSign",    "keyAgreement",     "dataEncipherment",
    "keyEncipherment",  "nonRepudiation",  "digitalSignature", "decipherOnly",
};

void appendListItem(RefString& list, const char* item)
{
    // A comma goes only between items, so adding "a" and then "b" yields "a,b" with no leading
    // separator.
    if (!list.isEmpty())
        list.append(",");
    list.append(item);
}

// Hands the certificate's extension oid, decoded as structType, to
// describe; nothing when the certificate has none. False when it cannot be
// decoded, which prints the error code.
template <class Decoded, class Describe>
bool withExtension(PCCERT_CONTEXT certificate, const char* oid, LPCSTR structType, Describe describe)
{
    const CERT_INFO* info = certificate->pCertInfo;
    PCERT_EXTENSION extension = CertFindExtension(oid, info->cExtension, info->rgExtension);
    if (!extension)
        return true;
    // The decode call allocates the structure itself (CRYPT_DECODE_ALLOC_FLAG) and stores it
    // through decoded.out(); decoded holds it until this function returns.
    LocalMemory decoded;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, structType, extension->Value.pbData, extension->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, decoded.out(), &size)) {
        printf("%x\n", static_cast<unsigned>(GetLastError()));
        return false;
    }
    // The structure lives only until withExtension returns, so describe must not keep pointers
    // into it.
    describe(*static_cast<const Decoded*>(decoded.get()));
    return true;
}

RefString narrow(const wchar_t* wide)
{
    RefString text;
    wideToNarrow(text, wide, 0);
    return text;
}

// The name as X.500 text; left alone when its length is 0, false when the
// conversion fails.
bool x500Text(CERT_NAME_BLOB* name, RefString& text)
{
    // The first call asks only for the length, terminator included; the second fills a buffer of
    // exactly that size.
    DWORD length = CertNameToStrA(X509_ASN_ENCODING, name, CERT_X500_NAME_STR, nullptr, 0);
    if (length == 0)
        return true;
    std::vector<char> chars(length);
    if (CertNameToStrA(X509_ASN_ENCODING, name, CERT_X500_NAME_STR, chars.data(), length) == 0)
        return false;
    text = chars.data();
    return true;
}

RefString commonName(PCCERT_CONTEXT certificate, DWORD whose)
{
    void* oid = const_cast<char*>(szOID_COMMON_NAME);
    DWORD length = CertGetNameStringA(certificate, CERT_NAME_ATTR_TYPE, whose, oid, nullptr, 0);
    // The buffer holds at least one char, so data() is usable even when the size query returns 0.
    std::vector<char> chars(length > 0 ? length : 1);
    CertGetNameStringA(certificate, CERT_NAME_ATTR_TYPE, whose, oid, chars.data(), length);
    return RefString(chars.data());
}

bool describeDnsNames(PCCERT_CONTEXT certificate, CertificateInfo& info)
{
    return withExtension<CERT_ALT_NAME_INFO>(
        certificate, szOID_SUBJECT_ALT_NAME2, X509_ALTERNATE_NAME, [&](const CERT_ALT_NAME_INFO& names) {
            // Only DNS entries are kept; every other alternative-name kind is skipped.
            for (DWORD i = 0; i < names.cAltEntry; ++i)
                if (names.rgAltEntry[i].dwAltNameChoice == CERT_ALT_NAME_DNS_NAME)
                    appendListItem(info.dnsNames, narrow(names.rgAltEntry[i].pwszDNSName).c_str());
        });
}

// Points whose location is a full name that begins with a URL.
bool describeCrlUrls(PCCERT_CONTEXT certificate, CertificateInfo& info)
{
    return withExtension<CRL_DIST_POINTS_INFO>(
        certificate, szOID_CRL_DIST_POINTS, X509_CRL_DIST_POINTS, [&](const CRL_DIST_POINTS_INFO& points) {
            for (DWORD i = 0; i < points.cDistPoint; ++i) {
                const CRL_DIST_POINT_NAME& name = points.rgDistPoint[i].DistPointName;
                // Only the first entry of each point's full name is examined, and only when it is
                // a URL; points given by relative name are skipped.
                if (name.dwDistPointNameChoice == CRL_DIST_POINT_FULL_NAME && name.FullName.cAltEntry > 0 &&
                    name.FullName.rgAltEntry[0].dwAltNameChoice == CERT_ALT_NAME_URL)
                    info.crlUrls.add(narrow(name.FullName.rgAltEntry[0].pwszURL));
            }
        });
}

bool describeOcspUrls(PCCERT_CONTEXT certificate, CertificateInfo& info)
{
    return withExtension<CERT_AUTHORITY_INFO_ACCESS>(
        certificate, szOID_AUTHORITY_INFO_ACCESS, X509_AUTHORITY_INFO_ACCESS,
        [&](const CERT_AUTHORITY_INFO_ACCESS& access) {
            for (DWORD i = 0; i < access.cAccDescr; ++i) {
                const CERT_ACCESS_DESCRIPTION& description = access.rgAccDescr[i];
                // Only entries with the OCSP access method and a URL location count; every other
                // access method is ignored.
                if (strcmp(description.pszAccessMethod, szOID_PKIX_OCSP) == 0 &&
                    description.AccessLocation.dwAltNameChoice == CERT_ALT_NAME_URL)
                    info.ocspUrls.add(narrow(description.AccessLocation.pwszURL));
            }
        });
}

// A usage that cannot be decoded leaves the text empty and the description
// going on.
void describeKeyUsage(PCCERT_CONTEXT certificate, CertificateInfo& info)
{
    // Cleared first, so a certificate without this extension does not carry over a previous
    // certificate's list.
    info.keyUsage.clear();
    withExtension<CRYPT_BIT_BLOB>(certificate, szOID_KEY_USAGE, X509_KEY_USAGE, [&](const CRYPT_BIT_BLOB& bits) {
        // Bits 0 to 7 of the first byte map in order onto the table: a first byte of 0xA0 sets
        // bits 5 and 7 and gives "keyEncipherment,digitalSignature".
        for (int bit = 0; bit < 8 && bits.cbData > 0; ++bit)
            if (bits.pbData[0] & (1 << bit))
                appendListItem(info.keyUsage, keyUsageNames[bit]);
        // Read only when a second byte exists; its other bits are not examined.
        if (bits.cbData > 1 && (bits.pbData[1] & 0x80))
            appendListItem(info.keyUsage, keyUsageNames[8]);
    });
}

void describeEnhancedKeyUsage(PCCERT_CONTEXT certificate, CertificateInfo& info)
{
    info.enhancedKeyUsage.clear();
    withExtension<CERT_ENHKEY_USAGE>(
        certificate, szOID_ENHANCED_KEY_USAGE, X509_ENHANCED_KEY_USAGE, [&](const CERT_ENHKEY_USAGE& usages) {
            for (DWORD i = 0; i < usages.cUsageIdentifier; ++i) {
                const char* oid = usages.rgpszUsageIdentifier[i];
                // Identifiers missing from the table keep their dotted text, so
                // "1.3.6.1.5.5.7.3.1" and "1.2.3" give "serverAuth,1.2.3".
                const char* name = lookupOidName(oid);
                appendListItem(info.enhancedKeyUsage, name ? name : oid);
            }
        });
}

void describeThumbprint(PCCERT_CONTEXT certificate, CertificateInfo& info)
{
    info.sha1Thumbprint.clear();
    // Room for the 20-byte SHA-1 hash. size comes back as the number of bytes written, so a full
    // hash prints 40 upper-case digits.
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (!CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &size))
        return;
    for (DWORD i = 0; i < size; ++i)
        info.sha1Thumbprint.appendFormat("%02X", hash[i]);
}

// The fields that need no decoding: digest, version, serial number (stored
// least significant byte first), validity, algorithm.
void describeFixedFields(PCCERT_CONTEXT certificate, CertificateInfo& info)
{
    const CERT_INFO* fields = certificate->pCertInfo;
    char digest[md5TextSize];
    // Hashes the whole DER encoding of the certificate.
    md5Hex(certificate->pbCertEncoded, certificate->cbCertEncoded, digest);
    info.md5Hash = digest;
    info.version = fields->dwVersion;
    info.serialNumber.clear();
    // Reads the bytes from last to first, so stored bytes {0x01, 0x02} print as "0201".
    for (DWORD i = fields->SerialNumber.cbData; i > 0; --i)
        info.serialNumber.appendFormat("%02x", fields->SerialNumber.pbData[i - 1]);
    info.notBefore = fileTimeToTime(fields->NotBefore);
    info.notAfter = fileTimeToTime(fields->NotAfter);
    // This can only clear verified, when now falls outside the validity period; it never sets it.
    int32_t now = static_cast<int32_t>(time(nullptr));
    if (info.verified && (now > info.notAfter || now < info.notBefore))
        info.verified = false;
    const char* algorithm = lookupOidName(fields->SignatureAlgorithm.pszObjId);
    // An algorithm missing from the table leaves the text empty rather than holding the
    // identifier.
    info.signatureAlgorithm = algorithm ? algorithm : "";
}

} // namespace

TarvoCertificateSchannel::~TarvoCertificateSchannel()
{
    // Prints the held context's address; certContext itself is destroyed after this body.
    printf("pcert=%llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(certContext.get())));
}

bool TarvoCertificateSchannel::loadDer(const unsigned char* bytes, int length)
{
    // Any earlier context is replaced. With no bytes or a non-positive length the object is left
    // empty, and the failure message below prints.
    if (bytes && length > 0)
        certContext.reset(CertCreateCertificateContext(X509_ASN_ENCODING, bytes, static_cast<DWORD>(length)));
    else
        certContext.reset();
    if (certContext)
        return true;
    printf("Failed to Create Certificate Context. Error 0x%.8x", static_cast<unsigned>(GetLastError()));
    return false;
}

bool TarvoCertificateSchannel::loadPem(const char* text)
{
    DWORD size = text ? static_cast<DWORD>(strlen(text)) : 0;
    // Decoded base64 is shorter than its text, so this buffer is large enough. size goes in as the
    // text length and comes back as the decoded byte count.
    std::vector<BYTE> encoded(size + 1);
    // CRYPT_STRING_BASE64HEADER expects the -----BEGIN/-----END framing. A null text fails without
    // any decode attempt.
    if (!text || !CryptStringToBinaryA(text, 0, CRYPT_STRING_BASE64HEADER, encoded.data(), &size, nullptr, nullptr)) {
        printf("CryptStringToBinary failed. Err: %x", static_cast<unsigned>(GetLastError()));
        return false;
    }
    return loadDer(encoded.data(), static_cast<int>(size));
}

bool TarvoCertificateSchannel::getDer(RefString& data)
{
    if (!certContext)
        return false;
    // Appends, so a caller who wants the DER alone must pass an empty string.
    data.append(reinterpret_cast<const char*>(certContext.get()->pbCertEncoded),
                static_cast<int>(certContext.get()->cbCertEncoded));
    return true;
}

bool TarvoCertificateSchannel::writePem(RefString& text)
{
    if (!certContext)
        return false;
    int length = static_cast<int>(certContext.get()->cbCertEncoded);
    std::vector<char> encoded(base64EncodedSize(length));
    base64Encode(certContext.get()->pbCertEncoded, length, encoded.data());
    const char* body = cutAtLineEnd(encoded.data());
    text = "-----BEGIN CERTIFICATE-----\n";
    // Splits the body into 64-character lines: a 1336-character body gives 20 full lines and one
    // line of 56.
    for (size_t at = 0, size = strlen(body); at < size; at += 64)
        text.appendFormat("%.64s\n", body + at);
    text.append("-----END CERTIFICATE-----\n");
    return true;
}

CertificateInfo* TarvoCertificateSchannel::getInfo()
{
    if (!certContext)
        return nullptr;
    // The record is freed if describing fails, and it is handed to the caller only on the last
    // line.
    auto info = std::make_unique<CertificateInfo>();
    if (!describeCertificate(certContext.get(), *info))
        return nullptr;
    RefString ignored;
    // The chain is checked against the subject's common name with flags 0. Only a 0 status marks
    // the certificate verified, and the error text is discarded.
    info->verified = verifyCertificateChain(certContext.get(), info->subjectName.c_str(), 0, ignored) == 0;
    return info.release();
}

bool describeCertificate(PCCERT_CONTEXT certificate, CertificateInfo& info)
{
    CERT_INFO* fields = certificate->pCertInfo;
    info.dnsNames.clear();
    info.crlUrls.clear();
    info.ocspUrls.clear();
    info.keyLength = CertGetPublicKeyLength(X509_ASN_ENCODING, &fields->SubjectPublicKeyInfo);
    if (!x500Text(&fields->Subject, info.subject))
        return false;
    info.subjectName = commonName(certificate, 0);
    info.issuerName = commonName(certificate, CERT_NAME_ISSUER_FLAG);
    // Only these three extensions abort the description, and in that case every later field keeps
    // its earlier value.
    if (!describeDnsNames(certificate, info) || !describeCrlUrls(certificate, info) ||
        !describeOcspUrls(certificate, info))
        return false;
    describeFixedFields(certificate, info);
    // The result of the issuer conversion is not checked, so a failure leaves issuer as it was.
    x500Text(&fields->Issuer, info.issuer);
    describeKeyUsage(certificate, info);
    describeEnhancedKeyUsage(certificate, info);
    describeThumbprint(certificate, info);
    DWORD size = 0;
    // Asks only for the property's size; success means a private-key provider is associated with
    // the certificate.
    bool keyProvider = CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size);
    info.flags = keyProvider ? CertificateInfo::hasPrivateKey : 0;
    return true;
}

const char* lookupOidName(const char* oid)
{
    if (!oid)
        return nullptr;
    size_t low = 0;
    size_t high = sizeof oidNames / sizeof oidNames[0];
    while (low < high) {
        // Binary search over the 17 sorted rows: "1.3.6.1.5.5.7.3.1" compares above row 8 and
        // below rows 13 and 11, then matches row 10, serverAuth.
        size_t middle = (low + high) / 2;
        int order = _stricmp(oid, oidNames[middle].oid);
        if (order == 0)
            return oidNames[middle].name;
        if (order < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return nullptr;
}

int32_t fileTimeToTime(const FILETIME& time)
{
    SYSTEMTIME utc;
    // Gives 0, the same value as the epoch, when the file time cannot be converted.
    if (!FileTimeToSystemTime(&time, &utc))
        return 0;
    // Every other field is zero. tm_isdst -1 lets mktime decide on daylight saving.
    tm fields = {};
    fields.tm_year = utc.wYear - 1900;
    fields.tm_mon = utc.wMonth - 1;
    fields.tm_mday = utc.wDay;
    fields.tm_hour = utc.wHour;
    fields.tm_min = utc.wMinute;
    fields.tm_sec = utc.wSecond;
    fields.tm_isdst = -1;
    return static_cast<int32_t>(mktime(&fields));
}
