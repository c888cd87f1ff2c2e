// Host helper of the cross-check against an independent decoder: turns wire
// messages into lines of text and lines of text into wire messages.
//
//   dnscodec_tool dump [tolerant] < wire > text
//   dnscodec_tool build < text > wire
//
// One line per item: "header ID FLAGS" (hex), "question NAME TYPE", and
// "SECTION NAME TYPE TTL DATA" for answer, authority and additional records.
// DATA by type: A dotted quad; AAAA 32 hex digits; NS, CNAME, PTR the name;
// MX preference and name; TXT the string in hex; SOA mailbox and serial (the
// TTL is MINIMUM); HINFO "-"; 201 and 203 the address and the string in hex.
// The root name is ".", a missing text "-".
#include "dns/DnsMessage.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Missing names print as "-" and the empty root name as ".". Every field stays one word without
// spaces, so build can read it back.
std::string nameText(const char* name)
{
    if (!name)
        return "-";
    return *name ? name : ".";
}

// Each byte becomes two lowercase hex digits, up to the first zero byte. For example, "ab" gives
// "6162". A null text prints as "-".
std::string hexText(const char* text)
{
    if (!text)
        return "-";
    std::string out;
    char digits[3];
    for (const char* p = text; *p; ++p) {
        // The cast through uint8_t keeps bytes above 0x7f from being sign-extended into more than
        // two digits.
        std::snprintf(digits, sizeof digits, "%02x", unsigned(uint8_t(*p)));
        out += digits;
    }
    return out;
}

// Length 4 prints the IPv4 bytes as a dotted quad. Any other length prints all 16 IPv6 bytes as 32
// hex digits.
std::string addressText(const DnsRecord& r, int length)
{
    char text[40] = "";
    if (length == 4) {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", r.data.address[0], r.data.address[1], r.data.address[2],
                      r.data.address[3]);
    } else {
        // Each call writes two digits and a terminator, and the next call overwrites that
        // terminator. The 40-byte buffer holds the 32 digits plus the final terminator.
        for (int k = 0; k < 16; ++k)
            std::snprintf(text + 2 * k, 3, "%02x", r.data.address6[k]);
    }
    return text;
}

// Types without a case here, HINFO among them, print "-". The two authenticated address types
// print the address and then the string in hex, which readRecord reads back as two words.
std::string dataText(const DnsRecord& r)
{
    switch (r.type) {
    case 1:
        return addressText(r, 4);
    case 28:
        return addressText(r, 16);
    case 2:
    case 5:
    case 12:
        return nameText(r.text);
    case 15:
        return std::to_string(r.data.preference) + " " + nameText(r.text);
    case 16:
        return hexText(r.text);
    case 6:
        return nameText(r.text) + " " + std::to_string(r.data.serial);
    case DNS_TYPE_ADDRESS_AUTH:
        return addressText(r, 4) + " " + hexText(r.text);
    case DNS_TYPE_ADDRESS6_AUTH:
        return addressText(r, 16) + " " + hexText(r.text);
    default:
        return "-";
    }
}

