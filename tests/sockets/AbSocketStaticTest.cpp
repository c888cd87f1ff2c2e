// The class's process-wide members: counted start-up, resolution, address
// texts, waitReadable and the address and number filters.

#include "SocketFixture.h"

#include <atomic>
#include <thread>
#include <vector>

// Runs 8 threads of 150 startup and cleanup pairs each, so 1200 pairs overlap in every order. It
// needs the count at 0 at the start, so no earlier test may leave the layer started.
TEST(Startup, ManyThreadsLeaveTheCountRight)
{
    ASSERT_EQ(AbSocket::startupCount(), 0);
    // Counts a failed startup and a failed socket() alike. A nonzero total means some thread found
    // the layer released while its own startup was still unmatched.
    std::atomic<int> unusable{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 150; ++i) {
                if (AbSocket::startup(0) != 0)
                    ++unusable;
                // Between its startup and cleanup a thread can always use the layer.
                SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
                if (s == INVALID_SOCKET)
                    ++unusable;
                else
                    closesocket(s);
                AbSocket::cleanup();
            }
        });
    }
    // All threads must finish before the count is read; otherwise a late pair could still be in
    // flight.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(unusable, 0);
    EXPECT_EQ(AbSocket::startupCount(), 0);
    // The last cleanup released the layer; an extra one changes nothing.
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    // The error code is read right after the failing socket() call. This shows the count reaching
    // 0 really released the system layer rather than only the counter.
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    AbSocket::cleanup();
    // The surplus cleanup leaves the count at 0 rather than going below it, so the next startup is
    // counted from zero again.
    EXPECT_EQ(AbSocket::startupCount(), 0);
    EXPECT_EQ(AbSocket::startup(1), 0); // with the probe option
    EXPECT_EQ(AbSocket::startup(0), 0);
    // Both option values are counted the same way, so two startups need two cleanups.
    EXPECT_EQ(AbSocket::startupCount(), 2);
    // Two cleanups bring the count back to 0, which the next test's startup and this test's first
    // assertion rely on.
    AbSocket::cleanup();
    AbSocket::cleanup();
}

using Resolve = LayerStarted;

TEST_F(Resolve, AddressesAndNames)
{
    // Set to a non-null value first, so the next check proves that resolveHost writes nullptr
    // itself.
    hostent* entry = reinterpret_cast<hostent*>(1);
    EXPECT_EQ(AbSocket::resolveHost("127.0.0.1", &entry), loopbackAddress);
    EXPECT_EQ(entry, nullptr); // a dotted address needs no host entry
    // A name goes through a host lookup whose entry is handed back; a length of 4 is the size of
    // an IPv4 address.
    EXPECT_EQ(AbSocket::resolveHost("localhost", &entry), loopbackAddress);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->h_length, 4);
    // The all-ones address comes back as noAddress, so a caller cannot tell it apart from a failed
    // lookup.
    EXPECT_EQ(AbSocket::resolve("255.255.255.255"), AbSocket::noAddress);
    EXPECT_EQ(AbSocket::resolve(nullptr), AbSocket::noAddress);
    EXPECT_EQ(AbSocket::resolve("10.1.2.3"), 0x0302010Au);
}

TEST(AddressText, DottedForm)
{
    EXPECT_STREQ(AbSocket::ipToString(0).c_str(), "0.0.0.0");
    EXPECT_STREQ(AbSocket::ipToString(loopbackAddress).c_str(), "127.0.0.1");
    // Both texts are kept alive before either is checked, so a buffer shared between calls would
    // show up as a wrong first text.
    RefString a = AbSocket::ipToString(0x0403020A);
    RefString b = AbSocket::ipToString(0xFFFFFFFF);
    EXPECT_STREQ(a.c_str(), "10.2.3.4"); // each text stands on its own
    EXPECT_STREQ(b.c_str(), "255.255.255.255");
}

