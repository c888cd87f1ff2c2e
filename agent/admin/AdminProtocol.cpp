// The requests of the administration protocol and their replies.

#include "admin/AdminServer.h"
#include "engine/AgentLog.h"
#include "engine/DdnsUpdater.h"
#include "admin/DomainConfig.h"
#include "os/TextScan.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The protocol's fixed texts: its replies and the words of a listing line.
const char listingHead[] = "+OK Listing configured domains\r\n";
const char logHead[] = "+OK New log lines follow\r\n";
const char listEnd[] = ".\r\n";
const char domainSet[] = "+OK Domain set/updated\r\n";
const char domainDeleted[] = "+OK Domain deleted\r\n";
const char domainNotFound[] = "-ERR Domain not found\r\n";
const char updateModeDone[] = "+OK UPDATE_MODE\r\n";
const char syntaxError[] = "-ERR Erro de sintaxe no comando\r\n";
const char invalidCommand[] = "-ERR Invalid command\r\n";
const char domainLine[] = "%s %s %s %s %s %s ";
const char statusField[] = "STATUS=%s\r\n";
const char errorField[] = "ERR=%s\r\n";
const char runningWord[] = "RUNNING";
const char stoppedWord[] = "STOPPED";
const char validIpWord[] = "VALID_IP";
const char anyIpWord[] = "ANY_IP";
const char ipv6OnWord[] = "IPV6_ON";
const char ipv6OffWord[] = "IPV6_OFF";
const char ipv6OnlyWord[] = "IPV6_ONLY";

bool sameWord(const char* word, const char* expected)
{
    return strcasecmp(word, expected) == 0;
}

// Host names, like the registry's key names that store them, are the same
// in any ASCII case: one name is one subdomain with one key. A missing name
// matches none.
MyDdnsUpdater* findDomain(const RefString& name)
{
    if (name.isEmpty())
        return nullptr;
    for (MyDdnsUpdater* domain = domainList.first(); domain; domain = domain->next)
        if (sameWord(domain->getName().c_str(), name.c_str()))
            return domain;
    return nullptr;
}

const char* familiesWord(const DdnsUpdater& engine)
{
    if (!engine.ipv4Enabled())
        return ipv6OnlyWord;
    return engine.ipv6Enabled() ? ipv6OnWord : ipv6OffWord;
}

// A display text as it may stand in a listing line: a line break that came
// with an engine's text would split the reply.
RefString oneLine(RefString text)
{
    if (text.findChar("\r\n") == 0)
        return text;
    char* chars = text.getBuffer();
    for (int i = 0; chars[i]; ++i)
        if (chars[i] == '\r' || chars[i] == '\n')
            chars[i] = ' ';
    return text;
}

void appendDomainLine(RefString& reply, const MyDdnsUpdater& domain)
{
    RefString ipv4, ipv6, error, status;
    domain.getStatus(ipv4, ipv6, error, status);
    const DdnsUpdater& engine = *domain.getEngine();
    reply.appendFormat(domainLine, domain.getName().c_str(), domain.isActive() ? runningWord : stoppedWord,
                       engine.realIp() ? validIpWord : anyIpWord, oneLine(ipv4).c_str(), familiesWord(engine),
                       oneLine(ipv6).c_str());
    if (error.isEmpty())
        reply.appendFormat(statusField, oneLine(status).c_str());
    else
        reply.appendFormat(errorField, oneLine(error).c_str());
}

RefString listDomains(char*)
{
    RefString reply(listingHead);
    for (MyDdnsUpdater* domain = domainList.first(); domain; domain = domain->next)
        appendDomainLine(reply, *domain);
    reply.append(listEnd);
    return reply;
}

AddressFamilies familiesOf(const char* word)
{
    if (std::strcmp(word, ipv6OnWord) == 0)
        return ipv4AndIpv6;
    if (std::strcmp(word, ipv6OffWord) == 0)
        return ipv4Only;
    return ipv6Only;
}

