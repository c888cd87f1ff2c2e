#include "engine/MyDdnsUpdater.h"

#include "engine/AgentLog.h"
#include "engine/DdnsUpdater.h"
#include "sockets/AbSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <ctime>

MyDdnsUpdater::MyDdnsUpdater(const RefString& name)
    : ipv4Text("0.0.0.0"), ipv6Text("::"), engine(new DdnsUpdater(this)), name(name)
{
}

MyDdnsUpdater::~MyDdnsUpdater()
{
    delete engine;
}

void MyDdnsUpdater::onIPv4Updated(uint32_t address)
{
    RefString status;
    status.format("Atualizado %.15s", timeText(time(nullptr)).c_str());
    RefString text = AbSocket::ipToString(address);
    StatusLock hold;
    ipv4Text = text;
    errorText.clear();
    statusText = status;
}

void MyDdnsUpdater::onIPv6Updated(const uint8_t* address)
{
    RefString status;
    status.format("Atualizado %.15s", timeText(time(nullptr)).c_str());
    char text[50] = "";
    inet_ntop(AF_INET6, address, text, sizeof text);
    StatusLock hold;
    ipv6Text = text;
    errorText.clear();
    statusText = status;
}

void MyDdnsUpdater::onError(const RefString& text)
{
    StatusLock hold;
    errorText = text;
}

void MyDdnsUpdater::onLog(const RefString& text)
{
    appendLogLine(text);
}

bool MyDdnsUpdater::setActive(bool on)
{
    if (on != active) {
        if (!on)
            engine->stop();
        else if (!engine->start())
            return false;
    }
    active = on;
    StatusLock hold;
    statusText = on ? "Em execução" : "Parado";
    return true;
}

void MyDdnsUpdater::getStatus(RefString& ipv4, RefString& ipv6, RefString& error, RefString& status) const
{
    StatusLock hold;
    ipv4 = ipv4Text;
    ipv6 = ipv6Text;
    error = errorText;
    status = statusText;
}

void MyDdnsUpdater::resetIPv4Text()
{
    StatusLock hold;
    ipv4Text = "0.0.0.0";
}

void MyDdnsUpdater::resetIPv6Text()
{
    StatusLock hold;
    ipv6Text = "::";
}
