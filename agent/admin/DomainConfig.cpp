/*
 * Keeps the subdomain configuration in subkeys of agentKeyPath under HKEY_LOCAL_MACHINE, one
 * subkey per subdomain, each named after it. loadDomains reads the subkey names and closes the
 * parent key before loadDomain builds a MyDdnsUpdater from each subkey and appends it to
 * domainList. storeDomain and removeDomain write and delete one subkey as SET_DOMAIN and
 * DEL_DOMAIN change the list. Passwords pass through the scrambler in both directions, so only
 * their scrambled text reaches the registry.
 */
#include "admin/DomainConfig.h"

#include "admin/AdminServer.h"
#include "engine/DdnsUpdater.h"
#include "engine/MyDdnsUpdater.h"
#include "admin/PasswordScrambler.h"
#include "registry/RegKey.h"
#include "strings/StringArray.h"

#include <cstring>

const char agentKeyPath[] = "\\Software\\Tarvo\\DDNS";

namespace {

// The names of the values.
const char adminPortValue[] = "AdminPort";
const char passwordValue[] = "Password";
const char activeValue[] = "Active";
const char realIpValue[] = "RealIP";
const char familiesValue[] = "EnableIPv6";

RefString domainKeyPath(const RefString& name)
{
    return RefString(agentKeyPath) + "\\" + name;
}

// Opens a key of the agent's with full access.
bool openKey(RegKey& key, const RefString& path, bool create)
{
    key.root = HKEY_LOCAL_MACHINE;
    return key.open(path, create, true);
}

bool loadDomain(const RefString& name)
{
    RegKey key;
    if (!openKey(key, domainKeyPath(name), false))
        return false;
    RefString password = unscramblePassword(key.readString(passwordValue).c_str());
    bool realIp = key.readDword(realIpValue) != 0;
    bool active = key.readDword(activeValue) != 0;
    DWORD families = key.readDword(familiesValue);
    // A subkey whose password is missing or unscrambles to nothing makes no subdomain, so a
    // subdomain that was stored without ever being given a password is skipped at the next load.
    if (password.isEmpty())
        return false;

    auto domain = new MyDdnsUpdater(name);
    DdnsUpdater* engine = domain->getEngine();
    engine->setCredentials(name, password);
    engine->setRealIp(realIp);
    // A stored value other than 0, 1 or 2 turns IPv6 off and leaves IPv4 on, as ipv4Only does; 2
    // gives IPv6 alone.
    engine->setIPv6Enabled(families == ipv4AndIpv6 || families == ipv6Only);
    engine->setIPv4Enabled(families != ipv6Only);
    domain->setActive(active);
    domainList.append(domain);
    return true;
}

} // namespace

bool loadDomains()
{
    RegKey key;
    if (!openKey(key, agentKeyPath, false))
        return false;
    StringArray names;
    key.enumKeys(names);
    key.close();
    bool loaded = false;
    for (int i = 0; i < names.size(); ++i)
        loaded |= loadDomain(*names.at(i));
    return loaded;
}

void storeDomain(const RefString& name, const RefString& password, bool active, bool realIp,
                 AddressFamilies families)
{
    RegKey key;
    if (!openKey(key, domainKeyPath(name), true))
        return;
    if (!password.isEmpty())
        key.writeString(passwordValue, scramblePassword(password.c_str()));
    key.writeDword(activeValue, active ? 1 : 0);
    key.writeDword(realIpValue, realIp ? 1 : 0);
    key.writeDword(familiesValue, families);
    // On disk before the client is told that it is done.
    RegFlushKey(key.key);
}

void removeDomain(const RefString& name)
{
    RegKey key;
    if (!openKey(key, domainKeyPath(name), false))
        return;
    StringArray values;
    key.enumValues(values);
    // The values are deleted first, then the subkey is deleted through the parent key, which is
    // flushed only when that deletion succeeds.
    for (int i = 0; i < values.size(); ++i)
        key.deleteValue(*values.at(i));
    if (openKey(key, agentKeyPath, false) && key.deleteKey(name))
        RegFlushKey(key.key);
}

void publishAdminPort(int port)
{
    RegKey key;
    if (openKey(key, agentKeyPath, true))
        key.writeDword(adminPortValue, port);
}

// agentKeyPath has 20 characters, so the check allows a name of at most 240: 20 + 1 + 240 = 261,
// less the leading backslash gives 260, which is MAX_PATH.
bool isStorableDomainName(const RefString& name)
{
    // The path goes to the system without its leading backslash.
    return domainKeyPath(name).length() - 1 <= MAX_PATH && !std::strchr(name.c_str(), '\\');
}
