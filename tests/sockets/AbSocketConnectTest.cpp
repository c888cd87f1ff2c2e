// Connections on 127.0.0.1: connect, connectAny, listen and accept, the
// address queries, keep-alive and the handles given to child processes.

#include "SocketFixture.h"

#include <thread>

namespace {

// Reads the handle's inherit flag. The tests expect it to be clear on every socket AbSocket makes,
// so child processes do not get them.
bool inheritable(SOCKET s)
{
    DWORD info = 0;
    EXPECT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(s), &info));
    return (info & HANDLE_FLAG_INHERIT) != 0;
}

// A listener whose accepted connections are of its own class.
class TaggedSocket : public AbSocket {
public:
    using AbSocket::AbSocket;
    const char* className() override { return "TaggedSocket"; }
    // Accept builds each connection through create. The Listen test below checks that the result
    // is a TaggedSocket. The last argument is ignored here.
    AbSocket* create(int type, SOCKET handle, uint32_t flags, int) override
    {
        return new TaggedSocket(type, handle, flags);
    }
};

} // namespace

using Connect = LayerStarted;

TEST_F(Connect, FailureLeavesNoHandle)
{
    AbSocket s;
    // A refused connect is expected to report WSAECONNREFUSED and leave the object without a
    // handle.
    EXPECT_FALSE(s.connect(loopbackAddress, deadPort()));
    EXPECT_EQ(AbSocket::lastError(), WSAECONNREFUSED);
    EXPECT_EQ(s.handle(), 0u);
    // Ports 70000 and -1 lie outside 0–65535 and are expected to fail before any handle is kept.
    EXPECT_FALSE(s.connect(loopbackAddress, 70000));
    EXPECT_FALSE(s.connect(loopbackAddress, -1));
    EXPECT_EQ(s.handle(), 0u);
}

TEST_F(Connect, ReconnectingClosesTheEarlierHandle)
{
    LoopbackListener listener;
    AbSocket s;
    ASSERT_TRUE(s.connect(loopbackAddress, listener.port()));
    SOCKET peer = listener.acceptOne();
    // The second connect reuses the same object. The peer's recv returning 0 then shows that the
    // first connection was closed.
    ASSERT_TRUE(s.connect(loopbackAddress, listener.port()));
    char c;
    EXPECT_EQ(recv(peer, &c, 1, 0), 0); // the first connection was closed
    closesocket(peer);
    // Accepts and closes the second connection so nothing is left queued on the listener.
    closesocket(listener.acceptOne());
}

TEST_F(Connect, QueriesTheTwoEnds)
{
    LoopbackListener listener;
    AbSocket s;
    int port = -1;
    uint32_t address = 0;
    // Without a handle, getPeer and getLocal are expected to return true, while getPeerAddress
    // returns false. After connecting the results swap, so the first two return false on success.
    EXPECT_TRUE(s.getPeer(&port, &address));
    EXPECT_TRUE(s.getLocal(&port, &address));
    sockaddr_in a;
    EXPECT_FALSE(s.getPeerAddress(&a));

    ASSERT_TRUE(s.connectHost("127.0.0.1", listener.port()));
    EXPECT_FALSE(inheritable(s.handle()));
    EXPECT_FALSE(s.getPeer(&port, &address));
    EXPECT_EQ(port, listener.port());
    EXPECT_EQ(address, loopbackAddress);
    EXPECT_FALSE(s.getLocal(&port, &address));
    EXPECT_NE(port, listener.port());
    EXPECT_EQ(address, loopbackAddress);
    EXPECT_TRUE(s.getPeerAddress(&a));
    EXPECT_EQ(ntohs(a.sin_port), listener.port());
    // A negative length is expected to be refused, and so is a null address buffer.
    int length = -4;
    EXPECT_FALSE(s.getSockName(reinterpret_cast<sockaddr*>(&a), &length));
    EXPECT_FALSE(s.getPeerName(nullptr, &length));

    // Attaching the handle the object already holds is expected to fail.
    EXPECT_FALSE(s.attach(s.handle()));
    // Detach hands over the handle and zeroes the object's copy, so closing it becomes the
    // caller's job.
    SOCKET h = s.detach();
    EXPECT_EQ(s.handle(), 0u);
    closesocket(h);
    closesocket(listener.acceptOne());
}

TEST_F(Connect, ByNameAndByDeadName)
{
    LoopbackListener listener;
    AbSocket s;
    EXPECT_TRUE(s.connectHost("localhost", listener.port()));
    // A null host and the broadcast address are both expected to fail without connecting.
    EXPECT_FALSE(s.connectHost(nullptr, listener.port()));
    EXPECT_FALSE(s.connectHost("255.255.255.255", listener.port()));
    closesocket(listener.acceptOne());
}