// Reads all of standard input as one datagram and passes the tolerant flag on to parse. A parse
// failure is printed on standard output with status 1, so the comparing side sees it as text.
int dump(bool tolerant)
{
    std::vector<uint8_t> wire((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    DnsMessage message;
    if (!message.parse(wire.data(), int(wire.size()), tolerant)) {
        std::cout << "parse failed\n";
        return 1;
    }
    char head[32];
    std::snprintf(head, sizeof head, "header %04x %04x\n", message.id, message.flags);
    std::cout << head;
    for (const DnsRecord* q = message.questions.first; q; q = q->next)
        std::cout << "question " << nameText(q->name) << ' ' << q->type << '\n';
    // Sections are printed in the fixed order answer, authority, additional, and each one in list
    // order.
    const struct {
        const char* word;
        const DnsRecordList& list;
    } sections[] = {{"answer", message.answers}, {"authority", message.authority}, {"additional", message.additional}};
    for (const auto& s : sections)
        for (const DnsRecord* r = s.list.first; r; r = r->next)
            std::cout << s.word << ' ' << nameText(r->name) << ' ' << r->type << ' ' << r->ttl << ' ' << dataText(*r)
                      << '\n';
    return 0;
}

// Turns pairs of hex digits into bytes and drops an odd last digit. So "-" (a missing text from
// dump) becomes an empty string. std::stoi throws when a pair starts with no hex digit.
std::string fromHex(const std::string& hex)
{
    std::string out;
    for (size_t k = 0; k + 1 < hex.size(); k += 2)
        out += char(std::stoi(hex.substr(k, 2), nullptr, 16));
    return out;
}

// A dot selects the dotted-quad form and anything else is read as hex. Parts that sscanf cannot
// read stay 0. Hex shorter than 32 digits fills only the leading bytes of address6 and leaves the
// rest as they were.
void readAddress(DnsRecord& r, const std::string& text)
{
    if (text.find('.') != std::string::npos) {
        unsigned a[4] = {};
        std::sscanf(text.c_str(), "%u.%u.%u.%u", &a[0], &a[1], &a[2], &a[3]);
        for (int k = 0; k < 4; ++k)
            r.data.address[k] = uint8_t(a[k]);
    } else {
        const std::string bytes = fromHex(text);
        std::memcpy(r.data.address6, bytes.data(), std::min(bytes.size(), size_t(16)));
    }
}

// Undoes nameText's "." for the root name. Every other word, "-" included, passes through
// unchanged.
std::string wireName(const std::string& text)
{
    return text == "." ? "" : text;
}

// Reads the rest of a record line after its section word: owner, type, TTL and up to two data
// words, in dataText's layout for each type. Types without a case here, NS, CNAME, PTR and HINFO
// among them, take the first word as a name.
DnsRecord* readRecord(std::istringstream& in)
{
    std::string owner, first, second;
    DnsRecord* r = new DnsRecord;
    in >> owner >> r->type >> r->ttl >> first >> second;
    r->setName(wireName(owner).c_str());
    switch (r->type) {
    case 1:
    case 28:
        readAddress(*r, first);
        break;
    case 15:
        r->data.preference = uint32_t(std::stoul(first));
        r->setText(wireName(second).c_str());
        break;
    case 6:
        r->setText(wireName(first).c_str());
        r->data.serial = uint32_t(std::stoul(second));
        break;
    case 16:
        r->setText(fromHex(first).c_str());
        break;
    case DNS_TYPE_ADDRESS_AUTH:
    case DNS_TYPE_ADDRESS6_AUTH:
        readAddress(*r, first);
        r->setText(fromHex(second).c_str());
        break;
    default:
        r->setText(wireName(first).c_str());
        break;
    }
    return r;
}

// The first word of each line picks what it sets. Unknown words are skipped, and a later header
// line overwrites an earlier one. Records enter their sections in line order.
int build()
{
    DnsMessage message;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "header") {
            std::string id, flags;
            in >> id >> flags;
            message.id = uint16_t(std::stoul(id, nullptr, 16));
            message.flags = uint16_t(std::stoul(flags, nullptr, 16));
        } else if (word == "question") {
            std::string owner;
            uint32_t type = 0;
            in >> owner >> type;
            message.addQuestion(type, wireName(owner).c_str());
        } else if (word == "answer") {
            message.addAnswer(readRecord(in));
        } else if (word == "authority") {
            message.addAuthority(readRecord(in));
        } else if (word == "additional") {
            message.addAdditional(readRecord(in));
        }
    }
    uint8_t buffer[530];
    const int length = message.build(buffer, sizeof buffer);
    // A negative length is reported on standard error with status 1, and nothing is written to
    // standard output.
    if (length < 0) {
        std::cerr << "build failed\n";
        return 1;
    }
    std::cout.write(reinterpret_cast<const char*>(buffer), length);
    return 0;
}

} // namespace

// Returns 0 on success, 1 when parse or build fails, and 2 for a missing or unknown command.
// "tolerant" takes effect only as the exact second argument.
int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "dump")
        return dump(argc > 2 && std::strcmp(argv[2], "tolerant") == 0);
    if (command == "build")
        return build();
    std::cerr << "usage: dnscodec_tool dump [tolerant] | build\n";
    return 2;
}
