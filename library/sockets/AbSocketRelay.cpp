// relay: copies data both ways between two connected sockets.

#include "sockets/AbSocket.h"
#include "sockets/SocketUtil.h"

namespace {

const long relayRoundSeconds = 3;

// One direction of the relay with the results that belong to its side.
struct RelaySide {
    AbSocket* from;
    AbSocket* to;
    uint64_t* count;
    bool finished;
    int receiveFailed; // the receive from this side failed
    int peerClosed;    // this side closed after the other had finished
    int sendFailed;    // sending to the other side failed after it had finished
};

// Idle limit in seconds of one socket; -1 for none.
long idleLimit(AbSocket* s)
{
    uint32_t flags = s->flags();
    long value = flags & AbSocket::timeoutMask;
    if (flags & AbSocket::waitMinutes)
        return value * 60;
    if (flags & AbSocket::waitSeconds)
        return value;
    return -1;
}

long smallerLimit(long a, long b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return a < b ? a : b;
}

void forwardUrgent(RelaySide& side)
{
    int n = side.from->recvRaw(side.from->buffer(), AbSocket::bufferSize, MSG_OOB);
    if (n > 0 && n <= AbSocket::bufferSize)
        side.to->sendRaw(side.from->buffer(), n, MSG_OOB);
}

void addCount(uint64_t* count, int n)
{
    if (count)
        *count += n;
}

// Moves one receive from side.from to side.to; true when the relay ends, with
// its result in *result.
bool relayOnce(RelaySide& side, const RelaySide& other, int* result)
{
    char* data = side.from->buffer();
    int n = side.from->recvRaw(data, AbSocket::bufferSize, 0);
    if (n < 0 || n > AbSocket::bufferSize) {
        *result = side.receiveFailed;
        return true;
    }
    if (n == 0) {
        side.to->shutdown(SD_SEND);
        side.finished = true;
        *result = side.peerClosed;
        return other.finished;
    }
    addCount(side.count, n);
    if (!sendWhole(*side.to, data, n, 0)) {
        side.from->shutdown(SD_RECEIVE);
        side.finished = true;
        *result = side.sendFailed;
        return other.finished;
    }
    return false;
}

// Hands bytes already read into a socket's buffer on to the other side.
void relayBuffered(AbSocket* from, AbSocket* to, uint64_t* count)
{
    int n = from->bufferedCount();
    if (n == 0)
        return;
    addCount(count, n);
    sendWhole(*to, from->buffer(), n, 0);
    from->clearBuffer();
}

} // namespace

int AbSocket::relay(AbSocket* a, AbSocket* b, uint64_t* countA, uint64_t* countB)
{
    if (!a || !b)
        return 0;
    relayBuffered(a, b, countA);
    relayBuffered(b, a, countB);
    RelaySide sides[2] = {{a, b, countA, false, -1, 2, -2}, {b, a, countB, false, -2, 1, -1}};
    long limit = smallerLimit(idleLimit(a), idleLimit(b));
    long idle = 0;
    for (;;) {
        fd_set readable, urgent;
        FD_ZERO(&readable);
        FD_ZERO(&urgent);
        for (RelaySide& side : sides) {
            if (!side.finished) {
                FD_SET(side.from->handle(), &readable);
                FD_SET(side.from->handle(), &urgent);
            }
        }
        timeval round = {relayRoundSeconds, 0};
        int ready = select(0, &readable, nullptr, &urgent, &round);
        if (ready < 0)
            return 0;
        if (ready == 0) {
            idle += relayRoundSeconds;
            if (limit >= 0 && idle > limit)
                return 3;
            continue;
        }
        idle = 0;
        for (int i = 0; i < 2; ++i) {
            RelaySide& side = sides[i];
            SOCKET h = side.from->handle();
            if (side.finished)
                continue;
            if (FD_ISSET(h, &urgent))
                forwardUrgent(side);
            int result;
            if (FD_ISSET(h, &readable) && relayOnce(side, sides[1 - i], &result))
                return result;
        }
    }
}
