#pragma once
// The agent's configuration in the registry. HKEY_LOCAL_MACHINE
// "\Software\Tarvo\DDNS" holds "AdminPort" and one subkey per subdomain with
// its scrambled "Password" (REG_SZ) and "Active", "RealIP" and "EnableIPv6"
// (REG_DWORD).

#include "strings/RefString.h"

extern const char agentKeyPath[];

// The values of "EnableIPv6".
enum AddressFamilies { ipv4Only = 0, ipv4AndIpv6 = 1, ipv6Only = 2 };

// Makes one MyDdnsUpdater per configured subdomain and appends it to
// domainList; an active one starts its engine. True when one was made.
bool loadDomains();

// Writes a subdomain's subkey, creating it when missing; the password (in
// clear) only when not empty. Failures are not reported.
void storeDomain(const RefString& name, const RefString& password, bool active, bool realIp,
                 AddressFamilies families);

// Removes a subdomain's values and then its subkey. Failures are not reported.
void removeDomain(const RefString& name);

void publishAdminPort(int port);

// A name that can be a subkey of its own: no backslash, which would nest the
// key where loading never looks, and a key path short enough for the
// registry's ANSI calls (MAX_PATH characters).
bool isStorableDomainName(const RefString& name);
