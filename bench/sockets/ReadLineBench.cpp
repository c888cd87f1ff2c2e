// readLine over loopback on 64-byte lines against a plain recv loop that
// reads the same bytes in receives of the socket's buffer size. Goal:
// readLine at least 0.8x the raw throughput.
//
// In each round the readers run alternately, four times each, every reading
// on a fresh connection that already holds the same 1 MiB of lines (a sender
// running alongside would make both readers wait on its wake-ups). A
// reader's pace in a round is that of its fastest receive: the time from the
// start of one receive to the start of the next, what the reader does with
// the bytes included, per byte. Whole readings are no measure here: under
// Wine each receive waits on the wineserver, and while the two run on
// different CPUs of a busy machine that wait costs about ten times the
// receive itself, for a reading or for seconds, so that both readers would
// measure the machine. The result is the median of the rounds' ratios of the
// two paces.

#include "sockets/AbSocket.h"
#include "LoopbackPeer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int lineLength = 64;
const int linesPerBlock = 256;
const int blocksPerReading = 64;
const long long bytesPerReading = static_cast<long long>(lineLength) * linesPerBlock * blocksPerReading;
const int readingsPerRound = 4; // by each reader
const int rounds = 15;

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// When each receive of a reading began and what it returned.
class Receives {
public:
    // Room for receives of a third of the buffer on average, so that growing
    // the lists does not land inside the timed receives.
    Receives()
    {
        starts.reserve(bytesPerReading / 1000);
        results.reserve(bytesPerReading / 1000);
    }
    void begin() { starts.push_back(Clock::now()); }
    void end(int result) { results.push_back(result); }

    // Seconds a byte of the fastest receive that brought bytes.
    double fastestPace() const
    {
        double fastest = 1;
        for (size_t i = 0; i + 1 < starts.size() && i < results.size(); ++i) {
            if (results[i] > 0)
                fastest = std::min(fastest, seconds(starts[i], starts[i + 1]) / results[i]);
        }
        return fastest;
    }

private:
    std::vector<Clock::time_point> starts;
    std::vector<int> results;
};

// Notes the raw receives that readLine makes.
class NotingSocket : public AbSocket {
public:
    explicit NotingSocket(Receives& receives) : noted(receives) {}
    void onReceive(char*, int) override { noted.begin(); }
    void onReceived(char*, int, int result) override { noted.end(result); }

private:
    Receives& noted;
};

std::string lineBlock()
{
    std::string block;
    for (int i = 0; i < linesPerBlock; ++i)
        block += std::string(lineLength - 1, static_cast<char>('a' + i % 26)) + "\n";
    return block;
}

// Leaves a reading's lines in the connection and closes the sending end; a
// send that would block means the connection cannot hold them all unread.
bool fillConnection(SOCKET peer, const std::string& block)
{
    u_long nonBlocking = 1;
    bool held = ioctlsocket(peer, FIONBIO, &nonBlocking) == 0;
    for (int i = 0; held && i < blocksPerReading; ++i)
        held = send(peer, block.data(), static_cast<int>(block.size()), 0) == static_cast<int>(block.size());
    if (!held)
        printf("bench_readline: the connection does not hold %lld bytes unread (error %d)\n", bytesPerReading,
               WSAGetLastError());
    closesocket(peer);
    return held;
}

// The socket's hooks note readLine's receives.
long long readLines(AbSocket& s, Receives&)
{
    char line[256];
    long long total = 0;
    for (int n; (n = s.readLine(line, sizeof line)) > 0;)
        total += n;
    return total;
}

long long readRaw(AbSocket& s, Receives& noted)
{
    char chunk[AbSocket::bufferSize];
    long long total = 0;
    for (;;) {
        noted.begin();
        int n = recv(s.handle(), chunk, sizeof chunk, 0);
        noted.end(n);
        if (n <= 0)
            return total;
        total += n;
    }
}

using Reader = long long (*)(AbSocket&, Receives&);

// One reader's share of a round.
struct Side {
    double seconds = 0; // its whole readings together
    double pace = 1;    // seconds a byte of its fastest receive
};

struct Round {
    Side raw;
    Side lines;
};

// Connects the client and leaves a reading's lines in the connection; false
// on a failure, which it prints.
bool connectFilled(LoopbackListener& listener, AbSocket& client, const std::string& block)
{
    if (!client.connect(loopbackAddress, listener.port())) {
        printf("bench_readline: no connection to 127.0.0.1 (error %d)\n", WSAGetLastError());
        return false;
    }
    SOCKET peer = listener.acceptOne();
    if (peer == INVALID_SOCKET) {
        printf("bench_readline: accept failed (error %d)\n", WSAGetLastError());
        return false;
    }
    return fillConnection(peer, block);
}

// One reading by one reader, added to its side; false on a failure, which it
// prints.
bool runReader(Reader reader, const std::string& block, Side& side)
{
    LoopbackListener listener;
    Receives noted;
    NotingSocket client(noted);
    if (!connectFilled(listener, client, block))
        return false;
    auto start = Clock::now();
    long long bytes = reader(client, noted);
    side.seconds += seconds(start, Clock::now());
    side.pace = std::min(side.pace, noted.fastestPace());
    if (bytes != bytesPerReading)
        printf("bench_readline: read %lld of %lld bytes\n", bytes, bytesPerReading);
    return bytes == bytesPerReading;
}

// The readers alternately, the one to start swapped from pair to pair.
bool runRound(Round& round, const std::string& block)
{
    for (int i = 0; i < readingsPerRound; ++i) {
        bool done = i % 2 == 0
                        ? runReader(readRaw, block, round.raw) && runReader(readLines, block, round.lines)
                        : runReader(readLines, block, round.lines) && runReader(readRaw, block, round.raw);
        if (!done)
            return false;
    }
    return true;
}

struct Spread {
    double low;
    double median;
    double high;
};

Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

void printSide(const char* what, const std::vector<Round>& all, Side Round::*side)
{
    std::vector<double> fastest;
    std::vector<double> whole;
    for (const Round& round : all) {
        fastest.push_back(1 / (round.*side).pace / 1e6);
        whole.push_back(readingsPerRound * bytesPerReading / (round.*side).seconds / 1e6);
    }
    printf("%s fastest receive %6.1f MB/s, whole readings %6.1f MB/s (medians of the rounds)\n", what,
           spread(fastest).median, spread(whole).median);
}

} // namespace

int main()
{
    AbSocket::startup(0);
    std::string block = lineBlock();
    std::vector<Round> all(rounds);
    for (int r = 0; r < rounds; ++r) {
        if (!runRound(all[r], block))
            return 1;
    }
    std::vector<double> ratios;
    for (const Round& round : all)
        ratios.push_back(round.raw.pace / round.lines.pace);
    Spread ratio = spread(ratios);
    printf("%d rounds, each reader %d times a round on the same %lld bytes, in receives of %d bytes\n", rounds,
           readingsPerRound, bytesPerReading, AbSocket::bufferSize);
    printSide("raw recv loop:", all, &Round::raw);
    printSide("readLine 64 B:", all, &Round::lines);
    printf("ratio of the fastest receives per round: median %.2fx (rounds from %.2f to %.2f; goal >= 0.80x): %s\n",
           ratio.median, ratio.low, ratio.high, ratio.median >= 0.8 ? "met" : "NOT met");
    AbSocket::cleanup();
    return 0;
}
