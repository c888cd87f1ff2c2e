// The process-wide TLS library object, made by the last static initialisers
// of a program that links this unit, and the HTTP client's copy of it. Both
// live in this one unit so that the copy is made after the object.

#include "http/HttpClient.h"
#include "tls/TarvoSslSchannel.h"

TarvoSsl* tlsLibrary = new TarvoSslSchannel;

[[maybe_unused]] static TarvoSsl* const httpCopy = httpTlsLibrary = tlsLibrary;
