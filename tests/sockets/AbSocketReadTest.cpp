// Reading from a real loopback peer: readLine, read, unread, the receive wait
// and the graceful close.

#include "SocketFixture.h"

#include "sockets/SocketUtil.h"

#include <cstring>
#include <thread>
#include <vector>

using ReadLine = Connected;

TEST_F(ReadLine, SizeOneReadsNothingAndSizeTwoGivesOneByteAtATime)
{
    peerSends("ab\n");
    char out[4] = "xyz";
    // Size 1 leaves room only for the terminator. Both calls return -1 without receiving and
    // without touching out.
    EXPECT_EQ(client.readLine(out, 1), -1);
    EXPECT_EQ(client.readLine(nullptr, 10), -1);
    EXPECT_EQ(client.receives, 0);
    EXPECT_STREQ(out, "xyz");

    // Size 2 holds one byte plus the terminator. All three bytes come from a single receive.
    EXPECT_EQ(line(2), "a");
    EXPECT_EQ(line(2), "b");
    EXPECT_EQ(line(2), "\n");
    EXPECT_EQ(client.receives, 1);
}

TEST_F(ReadLine, TwoLinesInOneSegmentNeedOneReceive)
{
    peerSends("first\r\nsecond\r\n");
    EXPECT_EQ(line(100), "first\r\n");
    EXPECT_EQ(client.receives, 1);
    // After the 7 bytes of "first\r\n", the 8 bytes of "second\r\n" stay buffered. 15 bytes are
    // received in total.
    EXPECT_EQ(client.bufferedCount(), 8);
    EXPECT_EQ(line(100), "second\r\n");
    EXPECT_EQ(client.receives, 1);
    EXPECT_EQ(client.bytesReceived(), 15u);
}

TEST_F(ReadLine, LongerLinesComeBackInPieces)
{
    // Longer than both the caller's room and the 3000-byte buffer.
    std::string text;
    for (int i = 0; i < 7000; ++i)
        text += static_cast<char>('a' + i % 26);
    peerSends(text + "\nnext\n");

    // Room for 1000 gives 999 bytes plus the NUL. Later calls return chunks of at most 999 bytes
    // until the newline at byte 7001.
    std::string first = line(1000);
    EXPECT_EQ(first, text.substr(0, 999));
    std::string joined = first;
    while (joined.size() < text.size() + 1) {
        std::string chunk = line(1000);
        ASSERT_FALSE(chunk.empty());
        ASSERT_LE(chunk.size(), 999u);
        joined += chunk;
    }
    EXPECT_EQ(joined, text + "\n");
    EXPECT_EQ(line(1000), "next\n");
}

