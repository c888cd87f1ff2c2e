// readLine over loopback on 64-byte lines against a plain recv loop that
// reads the same bytes. Goal: readLine at least 0.8x the raw throughput.

#include "sockets/AbSocket.h"
#include "LoopbackPeer.h"

#include <cstdio>
#include <string>
#include <thread>

namespace {

const int lineLength = 64;
const int lineCount = 200000;
const int rounds = 5;

// Sends lineCount lines of 64 bytes to the one client of the listener.
void serveLines(LoopbackListener& listener)
{
    std::string block;
    for (int i = 0; i < 256; ++i)
        block += std::string(lineLength - 1, static_cast<char>('a' + i % 26)) + "\n";
    SOCKET peer = listener.acceptOne();
    for (int sent = 0; sent < lineCount; sent += 256)
        rawSend(peer, block.data(), static_cast<int>(block.size()));
    closesocket(peer);
}

double seconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}

// Runs one reader against a fresh sender; the seconds it took and its byte count.
template <class Reader>
double timeReader(Reader reader, long long* bytes)
{
    LoopbackListener listener;
    std::thread sender(serveLines, std::ref(listener));
    AbSocket client;
    client.connect(loopbackAddress, listener.port());
    LARGE_INTEGER from, to;
    QueryPerformanceCounter(&from);
    *bytes = reader(client);
    QueryPerformanceCounter(&to);
    sender.join();
    return seconds(from, to);
}

long long readLines(AbSocket& s)
{
    char line[256];
    long long total = 0;
    for (int n; (n = s.readLine(line, sizeof line)) > 0;)
        total += n;
    return total;
}

long long readRaw(AbSocket& s)
{
    char chunk[AbSocket::bufferSize];
    long long total = 0;
    for (int n; (n = recv(s.handle(), chunk, sizeof chunk, 0)) > 0;)
        total += n;
    return total;
}

} // namespace

int main()
{
    AbSocket::startup(0);
    double best[2] = {1e9, 1e9};
    long long bytes[2] = {0, 0};
    for (int r = 0; r < rounds; ++r) {
        double t = timeReader(readRaw, &bytes[0]);
        best[0] = t < best[0] ? t : best[0];
        t = timeReader(readLines, &bytes[1]);
        best[1] = t < best[1] ? t : best[1];
    }
    double expected = double(lineLength) * lineCount;
    if (bytes[0] < expected || bytes[1] < expected) {
        printf("bench_readline: short read (%lld / %lld bytes)\n", bytes[0], bytes[1]);
        return 1;
    }
    double raw = bytes[0] / best[0] / 1e6;
    double lines = bytes[1] / best[1] / 1e6;
    printf("raw recv loop:  %8.1f MB/s\n", raw);
    printf("readLine 64 B:  %8.1f MB/s\n", lines);
    printf("ratio %.2fx (goal >= 0.80x): %s\n", lines / raw, lines / raw >= 0.8 ? "met" : "NOT met");
    AbSocket::cleanup();
    return 0;
}
