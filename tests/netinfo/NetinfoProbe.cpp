// Runs the address and name-server discovery in a process of its own, so
// that a test can give it another Windows version (Wine takes a program's
// version from HKCU\Software\Wine\AppDefaults\<program>.exe).
//   nimb_netinfoprobe local    "version=V found=F address=A"
//   nimb_netinfoprobe servers  "version=V dns=A B C udp=A B C first=A"

#include "dns/DnsResolver.h"
#include "netinfo/NetworkInfo.h"
#include "netinfo/UdpClient.h"
#include "os/OsHelpers.h"

#include <cstdio>
#include <cstring>

namespace {

const char* text(uint32_t address)
{
    in_addr a;
    a.s_addr = address;
    return inet_ntoa(a);
}

void printList(const char* key, const uint32_t* list)
{
    std::printf(" %s=", key);
    for (int i = 0; list[i]; ++i)
        std::printf("%s%s", i ? " " : "", text(list[i]));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::printf("version=%d", getWindowsVersion());
    if (std::strcmp(argv[1], "local") == 0) {
        uint32_t address = 0;
        bool found = getLocalIPv4(0, &address);
        std::printf(" found=%d address=%s\n", found, text(address));
        return 0;
    }
    if (std::strcmp(argv[1], "servers") == 0) {
        uint32_t dns[6] = {}, udp[6] = {}, first[2] = {};
        getNameServers(dns, 6);
        udpGetNameServers(udp, 6);
        udpGetNameServer(first);
        printList("dns", dns);
        printList("udp", udp);
        printList("first", first);
        std::printf("\n");
        return 0;
    }
    return 2;
}