// What the engine takes of a SET_DOMAIN request; each setter wakes it.
// Without a new password the engine keeps the one it has.
void configureDomain(MyDdnsUpdater& domain, const RefString& password, bool realIp, AddressFamilies families)
{
    DdnsUpdater& engine = *domain.getEngine();
    RefString effective = password;
    if (effective.isEmpty())
        engine.getPassword(effective);
    engine.setCredentials(domain.getName(), effective);
    engine.setRealIp(realIp);
    engine.setIPv4Enabled(families != ipv6Only);
    engine.setIPv6Enabled(families != ipv4Only);
    if (families == ipv4Only)
        domain.resetIPv6Text();
    else
        domain.resetIPv4Text();
}

// "SET_DOMAIN name state ipmode ipv6mode [password]": the password is the
// rest of the line after the blank that ends the ipv6mode word.
RefString setDomain(char* arguments)
{
    char* cursor = arguments;
    RefString name = splitNext(&cursor, ' ');
    const char* state = splitNext(&cursor, ' ');
    const char* ipMode = splitNext(&cursor, ' ');
    const char* ipv6Mode = splitNext(&cursor, ' ');
    if (!ipv6Mode || !isStorableDomainName(name))
        return syntaxError;
    RefString password = cursor;

    MyDdnsUpdater* domain = findDomain(name);
    if (!domain) {
        domain = new MyDdnsUpdater(name);
        domainList.append(domain);
    }
    bool realIp = sameWord(ipMode, validIpWord);
    AddressFamilies families = familiesOf(ipv6Mode);
    configureDomain(*domain, password, realIp, families);
    domain->setActive(sameWord(state, runningWord));
    storeDomain(domain->getName(), password, domain->isActive(), realIp, families);
    return domainSet;
}

RefString deleteDomain(char* arguments)
{
    char* cursor = arguments;
    RefString name = splitNext(&cursor, ' ');
    MyDdnsUpdater* domain = findDomain(name);
    if (!domain)
        return domainNotFound;
    // The stored spelling, which the key has.
    RefString stored = domain->getName();
    domainList.unlink(domain);
    delete domain;
    removeDomain(stored);
    return domainDeleted;
}

RefString updateMode(char*)
{
    return updateModeDone;
}

// A decimal number read as atoi does, held to the range of int.
int readNumber(const char* text)
{
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    return value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

RefString readLog(char* arguments)
{
    RefString reply(logHead);
    appendLogSince(readNumber(arguments), reply);
    reply.append(listEnd);
    return reply;
}

struct Command {
    const char* prefix;  // compared over its own length, case and blank included
    RefString (*answer)(char* arguments);
};

const Command commands[] = {
    {"LIST_DOMAINS", listDomains}, {"SET_DOMAIN ", setDomain}, {"DEL_DOMAIN ", deleteDomain},
    {"UPDATE_MODE ", updateMode},  {"READ_LOG ", readLog},
};

} // namespace

RefString answerAdminRequest(char* request)
{
    for (const Command& command : commands) {
        size_t length = std::strlen(command.prefix);
        if (std::strncmp(request, command.prefix, length) == 0)
            return command.answer(request + length);
    }
    return invalidCommand;
}

bool handleAdminCommand(AdminClient* client)
{
    switch (client->input.state()) {
    case AdminRequestBuffer::needMore:
        return true;
    case AdminRequestBuffer::tooLong:
        return false;
    case AdminRequestBuffer::finished:
        // The peer sends no more: it is dropped once its replies have gone.
        return client->pendingOutput() > 0;
    case AdminRequestBuffer::lineReady:
        break;
    }
    char line[AdminRequestBuffer::lineLimit];
    client->input.takeLine(line);
    line[std::strcspn(line, "\r\n")] = '\0';
    return client->send(answerAdminRequest(line));
}
