// MD5 throughput against `openssl speed md5` on the same machine, in the same
// run, over blocks of 8192 bytes (each block a whole digest, as openssl
// measures it). Goal: at least 0.7 times openssl's rate.
#include "digest/Md5.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const int blockSize = 8192;
const int seconds = 3;

double ownRate()
{
    std::vector<uint8_t> block(blockSize);
    for (int k = 0; k < blockSize; ++k)
        block[k] = uint8_t(k * 131);
    uint8_t digest[md5DigestLength] = {};
    long long blocks = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto stop = start + std::chrono::seconds(seconds);
    auto now = start;
    do {
        for (int k = 0; k < 64; ++k, ++blocks) {
            Md5Context context;
            md5Init(context);
            md5Update(context, block.data(), block.size());
            md5Final(digest, context);
            block[0] ^= digest[0]; // each digest depends on the one before
        }
        now = std::chrono::steady_clock::now();
    } while (now < stop);
    return blocks * double(blockSize) / std::chrono::duration<double>(now - start).count();
}

// Bytes per second from openssl's table (in 1000s of bytes), or 0.
double opensslRate()
{
    char command[128];
    std::snprintf(command, sizeof command, "openssl speed -seconds %d -bytes %d md5 2>/dev/null", seconds, blockSize);
    FILE* pipe = popen(command, "r");
    if (!pipe)
        return 0;
    double thousands = 0;
    char line[256];
    while (std::fgets(line, sizeof line, pipe))
        if (std::strncmp(line, "md5 ", 4) == 0)
            std::sscanf(line + 4, "%lfk", &thousands);
    pclose(pipe);
    return thousands * 1000;
}

} // namespace

int main()
{
    const double own = ownRate();
    const double openssl = opensslRate();
    std::printf("md5, %d-byte blocks, host build optimised without sanitizers\n", blockSize);
    std::printf("  nimb md5:     %8.1f MB/s\n", own / 1e6);
    if (openssl <= 0) {
        std::printf("  openssl speed md5 could not be run: no comparison\n");
        return 0;
    }
    std::printf("  openssl md5:  %8.1f MB/s\n", openssl / 1e6);
    std::printf("  ratio %.2f (goal at least 0.70): %s\n", own / openssl, own / openssl >= 0.7 ? "met" : "NOT MET");
    return 0;
}