TEST_F(Connect, KeepAlive)
{
    LoopbackListener listener;
    AbSocket s;
    // Keep-alive cannot be set before there is a handle.
    EXPECT_FALSE(s.setKeepAlive(true, 0));
    ASSERT_TRUE(s.connect(loopbackAddress, listener.port()));
    for (bool on : {true, false}) {
        EXPECT_TRUE(s.setKeepAlive(on, 30000));
        // Starts from the opposite value, so a getsockopt that changed nothing would fail the
        // check.
        BOOL value = !on;
        int length = sizeof value;
        getsockopt(s.handle(), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&value), &length);
        EXPECT_EQ(value != 0, on);
    }
    closesocket(listener.acceptOne());
}

TEST_F(Connect, SendStringEdges)
{
    LoopbackListener listener;
    CountingSocket s;
    ASSERT_TRUE(s.connect(loopbackAddress, listener.port()));
    SOCKET peer = listener.acceptOne();
    // An empty text sends 0 bytes but still goes through the raw send once. A null text gives -1
    // without a send.
    EXPECT_EQ(s.sendString(""), 0);
    EXPECT_EQ(s.sends, 1); // an empty text still reaches the raw send
    EXPECT_EQ(s.sendString(nullptr), -1);
    std::string big(200000, 'z');
    // The peer reads at the same time because 200000 bytes may exceed what loopback buffers hold,
    // which would leave sendString blocked.
    std::thread reader([&] {
        std::string got(big.size(), 0);
        EXPECT_EQ(rawReceive(peer, got.data(), static_cast<int>(got.size())), 200000);
        EXPECT_EQ(got, big);
    });
    EXPECT_EQ(s.sendString(big.c_str()), 200000);
    EXPECT_EQ(s.bytesSent(), 200000u);
    reader.join();
    closesocket(peer);
}

using ConnectAny = LayerStarted;

TEST_F(ConnectAny, SkipsADeadAddressForALiveOne)
{
    LoopbackListener live;
    // Nothing listens on 127.0.0.2 at this port: that connect is refused.
    const uint32_t addresses[] = {0x0200007F, loopbackAddress};
    AbSocket s;
    sockaddr_in chosen = {};
    ASSERT_TRUE(s.connectAny(addresses, 2, live.port(), &chosen));
    EXPECT_EQ(chosen.sin_addr.s_addr, loopbackAddress);
    EXPECT_EQ(ntohs(chosen.sin_port), live.port());
    // After trying addresses, the kept socket is expected to be blocking and not inheritable.
    EXPECT_FALSE(s.isNonBlocking());
    EXPECT_FALSE(inheritable(s.handle()));
    SOCKET peer = live.acceptOne();
    // The kept socket is blocking again: a receive waits for the data.
    std::thread later([&] { Sleep(100); rawSend(peer, "x", 1); });
    char c = 0;
    EXPECT_EQ(s.read(&c, 1), 1);
    EXPECT_EQ(c, 'x');
    later.join();
    closesocket(peer);
}

TEST_F(ConnectAny, FirstLiveInListOrderWins)
{
    LoopbackListener live;
    // The live address is both first and last in the list; the call is only expected to succeed,
    // and one connection is accepted.
    const uint32_t addresses[] = {loopbackAddress, 0x0300007F, loopbackAddress};
    AbSocket s;
    ASSERT_TRUE(s.connectAny(addresses, 3, live.port(), nullptr));
    closesocket(live.acceptOne());
}

TEST_F(ConnectAny, AllDeadLeavesNoHandle)
{
    int port = deadPort();
    const uint32_t addresses[] = {0x0200007F, loopbackAddress};
    AbSocket s;
    sockaddr_in chosen = {};
    // When every address refuses, the last error is the refusal and no handle stays. A zero count
    // and a null list also fail.
    EXPECT_FALSE(s.connectAny(addresses, 2, port, &chosen));
    EXPECT_EQ(AbSocket::lastError(), WSAECONNREFUSED);
    EXPECT_EQ(s.handle(), 0u);
    EXPECT_FALSE(s.connectAny(addresses, 0, port, &chosen));
    EXPECT_FALSE(s.connectAny(nullptr, 2, port, &chosen));
    EXPECT_EQ(s.handle(), 0u);
}

TEST_F(ConnectAny, ByName)
{
    LoopbackListener live;
    for (const char* name : {"127.0.0.1", "localhost"}) {
        AbSocket s;
        sockaddr_in chosen = {};
        EXPECT_TRUE(s.connectAny(name, live.port(), &chosen)) << name;
        EXPECT_EQ(chosen.sin_addr.s_addr, loopbackAddress);
        closesocket(live.acceptOne());
    }
    AbSocket s;
    // An address that cannot be reached and a port with no listener both fail.
    EXPECT_FALSE(s.connectAny("255.255.255.255", live.port(), nullptr));
    EXPECT_FALSE(s.connectAny("127.0.0.1", deadPort(), nullptr));
}

