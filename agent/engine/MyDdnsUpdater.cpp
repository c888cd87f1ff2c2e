/*
 * Keeps one subdomain's display state in step with its update engine. The engine's callbacks turn
 * addresses and errors into texts under statusLock, and getStatus copies all four texts under the
 * same lock, so a reader never sees a half-written update. setActive starts or stops the owned
 * engine only when the wanted state differs from the current one, then writes the running or
 * stopped status. Log lines go straight to appendLogLine without taking the lock.
 */
#include "engine/MyDdnsUpdater.h"

#include "engine/AgentLog.h"
#include "engine/DdnsUpdater.h"
#include "sockets/AbSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <ctime>

namespace {

// The display texts that a subdomain shows of itself.
const char noIpv4[] = "0.0.0.0";
const char noIpv6[] = "::";
const char updatedAt[] = "Atualizado %.15s";
const char runningStatus[] = "Em execução";
const char stoppedStatus[] = "Parado";

}  // namespace

MyDdnsUpdater::MyDdnsUpdater(const RefString& name)
    : ipv4Text(noIpv4), ipv6Text(noIpv6), engine(new DdnsUpdater(this)), name(name)
{
}

MyDdnsUpdater::~MyDdnsUpdater()
{
    // The engine was created in the constructor with this object as its observer, and only this
    // object frees it.
    delete engine;
}

// The timestamp and the address text are built before the lock is taken, so the lock covers only
// the assignments. A successful update also clears any earlier error text.
void MyDdnsUpdater::onIPv4Updated(uint32_t address)
{
    RefString status;
    status.format(updatedAt, timeText(time(nullptr)).c_str());
    RefString text = AbSocket::ipToString(address);
    LockHold hold(statusLock);
    ipv4Text = text;
    errorText.clear();
    statusText = status;
}

void MyDdnsUpdater::onIPv6Updated(const uint8_t* address)
{
    RefString status;
    status.format(updatedAt, timeText(time(nullptr)).c_str());
    // 50 bytes is more than the 46 that the longest IPv6 text form needs, terminator included.
    char text[50] = "";
    inet_ntop(AF_INET6, address, text, sizeof text);
    LockHold hold(statusLock);
    ipv6Text = text;
    errorText.clear();
    statusText = status;
}

void MyDdnsUpdater::onError(const RefString& text)
{
    LockHold hold(statusLock);
    errorText = text;
}

void MyDdnsUpdater::onLog(const RefString& text)
{
    appendLogLine(text);
}

bool MyDdnsUpdater::setActive(bool on)
{
    // When the wanted state equals the current one, the engine is not touched, but the status text
    // is still rewritten. A failed start returns false and leaves both active and the status text
    // unchanged.
    if (on != active) {
        if (!on)
            engine->stop();
        else if (!engine->start())
            return false;
    }
    active = on;
    LockHold hold(statusLock);
    statusText = on ? runningStatus : stoppedStatus;
    return true;
}

void MyDdnsUpdater::getStatus(RefString& ipv4, RefString& ipv6, RefString& error, RefString& status) const
{
    LockHold hold(statusLock);
    ipv4 = ipv4Text;
    ipv6 = ipv6Text;
    error = errorText;
    status = statusText;
}

// Puts the placeholder address back and leaves the error and status texts as they were.
void MyDdnsUpdater::resetIPv4Text()
{
    LockHold hold(statusLock);
    ipv4Text = noIpv4;
}

void MyDdnsUpdater::resetIPv6Text()
{
    LockHold hold(statusLock);
    ipv6Text = noIpv6;
}
