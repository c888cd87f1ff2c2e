#pragma once
// A DNS message in the layout of RFC 1035: a header and four owned record
// lists, written into one UDP datagram and read back from one. The types are
// 1 A, 2 NS, 5 CNAME, 6 SOA, 12 PTR, 13 HINFO (read only), 15 MX, 16 TXT,
// 28 AAAA and the two private ones below; the standard ones go by their
// numbers, as the system's DNS header defines macros with their names. The
// class is always IN, and messages are held to 512 bytes (when writing, the
// questions alone are not limited).

#include <cstdint>

// IPv4 address followed by one length-prefixed string.
constexpr uint32_t DNS_TYPE_ADDRESS_AUTH = 201;
// IPv6 address followed by one length-prefixed string.
constexpr uint32_t DNS_TYPE_ADDRESS6_AUTH = 203;
// While reading: a record of a type the codec does not know.
constexpr uint32_t DNS_TYPE_UNSUPPORTED = 202;

// Heap copy of a text (an empty one for null), freed with delete[].
char* dupString(const char* text);

// One question or one resource record; a list is a chain of them.
struct DnsRecord {
    DnsRecord();
    // Frees the texts and destroys every record behind this one.
    ~DnsRecord();
    DnsRecord(const DnsRecord&) = delete;
    DnsRecord& operator=(const DnsRecord&) = delete;

    void setName(const char* value);
    void setText(const char* value);
    void setTextBytes(const char* bytes, int n);

    uint32_t type;
    uint32_t ttl;  // for SOA also the MINIMUM field
    union {
        uint8_t address6[16];  // AAAA and 203
        uint8_t address[4];    // A and 201: IPv4 in network order, as in an in_addr
        uint32_t ipv4;         // the same four bytes as one value
        uint32_t preference;   // MX, in the low 16 bits
        uint32_t serial;       // SOA
    } data;
    char* name;  // owner name, dotted, without a trailing dot
    char* text;  // target name, SOA mailbox, or the string of TXT, 201 and 203
    DnsRecord* next;
};

// Records in order, appended in constant time.
struct DnsRecordList {
    DnsRecordList() = default;
    DnsRecordList(const DnsRecordList&) = delete;
    DnsRecordList& operator=(const DnsRecordList&) = delete;

    // Takes ownership of the record (and of any chain behind it).
    void append(DnsRecord* record);
    void clear();

    DnsRecord* first = nullptr;
    DnsRecord** tail = &first;  // the last record's next field
};

class DnsMessage {
public:
    // Largest datagram read or written; the callers' buffers hold 530 bytes.
    static constexpr int maxLength = 512;

    DnsMessage();
    ~DnsMessage();
    DnsMessage(const DnsMessage&) = delete;
    DnsMessage& operator=(const DnsMessage&) = delete;

    // Destroys every record and sets the flags back to 0x0100; the id stays.
    void clear();

    DnsRecord* addQuestion(uint32_t type, const char* name);
    void addAnswer(DnsRecord* record);
    void addAuthority(DnsRecord* record);
    void addAdditional(DnsRecord* record);

    // ORed into bits 11 to 14; an earlier operation code is not cleared.
    void setOpcode(unsigned opcode);
    int rcode() const { return flags & 15; }

    // Writes the message into buffer (size bytes) and returns its length, or -1
    // when a record cannot be written (its type, a label over 63 bytes, a name
    // over 255 characters, a string over 255 bytes) or the questions alone do
    // not fit in the buffer. Records that would take the message past 512
    // bytes are left out and not counted.
    int build(uint8_t* buffer, int size);

    // Reads a received message: header fields, and its records appended to the
    // lists (callers clear the message first). Records of types the codec does
    // not know are skipped when tolerant, else they fail the parse. On failure
    // the lists keep what was read before it.
    bool parse(const uint8_t* buffer, int length, bool tolerant);

    static int countRecords(const DnsRecord* first);

    uint16_t id;
    uint16_t flags;
    DnsRecordList questions;
    DnsRecordList answers;
    DnsRecordList authority;
    DnsRecordList additional;

private:
    // A name suffix already in the message and the offset of its first length
    // byte; the table lives for one build.
    struct Suffix {
        const char* text;
        int length;
        int offset;
    };
    static constexpr int compTableSize = 25;

    bool allWritable() const;
    // The writers take and return the output position. Null means that the
    // bytes did not fit before outEnd; it passes through every later writer,
    // so a record is checked once, at its end.
    uint8_t* writeQuestion(uint8_t* out, const DnsRecord& question);
    uint8_t* writeRecord(uint8_t* out, const DnsRecord& record);
    uint8_t* writeRecordData(uint8_t* out, const DnsRecord& record);
    uint8_t* writeName(uint8_t* out, const char* name);
    uint8_t* writeString(uint8_t* out, const char* text);
    uint8_t* writeBytes(uint8_t* out, const void* bytes, int n);
    uint8_t* writeUint8(uint8_t* out, uint32_t value);
    uint8_t* writeUint16(uint8_t* out, uint32_t value);
    uint8_t* writeUint32(uint8_t* out, uint32_t value);
    void addSuffix(const char* text, int length, int offset);

    Suffix* compTable = nullptr;
    int compCount = 0;
    uint8_t* outStart = nullptr;
    uint8_t* outEnd = nullptr;  // nothing is written at or beyond it
};
