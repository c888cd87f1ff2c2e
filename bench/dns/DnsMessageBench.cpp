// Messages per second for writing and reading back the update message of the
// DNS mode: operation code 10 and the two private address records with their
// digest texts, as the engine sends it.
#include "digest/Md5.h"
#include "dns/DnsMessage.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

const int seconds = 2;

// Both answer records carry the same name, one with the IPv4 address and its hash text, the other
// with the IPv6 address and its hash text.
void fillUpdate(DnsMessage& message, uint32_t ipv4, const uint8_t ipv6[16])
{
    char ipv4Hash[md5TextSize];
    char ipv6Hash[md5TextSize];
    makeAuthHash(ipv4Hash, "segredo", ipv4);
    makeAddressHash(ipv6Hash, "segredo", ipv6);
    message.setOpcode(10);
    DnsRecord* v4 = new DnsRecord;
    v4->type = DNS_TYPE_ADDRESS_AUTH;
    v4->setName("casa.tarvo.net");
    v4->setText(ipv4Hash);
    // This copies the four bytes of ipv4 as the uint32_t holds them in memory.
    std::memcpy(v4->data.address, &ipv4, 4);
    message.addAnswer(v4);
    DnsRecord* v6 = new DnsRecord;
    v6->type = DNS_TYPE_ADDRESS6_AUTH;
    v6->setName("casa.tarvo.net");
    v6->setText(ipv6Hash);
    std::memcpy(v6->data.address6, ipv6, 16);
    message.addAnswer(v6);
}

} // namespace

int main()
{
    DnsMessage update;
    const uint8_t ipv6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // The message is filled once; every iteration builds the same bytes from it again.
    fillUpdate(update, 0x0764A3C6, ipv6);

    uint8_t buffer[530];
    long long messages = 0;
    long long bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto stop = start + std::chrono::seconds(seconds);
    auto now = start;
    do {
        // Batches of 256 between clock reads keep the clock's cost out of the loop. The run ends
        // after the first batch that finishes past the 2 seconds.
        for (int k = 0; k < 256; ++k, ++messages) {
            const int length = update.build(buffer, sizeof buffer);
            DnsMessage reply;
            // A negative length, a failed parse or a reply with no answer read back ends the run
            // as a failure.
            if (length < 0 || !reply.parse(buffer, length, false) || !reply.answers.first) {
                std::printf("build or parse failed\n");
                return 1;
            }
            bytes += length;
        }
        now = std::chrono::steady_clock::now();
    } while (now < stop);
    const double elapsed = std::chrono::duration<double>(now - start).count();
    // Every message is the same, so bytes / messages is the size of each one.
    std::printf("update message (%lld bytes) written and read back: %.0f messages/s\n", bytes / messages,
                messages / elapsed);
    return 0;
}
