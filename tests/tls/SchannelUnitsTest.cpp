// What of the SChannel code needs no peer: its name tables, texts
// and helpers.

#include "TlsWorld.h"

#include "tls/TarvoCertificateSchannel.h"
#include "tls/TarvoSslHandlerSchannel.h"
#include "tls/TarvoSslSchannel.h"
#include "tls/TlsHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

// The sixteen codes run one after another from 0x800B0101 to 0x800B0110; some are checked by name,
// and the codes just below and above that range, zero and an unrelated code must all give the
// placeholder.
TEST(CertificateErrorNames, CoverTheSixteenCodesInOrder)
{
    EXPECT_STREQ(certErrorName(static_cast<SslStatus>(0x800B0101)), "CERT_E_EXPIRED");
    EXPECT_STREQ(certErrorName(static_cast<SslStatus>(0x800B0109)), "CERT_E_UNTRUSTEDROOT");
    EXPECT_STREQ(certErrorName(static_cast<SslStatus>(0x800B010B)), "TRUST_E_FAIL");
    EXPECT_STREQ(certErrorName(static_cast<SslStatus>(0x800B010F)), "CERT_E_CN_NO_MATCH");
    EXPECT_STREQ(certErrorName(static_cast<SslStatus>(0x800B0110)), "CERT_E_WRONG_USAGE");
    for (uint32_t outside : {0x800B0100u, 0x800B0111u, 0u, 0x80090318u})
        EXPECT_STREQ(certErrorName(static_cast<SslStatus>(outside)), "(unknown)") << std::hex << outside;
}

TEST(OidNames, EveryRowIsFound)
{
    const char* const rows[][2] = {
        {"1.2.840.113549.1.1.11", "sha256"},    {"1.2.840.113549.1.1.12", "sha384"},
        {"1.2.840.113549.1.1.13", "sha512"},    {"1.2.840.113549.1.1.3", "md4"},
        {"1.2.840.113549.1.1.4", "md5"},        {"1.2.840.113549.1.1.5", "sha1"},
        {"1.3.6.1.4.1.311.2.1.21", "msCodeInd"}, {"1.3.6.1.4.1.311.2.1.22", "msCodeCom"},
        {"1.3.6.1.4.1.311.10.3.1", "msCTLSign"}, {"1.3.6.1.4.1.311.10.3.4", "msEFS"},
        {"1.3.6.1.5.5.7.3.1", "serverAuth"},    {"1.3.6.1.5.5.7.3.2", "clientAuth"},
        {"1.3.6.1.5.5.7.3.3", "codeSigning"},   {"1.3.6.1.5.5.7.3.4", "emailProtection"},
        {"1.3.6.1.5.5.7.3.8", "timeStamping"},  {"1.3.6.1.5.5.7.3.9", "OCSPSigning"},
        {"1.3.6.1.5.5.8.2.2", "ipsecIKE"},
    };
    for (const auto& row : rows) {
        const char* name = lookupOidName(row[0]);
        EXPECT_STREQ(name ? name : "(none)", row[1]) << row[0];
    }
    // Lookup compares the whole string: the last of these begins with the serverAuth row's text,
    // so only an exact comparison leaves it unfound, and a bare prefix or an empty string finds
    // nothing either.
    for (const char* unknown : {"1.2.3.4.5", "1.3.6.1.5.5.7.3", "", "1.3.6.1.5.5.7.3.10"})
        EXPECT_EQ(lookupOidName(unknown), nullptr) << unknown;
    EXPECT_EQ(lookupOidName(nullptr), nullptr);
}

TEST(TlsHelpers, WideToNarrowInUtf8OrACodePage)
{
    RefString text = "untouched";
    // A null source returns -1 and leaves the target as it was.
    EXPECT_EQ(wideToNarrow(text, nullptr, 0), -1);
    EXPECT_STREQ(text.c_str(), "untouched");
    // The count includes the terminator, so the empty string gives 1.
    EXPECT_EQ(wideToNarrow(text, L"", 0), 1);
    EXPECT_TRUE(text.isEmpty());
    // Code page 0 gives UTF-8: each accented letter takes two bytes, so 6 bytes plus the
    // terminator give 7.
    EXPECT_EQ(wideToNarrow(text, L"Ação", 0), 7);
    EXPECT_STREQ(text.c_str(), "A\xc3\xa7\xc3\xa3o");
    EXPECT_EQ(text.length(), 6);
    // In code page 1252 each letter is one byte: 4 plus the terminator give 5.
    EXPECT_EQ(wideToNarrow(text, L"Ação", 1252), 5);
    EXPECT_STREQ(text.c_str(), "A\xe7\xe3o");
}

TEST(TlsHelpers, Md5HexIsUpperCase)
{
    // 32 hex digits and a terminator.
    char text[33];
    EXPECT_TRUE(md5Hex("abc", 3, text));
    EXPECT_STREQ(text, "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_TRUE(md5Hex("", 0, text));
    EXPECT_STREQ(text, "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(TlsHelpers, RunCommandCollectsTheOutput)
{
    RefString output = "replaced";
    EXPECT_TRUE(runCommand("cmd /c echo hello", output));
    // The output replaces the earlier text and keeps the command's CR LF.
    EXPECT_STREQ(output.c_str(), "hello\r\n");
    // A program that can't be started makes the call fail.
    EXPECT_FALSE(runCommand("no-such-program-here.exe", output));
}

// The certificate's UTC clock reading, shown again in local time.
TEST(CertificateTimes, ReadAsLocalTime)
{
    SYSTEMTIME utc = {};
    utc.wYear = 2026;
    utc.wMonth = 12;
    utc.wDay = 12;
    utc.wHour = 17;
    utc.wMinute = 41;
    utc.wSecond = 33;
    FILETIME when;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &when));
    time_t value = fileTimeToTime(when);
    char text[20];
    // The expected text repeats the UTC fields unchanged, so localtime of the result must give
    // back the same clock reading.
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", localtime(&value));
    EXPECT_STREQ(text, "2026-12-12 17:41:33");
    // A FILETIME with every bit set gives 0.
    EXPECT_EQ(fileTimeToTime({0xFFFFFFFF, 0xFFFFFFFF}), 0);
}

TEST(HandlerTexts, HexDumpLines)
{
    std::string data = std::string("ABCDEFGHIJKLMNOP") + "\x01\x7f ~";
    // Sixteen bytes a line: a four-digit hex offset, lowercase bytes with a colon after the
    // eighth, then the text with '.' for 0x01 and 0x7f; the short line pads each of its twelve
    // missing bytes with three spaces so its text lines up.
    std::string expected = "0000  41 42 43 44 45 46 47 48:49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP\n"
                           "0010  01 7f 20 7e " + std::string(12 * 3, ' ') + " .. ~\n";
    EXPECT_EQ(printed([&] { hexDump(data.data(), static_cast<int>(data.size())); }), expected);
    // No bytes print nothing, not even an empty line.
    EXPECT_EQ(printed([&] { hexDump(data.data(), 0); }), "");
}

TEST(HandlerTexts, ConnectionWithoutContextCannotBeDescribed)
{
    // A handle with every bit set names no context, so the call puts its error text in place of
    // the old value.
    CtxtHandle none = {~ULONG_PTR(0), ~ULONG_PTR(0)};
    RefString text = "replaced";
    describeConnection(&none, text);
    EXPECT_STREQ(text.c_str(), "Erro lendo parâmetros de conexão");
}

} // namespace
