// The self-signed root certificate generator: a configuration file for
// openssl in the temporary folder, then "openssl req -x509" with it.

#include "tls/TarvoSslSchannel.h"

#include "os/OsHelpers.h"
#include "tls/TlsHelpers.h"

#include <cstdio>

namespace {

// The request takes its extensions from [ v3_ca ]: a CA certificate with
// subject and authority key identifiers.
const char configTemplate[] = "[ ca ]\n"
                              "default_ca = CA_default\n"
                              "\n"
                              "[ CA_default ]\n"
                              "x509_extensions = basic_exts # extensions of the certificates signed\n"
                              "crl_extensions = crl_ext\n"
                              "default_days = 365 # how long to certify for\n"
                              "default_crl_days = 365 # how long before the next CRL\n"
                              "default_md = RSA\n"
                              "preserve = no # keep the order of the request's name\n"
                              "copy_extensions = copy\n"
                              "policy = policy_anything\n"
                              "\n"
                              "[ policy_anything ]\n"
                              "countryName = optional\n"
                              "stateOrProvinceName = optional\n"
                              "localityName = optional\n"
                              "organizationName = optional\n"
                              "organizationalUnitName = optional\n"
                              "commonName = supplied\n"
                              "name = optional\n"
                              "emailAddress = optional\n"
                              "\n"
                              "[ basic_exts ]\n"
                              "basicConstraints = CA:FALSE\n"
                              "subjectKeyIdentifier = hash\n"
                              "authorityKeyIdentifier = keyid,issuer:always\n"
                              "\n"
                              "[ signing_req ]\n"
                              "subjectKeyIdentifier=hash\n"
                              "authorityKeyIdentifier=keyid,issuer\n"
                              "basicConstraints = CA:FALSE\n"
                              "keyUsage = digitalSignature, keyEncipherment\n"
                              "\n"
                              "[ req ]\n"
                              "default_bits = 4096\n"
                              "default_keyfile = privkey.pem\n"
                              "distinguished_name = req_distinguished_name\n"
                              "attributes = req_attributes\n"
                              "x509_extensions = v3_ca # extensions of the self-signed certificate\n"
                              "string_mask = MASK:4294967295\n"
                              "\n"
                              "[ req_distinguished_name ]\n"
                              "\n"
                              "[ req_attributes ]\n"
                              "challengePassword = A challenge password\n"
                              "challengePassword_min = 4\n"
                              "challengePassword_max = 20\n"
                              "unstructuredName = An optional company name\n"
                              "\n"
                              "[ v3_ca ]\n"
                              "subjectKeyIdentifier=hash\n"
                              "authorityKeyIdentifier=keyid:always,issuer:always\n"
                              "basicConstraints = CA:true\n"
                              "\n"
                              "[ usr_cert ]\n"
                              "basicConstraints=CA:FALSE\n";

// These go into the command line as -newkey rsa:2048 and -days. The key size given there is used
// instead of default_bits from the [ req ] section.
const int keyBits = 2048;
const int validDays = 3650;

RefString configPath()
{
    // GetTempPathA returns the size it needs when the buffer is too small, and 0 on failure. In
    // both cases the folder is left empty, so the file goes to the current directory.
    char folder[257];
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length >= sizeof folder)
        length = 0;
    folder[length] = '\0';
    RefString path;
    // GetTempPathA ends the folder with a backslash, so the file name is appended directly.
    path.format("%starvo-openssl-genroot.cnf", folder);
    return path;
}

} // namespace

bool TarvoSslSchannel::createRootCertificate(const char* subject, const char* certificateFile, const char* keyFile,
                                             RefString& errorText)
{
    // Old outputs are removed first, so that the size check at the end cannot pass on files left
    // from an earlier run.
    DeleteFileA(certificateFile);
    DeleteFileA(keyFile);
    RefString config = configPath();
    // Mode "w" truncates a config left from an earlier run; failing here returns before openssl is
    // started.
    FILE* file = fopen(config.c_str(), "w");
    if (!file) {
        errorText.format("Cannot create temporary config file %s", config.c_str());
        return false;
    }
    // The template is written unchanged, because the subject, key size and lifetime all come from
    // the command line.
    fputs(configTemplate, file);
    fclose(file);
    RefString command;
    // -x509 makes a self-signed certificate instead of a request, and -nodes leaves the key
    // unencrypted. -subj gives the whole name, so the empty [ req_distinguished_name ] section is
    // never prompted for. Each path and the subject are quoted so that spaces survive.
    command.format("openssl req -x509 -config \"%s\" -nodes -newkey rsa:%d -keyout \"%s\" -out \"%s\" -days %d "
                   "-subj \"%s\"",
                   config.c_str(), keyBits, keyFile, certificateFile, validDays, subject);
    bool ran = runCommand(command.c_str(), errorText);
    // The config is removed whether or not the command ran.
    DeleteFileA(config.c_str());
    if (!ran) {
        // This fixed message replaces whatever runCommand wrote to errorText.
        errorText = "Error executing process OPENSSL";
        return false;
    }
    // Success is judged by the outputs: directorySize must report a size above 0 for both the
    // certificate and the key file.
    return directorySize(certificateFile) > 0 && directorySize(keyFile) > 0;
}
