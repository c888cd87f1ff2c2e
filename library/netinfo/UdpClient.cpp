/*
 * Thin wrappers over the resolver's shared socket, transaction and discovery code. They add this
 * client's own state: the last server used, in udpLastServer, and the outcome of the last query,
 * in udpQueryStatus. Discovery takes its IP Helper entry points from discoveryEntryPoints, which
 * loads the library on first need.
 */
#include "netinfo/UdpClient.h"

#include "dns/DnsResolver.h"
#include "dns/DnsTransaction.h"
#include "dns/NameServerDiscovery.h"
#include "netinfo/IpHelper.h"
#include "netinfo/NetworkInfo.h"

std::atomic<uint32_t> udpLastServer{0};
std::atomic<int> udpQueryStatus{0};

namespace {

// This part's IP Helper entry points, loaded when first needed; none when
// IP Helper cannot be loaded, which leaves only the registry road.
NameServerEntryPoints discoveryEntryPoints()
{
    IpHelperEntryPoints api = ipHelperEntryPoints();
    if (!api.getNetworkParams) {
        if (!loadIpHelper())
            return {};
        api = ipHelperEntryPoints();
    }
    return {api.getNetworkParams, api.getAdaptersInfo, api.getPerAdapterInfo};
}

}  // namespace

SOCKET udpSocketOpen(bool startup, uint32_t localAddress, int localPort)
{
    return openBoundUdpSocket(startup, localAddress, localPort);
}

void udpSocketClose(SOCKET socket, bool cleanup)
{
    closeUdpSocket(socket, cleanup);
}

bool udpQuery(SOCKET socket, DnsMessage* message, uint32_t server)
{
    DnsTransaction transaction(message, DnsTransaction::WaitBy::select);
    transaction.setSocket(socket);
    if (!transaction.build()) {
        udpQueryStatus = udpSendFailed;
        return false;
    }
    // The exchange is given this client's last-server record and its own discovery function, not
    // the resolver's.
    if (!exchangeOnRoad(transaction, server, {&udpLastServer, udpGetNameServers})) {
        udpQueryStatus = udpNoServer;
        return false;
    }
    // A nonzero transaction status is reported even when answered is true; only without one does
    // the answer count choose between udpAnswered and udpEmptyAnswer.
    if (transaction.status)
        udpQueryStatus = transaction.status;
    else if (transaction.answered)
        udpQueryStatus = message->answers.first ? udpAnswered : udpEmptyAnswer;
    else
        udpQueryStatus = udpNoAnswer;
    return transaction.answered;
}

bool udpGetNameServers(uint32_t* list, int room)
{
    return discoverNameServerList(discoveryEntryPoints(), list, room);
}

bool udpGetNameServer(uint32_t* list)
{
    // Room 1 asks for a single address; true when at least one was found.
    return discoverNameServers(discoveryEntryPoints(), list, 1) > 0;
}

bool udpReadRegistryNameServers(const char* path, uint32_t* list, int room)
{
    return readRegistryNameServers(path, list, room);
}

void udpSplitServerList(const char* text, uint32_t* list, int room, int* count)
{
    splitServerList(text, list, room, count);
}
