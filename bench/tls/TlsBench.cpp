// https against plain http: a GET of 16 MiB through HttpClient from
// "openssl s_server -WWW" and from a plain HTTP server with the same file,
// both on 127.0.0.1; goal: TLS at least 0.5x plain. (Plain bodies come in
// the socket's 3000-byte receives, TLS records in receives of up to 20000
// bytes: under Wine, where a receive is costly, TLS can be the faster.)
// Then full handshakes a second, each with a context of its own as the HTTP
// client makes them. Runs in the world of tests/tls/tls_world.py
// (bench_tls.world starts it).

#include "TlsWorld.h"

#include "http/HttpClient.h"

#include <cstdio>
#include <string>

namespace {

const int rounds = 3;
const double handshakeSeconds = 3.0;

double now()
{
    LARGE_INTEGER count;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return double(count.QuadPart) / double(frequency.QuadPart);
}

// The best of a few GETs of big.bin in MB/s; 0 when a body came short.
double getThroughput(const char* scheme, int port, long long size)
{
    std::string url = std::string(scheme) + "://localhost:" + std::to_string(port) + "/big.bin";
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        double start = now();
        HttpClient client;
        if (!client.execute(url.c_str())) {
            printf("bench_tls: %s: %s\n", url.c_str(), client.lastError.c_str());
            return 0;
        }
        static char chunk[16384];
        long long total = 0;
        for (int n; (n = client.read(chunk, sizeof chunk)) > 0;)
            total += n;
        double rate = total / (now() - start) / 1e6;
        if (total != size) {
            printf("bench_tls: %s: %lld of %lld bytes\n", url.c_str(), total, size);
            return 0;
        }
        best = rate > best ? rate : best;
    }
    return best;
}

// Connection, full handshake and close, for a few seconds.
double handshakesPerSecond(int port)
{
    int count = 0;
    double start = now();
    while (now() - start < handshakeSeconds) {
        AbSocketSsl socket;
        if (!connectLoopback(socket, port) || !socket.startSsl(schannel().createContext(false), "localhost")) {
            printf("bench_tls: handshake %d failed\n", count + 1);
            return 0;
        }
        socket.close(false);
        ++count;
    }
    return count / (now() - start);
}

} // namespace

int main()
{
    const TlsWorld& world = TlsWorld::get();
    if (!world.loaded()) {
        printf("bench_tls: run through bench_tls.world (NIMB_TLS_WORLD)\n");
        return 1;
    }
    AbSocket::startup(0);
    RefString error;
    if (!schannel().importCertificate(world.path("ca.pem").c_str(), "ROOT", error)) {
        printf("bench_tls: %s\n", error.c_str());
        return 1;
    }
    long long size = atoll(world.value("big_size").c_str());
    double plain = getThroughput("http", atoi(world.value("http_port").c_str()), size);
    double tls = getThroughput("https", world.port("good"), size);
    double handshakes = handshakesPerSecond(world.port("good"));
    if (plain <= 0 || tls <= 0 || handshakes <= 0)
        return 1;
    printf("http GET of %lld bytes:  %8.1f MB/s\n", size, plain);
    printf("https GET of %lld bytes: %8.1f MB/s\n", size, tls);
    printf("ratio %.2fx (goal >= 0.50x): %s\n", tls / plain, tls / plain >= 0.5 ? "met" : "NOT met");
    printf("full handshakes:        %8.1f a second\n", handshakes);
    AbSocket::cleanup();
    return 0;
}