TEST_F(ReadLine, PeerClosingAfterPartialLine)
{
    peerSends("head\nta");
    peerCloses();
    // After the close, the partial "ta" comes back without a newline. The next call returns 0 with
    // an empty string, and the last raw receive is 0.
    EXPECT_EQ(line(50), "head\n");
    EXPECT_EQ(line(50), "ta");
    char out[8];
    EXPECT_EQ(client.readLine(out, sizeof out), 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(client.lastReceived, 0);
}

TEST_F(ReadLine, ReceiveErrorGivesMinusOne)
{
    // Shutting down the receive side makes the raw receive fail, so readLine returns -1 and leaves
    // an empty string.
    client.shutdown(SD_RECEIVE);
    peerSends("x\n");
    char out[8];
    EXPECT_EQ(client.readLine(out, sizeof out), -1);
    EXPECT_EQ(out[0], '\0');
}

TEST_F(ReadLine, HostileStreamNeverOverrunsTheCallersBuffer)
{
    // Bytes of every value, no line end for long stretches, NULs included.
    std::string noise;
    for (int i = 0; i < 20000; ++i)
        noise += static_cast<char>((i * 7919) % 256 == '\n' ? 0 : (i * 7919) % 256);
    peerSends(noise);
    peerCloses();
    // The sizes sit around the 3000-byte buffer. Together they need about 19040 bytes, fewer than
    // the 20000 sent, so every call finds data.
    for (int size : {2, 3, 17, 1023, 2999, 3000, 3001, 9000}) {
        // Sixteen guard bytes past size expose any write beyond the caller's room.
        std::vector<char> out(size + 16, '\x5A');
        int n = client.readLine(out.data(), size);
        ASSERT_GE(n, 1);
        ASSERT_LE(n, size - 1);
        EXPECT_EQ(out[n], '\0');
        for (int i = size; i < size + 16; ++i)
            ASSERT_EQ(out[i], '\x5A') << "size " << size;
        ASSERT_GE(client.bufferedCount(), 0);
        ASSERT_LE(client.bufferedCount(), AbSocket::bufferSize);
    }
}

using Read = Connected;

TEST_F(Read, ServesFromTheBufferBeforeReceiving)
{
    peerSends("0123456789");
    char out[64] = {};
    // Reading 4 of the 10 bytes received leaves 6 bytes buffered.
    EXPECT_EQ(client.read(out, 4), 4);
    EXPECT_EQ(std::string(out, 4), "0123");
    EXPECT_EQ(client.bufferedCount(), 6);
    EXPECT_EQ(std::string(client.buffer(), 6), "456789");
    EXPECT_EQ(client.read(out, 64), 6);
    EXPECT_EQ(std::string(out, 6), "456789");
    EXPECT_EQ(client.receives, 1);
    // A negative length or a null target is rejected with -1.
    EXPECT_EQ(client.read(out, -1), -1);
    EXPECT_EQ(client.read(nullptr, 5), -1);
}

TEST_F(Read, IntoTheReceiveBufferItself)
{
    peerSends("abcdef");
    // Reading into the receive buffer itself, an overlapping copy, is expected to work and empty
    // the buffer.
    EXPECT_EQ(client.read(client.buffer(), 100), 6);
    EXPECT_EQ(std::string(client.buffer(), 6), "abcdef");
    EXPECT_EQ(client.bufferedCount(), 0);
}

TEST_F(Read, NeverAsksForMoreThanTheBuffer)
{
    std::string big(10000, 'q');
    peerSends(big);
    std::vector<char> out(10000);
    // One read gives at most one buffer's worth, even with 10000 bytes of room, and counts only
    // what was received.
    int n = client.read(out.data(), 10000);
    EXPECT_GE(n, 1);
    EXPECT_LE(n, AbSocket::bufferSize);
    EXPECT_EQ(client.bytesReceived(), static_cast<uint64_t>(n));
}

// Less room than the socket's buffer: what the connection gives goes to the
// caller alone; bytes the socket already held still come first.
TEST_F(Read, AtMostLeavesNothingBehindInTheSocket)
{
    std::string sent;
    for (int i = 0; i < 5000; ++i)
        sent += static_cast<char>('a' + i % 26);
    peerSends(sent);
    std::string got(5000, '\0');
    // 1000 is less than the 3000-byte buffer, so the receive goes straight to the caller and
    // nothing stays buffered. Later, 4000 of room takes 3000 bytes and the last call takes the
    // remaining 1000, which adds up to 5000.
    EXPECT_EQ(readAtMost(client, got.data(), 1000), 1000);
    EXPECT_EQ(client.bufferedCount(), 0);
    EXPECT_EQ(client.receives, 1);
    ASSERT_EQ(client.unread("<>", 2), 0);
    // Only the 2 bytes handed back are returned, with no new receive, because buffered bytes come
    // first.
    EXPECT_EQ(readAtMost(client, got.data() + 1000, 1000), 2);
    EXPECT_EQ(got.substr(1000, 2), "<>");
    EXPECT_EQ(client.receives, 1);
    // Room for the socket's whole buffer: the buffered read.
    EXPECT_EQ(readAtMost(client, got.data(), 4000), AbSocket::bufferSize);
    EXPECT_EQ(got.substr(0, AbSocket::bufferSize), sent.substr(1000, AbSocket::bufferSize));
    EXPECT_EQ(readAtMost(client, got.data(), 2000), 1000);
    EXPECT_EQ(got.substr(0, 1000), sent.substr(4000));
    EXPECT_EQ(client.bufferedCount(), 0);
    EXPECT_EQ(readAtMost(client, nullptr, 10), -1);
}

TEST_F(Read, PeerClosedGivesZero)
{
    peerCloses();
    char out[4];
    EXPECT_EQ(client.read(out, 4), 0);
}

// A derived receive that reports more bytes than it had room for must not
// make the buffer count run past the buffer.
class LyingSocket : public AbSocket {
public:
    using AbSocket::AbSocket;
    int recvRaw(char* buffer, int length, int) override
    {
        // Fills the room it was given, then reports 500 bytes more than that.
        memset(buffer, 'L', length);
        return length + 500;
    }
};

TEST(ReadGuard, OversizedRawResultIsAnError)
{
    LyingSocket s;
    char out[5000];
    // Both reads must reject the oversized count, and the buffer count must stay at 0.
    EXPECT_EQ(s.read(out, sizeof out), -1);
    EXPECT_EQ(s.readLine(out, sizeof out), -1);
    EXPECT_EQ(s.bufferedCount(), 0);
}

using Unread = Connected;

TEST_F(Unread, PutsBytesInFrontAndRefusesOverflow)
{
    peerSends("world\n");
    char out[3];
    ASSERT_EQ(client.read(out, 2), 2); // "wo" taken, "rld\n" buffered
    // The 8 bytes go in front of the 4 buffered ones, making 12.
    EXPECT_EQ(client.unread("hello wo", 8), 0);
    EXPECT_EQ(client.bufferedCount(), 12);
    EXPECT_EQ(line(100), "hello world\n");

    std::string fill(AbSocket::bufferSize - 5, 'f');
    EXPECT_EQ(client.unread(fill.data(), static_cast<int>(fill.size())), 0);
    // 6 more bytes would pass bufferSize, so the call is refused and the count stays unchanged.
    // Exactly 5 bytes fit, and they go in front of the fill bytes.
    EXPECT_EQ(client.unread("123456", 6), -1);
    EXPECT_EQ(client.unread("x", -1), -1);
    EXPECT_EQ(client.bufferedCount(), AbSocket::bufferSize - 5);
    EXPECT_EQ(client.unread("12345", 5), 0);
    EXPECT_EQ(client.bufferedCount(), AbSocket::bufferSize);
    EXPECT_EQ(std::string(client.buffer(), 6), "12345f");
    EXPECT_EQ(client.unread("", 0), 0);
}

TEST_F(Unread, BytesFromInsideTheBuffer)
{
    peerSends("abcdef");
    // A zero-length read is expected to return 0 yet leave "abcdef" buffered, so unread has bytes
    // inside the buffer to copy from.
    ASSERT_EQ(client.read(client.buffer(), 0), 0);
    // The caller hands back bytes that point into the buffer itself.
    EXPECT_EQ(client.unread(client.buffer() + 3, 3), 0);
    // The overlapping bytes "def" are copied in front of the buffered "abcdef".
    EXPECT_EQ(std::string(client.buffer(), 9), "defabcdef");
}

using ReceiveWait = Connected;

TEST_F(ReceiveWait, ZeroMinutesIsAPoll)
{
    // Either wait bit with a count of 0 means a poll. With no data it returns -1 with WSAETIMEDOUT
    // and counts nothing.
    for (uint32_t bit : {AbSocket::waitMinutes, AbSocket::waitSeconds}) {
        client.setFlags(bit);
        char out[8];
        WSASetLastError(0);
        EXPECT_EQ(client.recvRaw(out, sizeof out, 0), -1);
        EXPECT_EQ(AbSocket::lastError(), WSAETIMEDOUT);
        EXPECT_EQ(client.lastReceived, -1);
        EXPECT_EQ(client.bytesReceived(), 0u);
    }
    peerSends("ok");
    char out[8];
    EXPECT_EQ(client.recvRaw(out, sizeof out, 0), 2);
    EXPECT_EQ(client.bytesReceived(), 2u);
}

TEST_F(ReceiveWait, DataWithinTheWaitIsReceived)
{
    // waitMinutes | 1 waits up to one minute, so data sent after 200 ms still arrives.
    client.setFlags(AbSocket::waitMinutes | 1);
    std::thread later([this] { Sleep(200); rawSend(peer, "late\n", 5); });
    EXPECT_EQ(line(16), "late\n");
    later.join();
}

TEST_F(ReceiveWait, OnlyWithoutReceiveFlags)
{
    client.setFlags(AbSocket::waitMinutes);
    peerSends("p");
    char out[8];
    // A peek does not remove the byte but is still counted, so the plain receive gets the same
    // byte again.
    EXPECT_EQ(client.recvRaw(out, sizeof out, MSG_PEEK), 1);
    EXPECT_EQ(client.bytesReceived(), 1u);
    client.setFlags(0);
    EXPECT_EQ(client.recvRaw(out, sizeof out, 0), 1);
}

using Close = Connected;

TEST_F(Close, GracefulDrainsAndKeepsTheHandle)
{
    peerSends("left over");
    // The peer answers our end of sending with a last word and its own end.
    std::thread answer([this] {
        char scrap[64];
        while (recv(peer, scrap, sizeof scrap, 0) > 0) {
        }
        rawSend(peer, "bye", 3);
        shutdown(peer, SD_SEND);
    });
    // The graceful close is expected to keep the handle and the flags. The 12 bytes received are
    // the 9 of "left over" plus the 3 of "bye".
    client.close(true);
    answer.join();
    EXPECT_NE(client.handle(), 0u);
    EXPECT_EQ(client.flags(), AbSocket::waitMinutes | 1);
    EXPECT_EQ(client.bytesReceived(), 12u);
    // A non-graceful close releases the handle. A later close with no handle does nothing.
    client.close(false);
    EXPECT_EQ(client.handle(), 0u);
    client.close(true); // no handle: nothing happens
}

TEST_F(Close, NonBlockingModeChangesTheFlags)
{
    client.setFlags(AbSocket::waitMinutes | AbSocket::waitSeconds | 5);
    // Turning non-blocking on clears both wait bits and keeps the count 5. Turning it off drops
    // only the nonBlocking bit.
    EXPECT_TRUE(client.setNonBlocking(true));
    EXPECT_TRUE(client.isNonBlocking());
    EXPECT_EQ(client.flags(), AbSocket::nonBlocking | 5);
    char out[4];
    EXPECT_EQ(client.recvRaw(out, sizeof out, 0), -1);
    EXPECT_EQ(AbSocket::lastError(), WSAEWOULDBLOCK);
    EXPECT_TRUE(client.setNonBlocking(false));
    EXPECT_EQ(client.flags(), 5u);
    AbSocket none;
    // Without a handle the switch fails, yet isNonBlocking is expected to report true.
    EXPECT_FALSE(none.setNonBlocking(true));
    EXPECT_TRUE(none.isNonBlocking());
}
