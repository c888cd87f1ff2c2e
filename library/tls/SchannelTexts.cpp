// The texts of the SChannel handler: the description of a connection, the
// printed certificate chain and the hex dump of the handshake trace.

#include "tls/TarvoSslHandlerSchannel.h"

#include "tls/TarvoSslSchannel.h"

#include <cstdio>

namespace {

// Bounds the issuers printed after the certificate itself, so printCertificateChain prints at most
// 16 CA entries.
const int maxChainDepth = 16;

// One row of the lookup tables below: a value as the security provider reports it, and the text
// appended for it with its trailing separator.
struct Named {
    uint32_t value;
    const char* text;
};

// Values are matched exactly, so a protocol word with bits from two rows finds no row and is
// printed in hex; each text here is shared by two values.
const Named protocols[] = {
    {0x1, "Protocol: PCT, "},   {0x2, "Protocol: PCT, "},   {0x4, "Protocol: SSL2, "}, {0x8, "Protocol: SSL2, "},
    {0x10, "Protocol: SSL3, "}, {0x20, "Protocol: SSL3, "}, {0x40, "Protocol: TLS1, "}, {0x80, "Protocol: TLS1, "},
};

const Named ciphers[] = {
    {CALG_RC4, "Cipher: RC4 "}, {CALG_3DES, "Cipher: Triple DES "}, {CALG_RC2, "Cipher: RC2 "},
    {CALG_DES, "Cipher: DES "}, {CALG_CYLINK_MEK, "Cipher: DES "},   {CALG_SKIPJACK, "Cipher: Skipjack "},
};

const Named hashes[] = {{CALG_MD5, "Hash: MD5 "}, {CALG_SHA, "Hash: SHA "}};

const Named exchanges[] = {
    {CALG_RSA_SIGN, "Key exchange: RSA "},
    {CALG_RSA_KEYX, "Key exchange: RSA "},
    {CALG_KEA_KEYX, "Key exchange: KEA "},
    {CALG_DH_EPHEM, "Key exchange: DH Ephemeral "},
};

// The row's text, else the fallback with the value in hex.
template <size_t N>
void appendNamed(RefString& text, const Named (&table)[N], uint32_t value, const char* fallback)
{
    // Linear scan in which the first row with an equal value wins. The fallback must hold exactly
    // one %x: the value 0x300 against the protocol table gives "Protocol: 0x300, ".
    for (const Named& row : table) {
        if (row.value == value) {
            text.append(row.text);
            return;
        }
    }
    text.appendFormat(fallback, value);
}

void printName(PCCERT_CONTEXT certificate, DWORD whose, const char* format, const char* failure)
{
    char name[1000] = "";
    // A nonzero whose selects the issuer's name; 0 selects the subject's.
    CERT_NAME_BLOB* blob = whose ? &certificate->pCertInfo->Issuer : &certificate->pCertInfo->Subject;
    // On failure the error code is printed, and the line below still runs and shows the name
    // buffer, which starts empty.
    if (CertNameToStrA(certificate->dwCertEncodingType, blob, CERT_X500_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG, name,
                       sizeof name) == 0)
        printf(failure, static_cast<unsigned>(GetLastError()));
    printf(format, name);
}

} // namespace

void describeConnection(CtxtHandle* securityContext, RefString& text)
{
    // The message is set first, so an invalid handle or a failed query returns with this text in
    // place of a description.
    text = "Erro lendo parâmetros de conexão";
    SecPkgContext_ConnectionInfo info;
    if (!SecIsValidHandle(securityContext) ||
        sspiFunctions.QueryContextAttributesA(securityContext, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK)
        return;
    // From here the text is rebuilt as protocol, cipher, hash and key exchange, the last three
    // each followed by its strength, e.g. "Cipher: RC4 128 bits, ".
    text.clear();
    appendNamed(text, protocols, info.dwProtocol, "Protocol: 0x%x, ");
    appendNamed(text, ciphers, info.aiCipher, "Cipher: 0x%x ");
    text.appendFormat("%d bits, ", static_cast<int>(info.dwCipherStrength));
    appendNamed(text, hashes, info.aiHash, "Hash: 0x%x ");
    text.appendFormat("%d bits, ", static_cast<int>(info.dwHashStrength));
    appendNamed(text, exchanges, info.aiExch, "Key exchange: 0x%x ");
    text.appendFormat("%d bits", static_cast<int>(info.dwExchStrength));
}

void printCertificateChain(PCCERT_CONTEXT certificate)
{
    printName(certificate, 0, "Client subject: %s\n", "**** Error 0x%x building subject name\n");
    printName(certificate, 1, "Client issuer: %s\n\n", "**** Error 0x%x building issuer name\n");
    CertContext issuer;
    PCCERT_CONTEXT current = certificate;
    // A chain that names itself again would never end.
    for (int depth = 0; depth < maxChainDepth; ++depth) {
        DWORD verification = 0;
        // The arguments are evaluated before reset releases the previous issuer, so current still
        // names a live context during the lookup. Issuers are always sought in the store of the
        // starting certificate.
        issuer.reset(CertGetIssuerCertificateFromStore(certificate->hCertStore, current, nullptr, &verification));
        // No issuer found in that store ends the walk before the depth bound is reached.
        if (!issuer)
            return;
        printName(issuer.get(), 0, "CA subject: %s\n", "**** Error 0x%x building subject name\n");
        printName(issuer.get(), 1, "CA issuer: %s\n\n", "**** Error 0x%x building issuer name\n");
        current = issuer.get();
    }
}

void hexDump(const char* data, int length)
{
    for (int offset = 0; offset < length; offset += 16) {
        char line[100];
        // Each line starts with the offset as four hex digits, so the second line begins with
        // "0010  ".
        int at = snprintf(line, sizeof line, "%4.4x  ", offset);
        // n is 16 except on the last line: a 20-byte dump gives a second line with n = 4.
        int n = length - offset < 16 ? length - offset : 16;
        for (int i = 0; i < 16; ++i) {
            // Bytes print as two hex digits, with a colon after the eighth. A short last line
            // fills its missing bytes with three spaces, so the character column stays aligned.
            if (i < n)
                at += snprintf(line + at, sizeof line - at, "%02x%c", static_cast<unsigned char>(data[offset + i]),
                               i == 7 ? ':' : ' ');
            else
                at += snprintf(line + at, sizeof line - at, "   ");
        }
        // At most 6 + 48 + 1 + 16 characters plus the terminator are written, well inside line's
        // 100 bytes.
        line[at++] = ' ';
        for (int i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(data[offset + i]);
            // Printable ASCII is shown as itself, and every other byte as a dot.
            line[at++] = c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.';
        }
        line[at] = '\0';
        printf("%s\n", line);
    }
}
