// relay between two real connections:
//   left peer <-> a  ==relay==  b <-> right peer

#include "SocketFixture.h"

#include <future>
#include <string>

namespace {

class Relay : public LayerStarted {
protected:
    void SetUp() override
    {
        LayerStarted::SetUp();
        listener.emplace();
        left = rawConnect(listener->port());
        a.attach(listener->acceptOne());
        ASSERT_TRUE(b.connect(loopbackAddress, listener->port()));
        right = listener->acceptOne();
        ASSERT_NE(left, INVALID_SOCKET);
        ASSERT_NE(right, INVALID_SOCKET);
    }
    void TearDown() override
    {
        closesocket(left);
        closesocket(right);
        a.close(false);
        b.close(false);
        listener.reset();
        LayerStarted::TearDown();
    }
    void start()
    {
        result = std::async(std::launch::async,
                            [this] { return AbSocket::relay(&a, &b, &countA, &countB); });
    }
    static std::string receive(SOCKET s, int count)
    {
        std::string out(count, 0);
        out.resize(rawReceive(s, out.data(), count));
        return out;
    }
    // Sends until the relay ends (at most about ten seconds); its result.
    int keepSending(SOCKET s)
    {
        std::string chunk(1000, 'k');
        for (int i = 0; i < 100; ++i) {
            send(s, chunk.data(), static_cast<int>(chunk.size()), 0);
            if (result.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready)
                break;
        }
        return result.get();
    }
    static bool waitUrgent(SOCKET s)
    {
        fd_set urgent;
        FD_ZERO(&urgent);
        FD_SET(s, &urgent);
        timeval limit = {5, 0};
        return select(0, nullptr, nullptr, &urgent, &limit) == 1;
    }
    static bool atEnd(SOCKET s)
    {
        char c;
        return recv(s, &c, 1, 0) == 0;
    }

    std::optional<LoopbackListener> listener;
    SOCKET left = INVALID_SOCKET;
    SOCKET right = INVALID_SOCKET;
    AbSocket a;
    AbSocket b;
    uint64_t countA = 0;
    uint64_t countB = 0;
    std::future<int> result;
};

} // namespace

TEST_F(Relay, BothWaysThenLeftClosesFirst)
{
    ASSERT_EQ(a.unread("early:", 6), 0); // bytes already read from a go first
    start();
    std::string big(50000, 'L');
    ASSERT_TRUE(rawSend(left, big.data(), static_cast<int>(big.size())));
    EXPECT_EQ(receive(right, 50006), "early:" + big);
    ASSERT_TRUE(rawSend(right, "from the right", 14));
    EXPECT_EQ(receive(left, 14), "from the right");

    // Half-close: the left stops sending, the right can still answer.
    shutdown(left, SD_SEND);
    EXPECT_TRUE(atEnd(right));
    ASSERT_TRUE(rawSend(right, "late", 4));
    EXPECT_EQ(receive(left, 4), "late");
    shutdown(right, SD_SEND);
    EXPECT_EQ(result.get(), 1);
    EXPECT_TRUE(atEnd(left));
    EXPECT_EQ(countA, 50006u);
    EXPECT_EQ(countB, 18u);
}

TEST_F(Relay, UrgentDataStaysUrgent)
{
    start();
    ASSERT_EQ(send(left, "!", 1, MSG_OOB), 1);
    ASSERT_TRUE(waitUrgent(right));
    char c = 0;
    EXPECT_EQ(recv(right, &c, 1, MSG_OOB), 1);
    EXPECT_EQ(c, '!');
    shutdown(left, SD_SEND);
    EXPECT_TRUE(atEnd(right));
    shutdown(right, SD_SEND);
    EXPECT_EQ(result.get(), 1);
}

TEST_F(Relay, RightClosesFirst)
{
    start();
    shutdown(right, SD_SEND);
    EXPECT_TRUE(atEnd(left));
    ASSERT_TRUE(rawSend(left, "still", 5));
    EXPECT_EQ(receive(right, 5), "still");
    shutdown(left, SD_SEND);
    EXPECT_EQ(result.get(), 2);
    EXPECT_EQ(countA, 5u);
    EXPECT_EQ(countB, 0u);
}

// A receive that fails: the side was shut down for receiving before data came.
TEST_F(Relay, ReceiveFailureOnTheLeft)
{
    a.shutdown(SD_RECEIVE);
    start();
    ASSERT_TRUE(rawSend(left, "x", 1));
    EXPECT_EQ(result.get(), -1);
}

TEST_F(Relay, ReceiveFailureOnTheRight)
{
    b.shutdown(SD_RECEIVE);
    start();
    ASSERT_TRUE(rawSend(right, "x", 1));
    EXPECT_EQ(result.get(), -2);
}

// One end goes away whole; what the other still sends cannot be delivered.
TEST_F(Relay, SendFailureAfterTheRightWentAway)
{
    start();
    closesocket(right);
    right = INVALID_SOCKET;
    EXPECT_TRUE(atEnd(left));
    EXPECT_EQ(keepSending(left), -2);
}

TEST_F(Relay, SendFailureAfterTheLeftWentAway)
{
    start();
    closesocket(left);
    left = INVALID_SOCKET;
    EXPECT_TRUE(atEnd(right));
    EXPECT_EQ(keepSending(right), -1);
}

TEST_F(Relay, IdleLimitInSeconds)
{
    // 0x400 reads the value as seconds: one quiet round of 3 s is above 1 s.
    a.setFlags(AbSocket::waitSeconds | 1);
    b.setFlags(AbSocket::waitMinutes | 5);
    start();
    EXPECT_EQ(result.get(), 3);
}

TEST_F(Relay, NullSocketsEndAtOnce)
{
    EXPECT_EQ(AbSocket::relay(nullptr, &b, nullptr, nullptr), 0);
    AbSocket none;
    EXPECT_EQ(AbSocket::relay(&none, &b, nullptr, nullptr), 0); // select refuses handle 0
}
