/*
 * Default bodies for the optional virtuals of the TLS interfaces, each reporting failure or doing
 * nothing, plus the counted references that tie handlers to their context.
 */
#include "tls/TarvoSsl.h"

TarvoSsl::~TarvoSsl() = default;

void TarvoSsl::deleteCertificates(const char*, const char*) {}

bool TarvoSsl::importCertificate(const char*, const char*, RefString& errorText)
{
    // Callers get a text along with false.
    errorText = "Not Implemented";
    return false;
}

TarvoSslContext::TarvoSslContext(bool server) : isServer(server) {}

TarvoSslContext::~TarvoSslContext() = default;

bool TarvoSslContext::setCertificateFromFile(const char*) { return false; }

bool TarvoSslContext::setCertificateFromPem(const char*, const char*) { return false; }

bool TarvoSslContext::setCertificateFromStore(const RefString&, const char*) { return false; }

bool TarvoSslContext::reservedA(void*) { return false; }

bool TarvoSslContext::reservedB(void*) { return false; }

void TarvoSslContext::addReference()
{
    referenceCount.fetch_add(1);
}

void TarvoSslContext::releaseReference()
{
    // fetch_sub returns the value before the decrement, so 1 means this call took the count to 0.
    if (referenceCount.fetch_sub(1) == 1)
        delete this;
}

void SslContextReference::assign(TarvoSslContext* context)
{
    // Returning early on the same pointer avoids releasing the last reference, and with it
    // deleting the context, just before taking that context again.
    if (context == held)
        return;
    // The old context is released before the new one is referenced; assign(nullptr) from the
    // destructor only releases.
    if (held)
        held->releaseReference();
    held = context;
    if (held)
        held->addReference();
}

TarvoSslHandler::~TarvoSslHandler() = default;

bool TarvoSslHandler::close(int) { return false; }

TarvoCertificate::~TarvoCertificate() = default;

bool TarvoCertificate::exportPfx(RefString&, const char*) { return false; }

bool TarvoCertificate::writePem(RefString&) { return false; }

bool TarvoCertificate::reservedA(void*, void*) { return false; }

bool TarvoCertificate::loadDer(const unsigned char*, int) { return false; }

bool TarvoCertificate::loadPem(const char*) { return false; }

bool TarvoCertificate::reservedB(void*) { return false; }

void* TarvoCertificate::reservedC() { return nullptr; }

bool TarvoCertificate::getDer(RefString&) { return false; }
