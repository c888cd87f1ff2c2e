/*
 * Connects a socket to a loopback port, runs a fresh client handler's handshake on it, and deletes
 * the handler at destruction.
 */
#include "TlsHandshake.h"

#include "TlsWorld.h"

#include <gtest/gtest.h>

Handshake::Handshake(int port, const char* host) : handler(schannel().createContext(false)->createHandler())
{
    if (!connectLoopback(socket, port)) {
        ADD_FAILURE() << "no connection to 127.0.0.1:" << port << " (error " << WSAGetLastError() << ")";
        return;
    }
    done = handler->handshake(&socket, host);
}

Handshake::~Handshake()
{
    delete handler;
}