// Patterns are a single address, an inclusive "low-high" range or "address/mask". Text after a
// single address is ignored, but leading junk, a dangling dash, an overlong number or an empty
// pattern is a non-match.
TEST(Filters, MatchRange)
{
    struct Case {
        const char* address;
        const char* pattern;
        bool match;
    } cases[] = {
        {"10.0.0.5", "10.0.0.1-10.0.0.9", true},
        {"10.0.0.10", "10.0.0.1-10.0.0.9", false},
        {"10.0.1.0", "10.0.0.1-10.0.2.0", true}, // host order, not byte order
        {"10.0.0.1", "10.0.0.1-10.0.0.1", true},
        {"192.168.7.9", "192.168.0.0/255.255.0.0", true},
        {"192.169.7.9", "192.168.0.0/255.255.0.0", false},
        {"1.2.3.4", "1.2.3.4", true},
        {"1.2.3.5", "1.2.3.4", false},
        {"1.2.3.4", "1.2.3.4 trailing", true},
        {"1.2.3.4", "", false},
        {"1.2.3.4", "x1.2.3.4", false},
        {"1.2.3.4", "1.2.3.4-", false},
        {"1.2.3.4", "1111111111111111111111111.2.3.4", false},
        {"255.255.255.255", "255.255.255.255", true},
    };
    for (const Case& c : cases) {
        // inet_addr gives network order, the same form that resolve returns and matchRange takes.
        uint32_t address = inet_addr(c.address);
        EXPECT_EQ(AbSocket::matchRange(address, c.pattern), c.match) << c.address << " " << c.pattern;
    }
    // A null pattern is answered with false rather than dereferenced.
    EXPECT_FALSE(AbSocket::matchRange(0, nullptr));
}

// A pattern is an exact number or an inclusive "low-high" range. A leading dash is not a minus
// sign, since "-5" accepts 0 but not -1, and a number too long to read spoils the whole pattern.
TEST(Filters, MatchNumber)
{
    struct Case {
        long value;
        const char* pattern;
        bool match;
    } cases[] = {
        {80, "80", true},       {81, "80", false},       {1024, "1000-2000", true},
        {999, "1000-2000", false}, {2000, "1000-2000", true}, {0, "-5", true},
        {-1, "-5", false},      {5, "", false},          {7, "99999999999999999999-7", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AbSocket::matchNumber(c.value, c.pattern), c.match) << c.value << " " << c.pattern;
    EXPECT_FALSE(AbSocket::matchNumber(0, nullptr));
}

using WaitReadable = Connected;

// waitReadable answers 1 or 2 for the socket that already holds unread bytes, without waiting, and
// prefers the first. Only then does it look at the network; a null first socket or one without a
// handle gives -1.
TEST_F(WaitReadable, BufferedBytesThenTheNetwork)
{
    AbSocket other;
    // Nothing is buffered and nothing has been sent, so a zero timeout returns 0 at once.
    EXPECT_EQ(AbSocket::waitReadable(0, &client, nullptr), 0);
    ASSERT_EQ(other.unread("z", 1), 0);
    EXPECT_EQ(AbSocket::waitReadable(0, &client, &other), 2);
    ASSERT_EQ(client.unread("y", 1), 0);
    // With bytes buffered in both sockets, the first one wins.
    EXPECT_EQ(AbSocket::waitReadable(0, &client, &other), 1);
    // The buffers are emptied so that the next answer can only come from the network.
    client.clearBuffer();
    other.clearBuffer();
    peerSends("n");
    // peerSends has already waited for the byte to arrive, so a 5 s limit never has to run out
    // here.
    EXPECT_EQ(AbSocket::waitReadable(5, &client, nullptr), 1);
    // Null as the first socket gives -1 even though the second is readable.
    EXPECT_EQ(AbSocket::waitReadable(5, nullptr, &client), -1);
    AbSocket none;
    EXPECT_EQ(AbSocket::waitReadable(0, &none, nullptr), -1);
}