using Listen = LayerStarted;

TEST_F(Listen, SystemChosenPortIsWrittenBack)
{
    AbSocket listener;
    sockaddr_in at = loopbackAt(0);
    // Port 0 lets the system pick a port. Listen writes the bound port and address back into at.
    ASSERT_TRUE(listener.listen(0, &at));
    EXPECT_NE(ntohs(at.sin_port), 0);
    EXPECT_EQ(at.sin_addr.s_addr, loopbackAddress);
    EXPECT_FALSE(inheritable(listener.handle()));

    SOCKET client = rawConnect(ntohs(at.sin_port));
    ASSERT_NE(client, INVALID_SOCKET);
    sockaddr_in peer = {};
    // The flags given to accept become the connection's flags, as checked two lines below.
    AbSocket* connection = listener.accept(&peer, AbSocket::waitMinutes | 2);
    ASSERT_NE(connection, nullptr);
    EXPECT_STREQ(connection->className(), "AbSocket");
    EXPECT_EQ(connection->flags(), AbSocket::waitMinutes | 2);
    EXPECT_EQ(peer.sin_addr.s_addr, loopbackAddress);
    EXPECT_FALSE(inheritable(connection->handle()));
    rawSend(client, "hi\n", 3);
    char out[8];
    // "hi\n" fits in 8 bytes, so readLine returns all 3 bytes.
    EXPECT_EQ(connection->readLine(out, sizeof out), 3);
    delete connection;
    closesocket(client);
}

TEST_F(Listen, ReplacesTheEarlierHandleAndRefusesOtherFamilies)
{
    AbSocket listener;
    ASSERT_TRUE(listener.listen(0, nullptr));
    SOCKET first = listener.handle();
    sockaddr_in at = {};
    at.sin_family = AF_INET6;
    // An AF_INET6 family is refused, and the existing listening handle is kept.
    EXPECT_FALSE(listener.listen(0, &at));
    EXPECT_EQ(listener.handle(), first);
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = loopbackAddress;
    // A successful second listen replaces the handle.
    ASSERT_TRUE(listener.listen(0, &at));
    EXPECT_NE(listener.handle(), first);

    // A port already taken cannot be bound again.
    AbSocket second;
    // at now holds the port the first listener bound.
    EXPECT_FALSE(second.listen(ntohs(at.sin_port), &at));
    EXPECT_EQ(second.handle(), 0u);
}

TEST_F(Listen, DerivedListenerYieldsDerivedConnections)
{
    TaggedSocket listener;
    sockaddr_in at = loopbackAt(0);
    ASSERT_TRUE(listener.listen(0, &at));
    SOCKET client = rawConnect(ntohs(at.sin_port));
    AbSocket* connection = listener.accept(nullptr, 0);
    ASSERT_NE(connection, nullptr);
    EXPECT_STREQ(connection->className(), "TaggedSocket");
    delete connection;
    closesocket(client);
}

TEST_F(Listen, ReuseAddressOnlyWhenTheOptionAsksForIt)
{
    for (bool reuse : {false, true}) {
        // socketOptions is static and shared by every socket, so it is reset after the loop to
        // keep it out of later tests.
        AbSocket::socketOptions = reuse ? AbSocket::optionReuseAddress : 0;
        AbSocket listener;
        ASSERT_TRUE(listener.listen(0, nullptr));
        BOOL value = !reuse;
        int length = sizeof value;
        getsockopt(listener.handle(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&value), &length);
        EXPECT_EQ(value != 0, reuse);
    }
    AbSocket::socketOptions = 0;
}

TEST_F(Listen, AcceptWithoutHandleFailsAtOnce)
{
    AbSocket none;
    // With no handle, accept returns nullptr at once instead of waiting.
    EXPECT_EQ(none.accept(nullptr, 0), nullptr);
}

TEST_F(Listen, AcceptReturnsWhenTheHandleIsTakenAway)
{
    AbSocket listener;
    ASSERT_TRUE(listener.listen(0, nullptr));
    SOCKET kept = 0;
    // Another thread detaches the handle after 300 ms. Accept, which has no time limit, must
    // notice this and return nullptr, and the handle is kept so it can be closed.
    std::thread thief([&] { Sleep(300); kept = listener.detach(); });
    EXPECT_EQ(listener.accept(nullptr, 0), nullptr);
    thief.join();
    closesocket(kept);
}
