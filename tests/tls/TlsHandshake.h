#pragma once
// A client handshake run by the test on a handler of its own, so that the
// handler's status and texts stay readable whatever the outcome.

#include "tls/AbSocketSsl.h"

struct Handshake {
    // A port where nothing answers fails the test, and leaves the handler
    // there without a handshake.
    Handshake(int port, const char* host);
    ~Handshake();
    Handshake(const Handshake&) = delete;
    Handshake& operator=(const Handshake&) = delete;

    AbSocketSsl socket;
    TarvoSslHandler* handler;
    bool done = false;
};
