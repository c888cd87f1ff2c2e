#pragma once
// A started socket layer and one AbSocket connected to a raw loopback peer.

#include "sockets/AbSocket.h"
#include "LoopbackPeer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

// Counts the raw receives and sends through the hooks and keeps the last
// result that onReceived saw.
class CountingSocket : public AbSocket {
public:
    using AbSocket::AbSocket;
    void onReceive(char*, int) override { ++receives; }
    void onReceived(char*, int, int result) override { lastReceived = result; }
    void onSend(const char*, int) override { ++sends; }
    int receives = 0;
    int sends = 0;
    int lastReceived = 12345;
};

class LayerStarted : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(AbSocket::startup(0), 0); }
    void TearDown() override { AbSocket::cleanup(); }
};

class Connected : public LayerStarted {
protected:
    void SetUp() override
    {
        LayerStarted::SetUp();
        listener.emplace();
        ASSERT_TRUE(client.connect(loopbackAddress, listener->port()));
        peer = listener->acceptOne();
        ASSERT_NE(peer, INVALID_SOCKET);
    }
    void TearDown() override
    {
        if (peer != INVALID_SOCKET)
            closesocket(peer);
        client.close(false);
        listener.reset();
        LayerStarted::TearDown();
    }

    // Sends from the peer and waits until all of it can be read by the client.
    void peerSends(const std::string& data)
    {
        unsigned long before = 0;
        ioctlsocket(client.handle(), FIONREAD, &before);
        ASSERT_TRUE(rawSend(peer, data.data(), static_cast<int>(data.size())));
        ASSERT_TRUE(waitAvailable(client.handle(), before + data.size()));
    }
    void peerCloses()
    {
        closesocket(peer);
        peer = INVALID_SOCKET;
    }
    std::string line(int size)
    {
        std::string out(size, '\xEE');
        int n = client.readLine(out.data(), size);
        EXPECT_GE(n, 0);
        EXPECT_EQ(out[n < 0 ? 0 : n], '\0');
        return out.substr(0, n < 0 ? 0 : n);
    }

    std::optional<LoopbackListener> listener;
    CountingSocket client;
    SOCKET peer = INVALID_SOCKET;
};
