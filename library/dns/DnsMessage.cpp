/*
 * Holds a DNS message as four linked lists of records and converts it to and from the wire format.
 * build first checks every name and record with allWritable, then writes the header, the questions
 * and the three record sections. It compresses names through a suffix table that exists only for
 * the length of one build call, and patches the section counts in afterwards. parse reads the
 * header counts and appends questions and records, skipping records of other classes and, when
 * tolerant, records of unsupported types. Each record owns its name and text strings and the rest
 * of its chain.
 */
#include "dns/DnsMessage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>

namespace {

enum : uint32_t {
    typeA = 1,
    typeNs = 2,
    typeCname = 5,
    typeSoa = 6,
    typePtr = 12,
    typeHinfo = 13,
    typeMx = 15,
    typeTxt = 16,
    typeAaaa = 28,
};

// Only the recursion-desired bit is set here; setOpcode adds the opcode bits to it.
const uint16_t flagsDefault = 0x0100;  // recursion desired
const uint32_t classIn = 1;
const int headerLength = 12;
const int maxName = 255;    // characters of a dotted name
const int maxLabel = 63;
const int maxString = 255;  // bytes of a character string
// The largest offset a 14-bit compression pointer can hold.
const int maxPointerOffset = 0x3FFF;

// SOA timers written with every SOA record.
const uint32_t soaRefresh = 3600;
const uint32_t soaRetry = 300;
const uint32_t soaExpire = 864000;

uint64_t idSeed()
{
    std::random_device device;
    // Two 32-bit draws fill 64 bits, and the clock is mixed in on top.
    uint64_t seed = (uint64_t(device()) << 32) ^ device();
    return seed ^ uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
}

// A reply is told from other datagrams by its id alone, so ids are not to be
// guessed from outside: a seeded sequence mixed by the splitmix64 finaliser.
uint16_t newMessageId()
{
    static std::atomic<uint64_t> state{idSeed()};
    // The atomic add gives concurrent callers distinct sequence positions, and the top 16 bits of
    // the mixed value become the id.
    uint64_t z = state.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint16_t((z ^ (z >> 31)) >> 48);
}

// Length of the part of a dotted name that goes on the wire: up to a trailing
// dot or an empty label. -1 when a label is longer than 63 bytes or that part
// longer than 255 characters, which no reader would take back.
int writtenNameLength(const char* name)
{
    int length = 0;
    for (const char* label = name;;) {
        const char* stop = label + std::strcspn(label, ".");
        if (stop == label)
            break;
        if (stop - label > maxLabel || stop - name > maxName)
            return -1;
        length = int(stop - name);
        if (*stop == '\0')
            break;
        label = stop + 1;
    }
    return length;
}

bool isWritableName(const char* name)
{
    // A null name is treated as the root name and is always writable.
    return writtenNameLength(name ? name : "") >= 0;
}

bool isWritableString(const char* text)
{
    // A null text counts as empty.
    return !text || std::strlen(text) <= size_t(maxString);
}

bool isWritableRecord(const DnsRecord& record)
{
    if (!isWritableName(record.name))
        return false;
    switch (record.type) {
    case typeA:
    case typeAaaa:
        return true;
    case typeNs:
    case typeCname:
    case typePtr:
    case typeMx:
    case typeSoa:
        // SOA is checked on its text here, because its name, which its data also repeats, was
        // already checked above.
        return isWritableName(record.text);
    case typeTxt:
    case DNS_TYPE_ADDRESS_AUTH:
    case DNS_TYPE_ADDRESS6_AUTH:
        return isWritableString(record.text);
    default:
        // Other types have no writer, and allWritable then refuses the whole message.
        return false;
    }
}

uint32_t readUint16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

uint32_t readUint32(const uint8_t* p)
{
    return readUint16(p) << 16 | readUint16(p + 2);
}

// Reads the name at pos into out (at most limit characters and a NUL) and
// returns the position behind it, or -1 with out empty. No byte at or beyond
// bound is read.
int readName(char* out, int limit, int pos, const uint8_t* message, int bound)
{
    int written = 0;
    int resume = -1;   // behind the first pointer, where the record goes on
    int segment = pos; // start of the labels being read
    out[0] = '\0';
    for (;;) {
        if (pos < 0 || pos >= bound)
            break;
        const uint8_t length = message[pos];
        // After the first pointer, the record goes on behind that pointer, not behind the labels
        // it led to.
        if (length == 0)
            return resume >= 0 ? resume : pos + 1;
        if ((length & 0xC0) == 0xC0) {
            if (pos + 1 >= bound)
                break;
            // For example, the bytes 0xC0 0x0C point to offset 12, the first name after the
            // header.
            const int target = (length & 0x3F) << 8 | message[pos + 1];
            // Every pointer must lead before the labels that led to it, so
            // a chain of pointers always ends.
            if (target >= segment)
                break;
            if (resume < 0)
                resume = pos + 2;
            pos = segment = target;
            continue;
        }
        const int dot = written > 0 ? 1 : 0;
        // A length byte with only one of its two top bits set is refused, and so is a label that
        // would go over limit together with its dot, or whose last byte is not before bound.
        if ((length & 0xC0) != 0 || written + dot + length > limit || pos + length >= bound)
            break;
        if (dot)
            out[written++] = '.';
        std::memcpy(out + written, message + pos + 1, length);
        written += length;
        // out stays NUL-terminated after each label, so a partly read name is still a string; it
        // is emptied again on failure.
        out[written] = '\0';
        pos += length + 1;
    }
    out[0] = '\0';
    return -1;
}

// The name of a record's data (NS, CNAME, PTR, MX); one that cannot be read
// leaves the text null and the record is kept.
void readTargetName(DnsRecord& record, const uint8_t* message, int pos, int end)
{
    char target[maxName + 1];
    if (readName(target, maxName, pos, message, end) >= 0)
        record.setText(target);
}

bool readString(DnsRecord& record, const uint8_t* message, int pos, int end)
{
    // The first byte is the string length, and the string must fit in the bytes before end.
    if (pos >= end || message[pos] > end - pos - 1)
        return false;
    record.setTextBytes(reinterpret_cast<const char*>(message + pos + 1), message[pos]);
    return true;
}

bool readSoa(DnsRecord& record, const uint8_t* message, int pos, int end)
{
    char mailbox[maxName + 1];
    // The first name is read only to find where the second one starts; mailbox is then overwritten
    // with the second.
    pos = readName(mailbox, maxName, pos, message, end); // MNAME, not kept
    if (pos >= 0)
        pos = readName(mailbox, maxName, pos, message, end);
    // Five 32-bit fields follow the names: serial is the first, and the minimum, kept as the
    // record's ttl, is the last.
    if (pos < 0 || end - pos < 20)
        return false;
    record.setText(mailbox);
    record.data.serial = readUint32(message + pos);
    record.ttl = readUint32(message + pos + 16); // MINIMUM
    return true;
}

bool readRecordData(DnsRecord& record, const uint8_t* message, int pos, int end)
{
    const int length = end - pos;
    switch (record.type) {
    case typeA:
    case DNS_TYPE_ADDRESS_AUTH:
        if (length < 4)
            return false;
        std::memcpy(record.data.address, message + pos, 4);
        // The address-with-auth types carry a character string right after the address.
        return record.type == typeA || readString(record, message, pos + 4, end);
    case typeAaaa:
    case DNS_TYPE_ADDRESS6_AUTH:
        if (length < 16)
            return false;
        std::memcpy(record.data.address6, message + pos, 16);
        return record.type == typeAaaa || readString(record, message, pos + 16, end);
    case typeNs:
    case typeCname:
    case typePtr:
        readTargetName(record, message, pos, end);
        return true;
    case typeMx:
        // Needs two preference bytes and at least one byte of name.
        if (length < 3)
            return false;
        record.data.preference = readUint16(message + pos);
        readTargetName(record, message, pos + 2, end);
        return true;
    case typeSoa:
        return readSoa(record, message, pos, end);
    case typeHinfo:
        return true;
    case typeTxt:
        return readString(record, message, pos, end);
    default:
        // Marked unsupported so that parse can drop or refuse it.
        record.type = DNS_TYPE_UNSUPPORTED;
        return true;
    }
}

// Reads one resource record at pos and returns the position behind it, or -1.
// A record of another class than IN comes back as type 0.
int readRecord(DnsRecord& record, const uint8_t* message, int length, int pos)
{
    char name[maxName + 1];
    pos = readName(name, maxName, pos, message, length);
    // Ten fixed bytes follow the name: type, class, ttl and data length.
    if (pos < 0 || length - pos < 10)
        return -1;
    record.setName(name);
    const uint8_t* fixed = message + pos;
    // A type above 255 is refused as malformed, because only the low byte is kept as the type.
    if (fixed[0] != 0)
        return -1;
    record.type = fixed[1];
    record.ttl = readUint32(fixed + 4);
    const int data = pos + 10;
    const int end = data + int(readUint16(fixed + 8));
    if (end > length)
        return -1;
    if (readUint16(fixed + 2) != classIn) {
        // Type 0 marks the record for parse to drop; returning end skips its data.
        record.type = 0;
        return end;
    }
    return readRecordData(record, message, data, end) ? end : -1;
}

} // namespace

// Allocates with new[] to match the delete[] in DnsRecord; a null input becomes an empty string.
char* dupString(const char* text)
{
    if (!text)
        text = "";
    const size_t size = std::strlen(text) + 1;
    char* copy = new char[size];
    std::memcpy(copy, text, size);
    return copy;
}

DnsRecord::DnsRecord() : type(0), ttl(0), data(), name(nullptr), text(nullptr), next(nullptr)
{
}

DnsRecord::~DnsRecord()
{
    delete[] name;
    delete[] text;
    // One at a time rather than by recursion, however long the chain.
    DnsRecord* rest = next;
    // Each following record has its next cleared before it is deleted, so its own destructor does
    // not walk the chain again.
    while (rest) {
        DnsRecord* following = rest->next;
        rest->next = nullptr;
        delete rest;
        rest = following;
    }
}

void DnsRecord::setName(const char* value)
{
    // The copy is made before the old string is freed, so passing the record's own string works.
    char* copy = dupString(value);
    delete[] name;
    name = copy;
}

void DnsRecord::setText(const char* value)
{
    char* copy = dupString(value);
    delete[] text;
    text = copy;
}

void DnsRecord::setTextBytes(const char* bytes, int n)
{
    // A negative count gives an empty string; the copied bytes may include NULs, and the first one
    // ends the text as a C string.
    n = std::max(n, 0);
    char* copy = new char[n + 1];
    if (n > 0)
        std::memcpy(copy, bytes, n);
    copy[n] = '\0';
    delete[] text;
    text = copy;
}

void DnsRecordList::append(DnsRecord* record)
{
    *tail = record;
    // The appended record may head a chain, so tail moves to the chain's last element and keeps
    // pointing at the final next field.
    while (record->next)
        record = record->next;
    tail = &record->next;
}

void DnsRecordList::clear()
{
    // Deleting the first record deletes the whole chain through the destructor.
    delete first;
    first = nullptr;
    tail = &first;
}

DnsMessage::DnsMessage() : id(newMessageId()), flags(flagsDefault)
{
}

DnsMessage::~DnsMessage()
{
    clear();
}

void DnsMessage::clear()
{
    questions.clear();
    answers.clear();
    authority.clear();
    additional.clear();
    // Flags go back to the default, which removes any opcode set earlier; the id is kept.
    flags = flagsDefault;
}

DnsRecord* DnsMessage::addQuestion(uint32_t type, const char* name)
{
    DnsRecord* question = new DnsRecord;
    question->type = type;
    question->setName(name);
    questions.append(question);
    return question;
}

void DnsMessage::addAnswer(DnsRecord* record)
{
    answers.append(record);
}

void DnsMessage::addAuthority(DnsRecord* record)
{
    authority.append(record);
}

void DnsMessage::addAdditional(DnsRecord* record)
{
    additional.append(record);
}

void DnsMessage::setOpcode(unsigned opcode)
{
    // Opcode bits are only added here, never cleared; with the default flags, opcode 5 gives
    // 0x2900.
    flags |= uint16_t((opcode & 15) << 11);
}

int DnsMessage::countRecords(const DnsRecord* first)
{
    int count = 0;
    for (; first; first = first->next)
        ++count;
    return count;
}

bool DnsMessage::allWritable() const
{
    // Question types must fit the 16-bit type field.
    for (const DnsRecord* q = questions.first; q; q = q->next)
        if (q->type > 0xFFFF || !isWritableName(q->name))
            return false;
    for (const DnsRecordList* list : {&answers, &authority, &additional})
        for (const DnsRecord* r = list->first; r; r = r->next)
            if (!isWritableRecord(*r))
                return false;
    return true;
}

int DnsMessage::build(uint8_t* buffer, int size)
{
    if (!buffer || size < headerLength || !allWritable())
        return -1;
    // The suffix table lives in this stack frame, and the members that point at it are reset
    // before returning.
    Suffix table[compTableSize];
    compTable = table;
    compCount = 0;
    outStart = buffer;
    outEnd = buffer + size;

    uint8_t* out = writeUint16(buffer, id);
    out = writeUint16(out, flags);
    out = writeUint16(out, countRecords(questions.first));
    // The answer, authority and additional counts start as zero and are patched one after another
    // as each section is written.
    uint8_t* counts = out;
    out = writeUint32(out, 0);
    out = writeUint16(out, 0);
    // A question that does not fit turns out into null, and the build then returns -1.
    for (const DnsRecord* q = questions.first; q; q = q->next)
        out = writeQuestion(out, *q);

    if (out) {
        // Records are limited to maxLength even when the buffer is larger, while the questions may
        // use the whole buffer.
        outEnd = buffer + std::min(size, maxLength);
        const DnsRecordList* sections[] = {&answers, &authority, &additional};
        for (const DnsRecordList* section : sections) {
            int written = 0;
            for (const DnsRecord* r = section->first; r; r = r->next) {
                // A record that does not fit is left out with the suffixes it
                // entered, and the next one is tried in its place.
                const int known = compCount;
                uint8_t* behind = writeRecord(out, *r);
                if (behind) {
                    out = behind;
                    ++written;
                } else {
                    // The suffixes have to be forgotten because their offsets lie in bytes that
                    // the next record overwrites.
                    compCount = known;
                }
            }
            counts = writeUint16(counts, written);
        }
    }
    // Once the questions are written, the length covers the header, the questions and the records
    // that fit.
    const int length = out ? int(out - buffer) : -1;
    compTable = nullptr;
    compCount = 0;
    outStart = nullptr;
    outEnd = nullptr;
    return length;
}

uint8_t* DnsMessage::writeQuestion(uint8_t* out, const DnsRecord& question)
{
    out = writeName(out, question.name);
    out = writeUint16(out, question.type);
    return writeUint16(out, classIn);
}

uint8_t* DnsMessage::writeRecord(uint8_t* out, const DnsRecord& record)
{
    out = writeName(out, record.name);
    out = writeUint16(out, record.type);
    out = writeUint16(out, classIn);
    out = writeUint32(out, record.ttl);
    uint8_t* lengthField = out;
    out = writeUint16(out, 0);
    uint8_t* data = out;
    out = writeRecordData(out, record);
    // The data length field is patched once the data size is known; on failure nothing is patched.
    if (out)
        writeUint16(lengthField, uint32_t(out - data));
    return out;
}

uint8_t* DnsMessage::writeRecordData(uint8_t* out, const DnsRecord& record)
{
    switch (record.type) {
    case typeA:
        return writeBytes(out, record.data.address, 4);
    case typeNs:
    case typeCname:
    case typePtr:
        return writeName(out, record.text);
    case typeSoa:
        // SOA data is the record name as the primary server, then its text as the mailbox, the
        // serial, three fixed timers and the ttl as the minimum.
        out = writeName(out, record.name);
        out = writeName(out, record.text);
        out = writeUint32(out, record.data.serial);
        out = writeUint32(out, soaRefresh);
        out = writeUint32(out, soaRetry);
        out = writeUint32(out, soaExpire);
        return writeUint32(out, record.ttl);
    case typeMx:
        out = writeUint16(out, record.data.preference & 0xFFFF);
        return writeName(out, record.text);
    case typeTxt:
        return writeString(out, record.text);
    case typeAaaa:
        return writeBytes(out, record.data.address6, 16);
    case DNS_TYPE_ADDRESS_AUTH:
        out = writeBytes(out, record.data.address, 4);
        return writeString(out, record.text);
    case DNS_TYPE_ADDRESS6_AUTH:
        out = writeBytes(out, record.data.address6, 16);
        return writeString(out, record.text);
    default:
        return nullptr; // refused by allWritable before the build began
    }
}

uint8_t* DnsMessage::writeName(uint8_t* out, const char* name)
{
    if (!name)
        name = "";
    const int length = writtenNameLength(name);
    // Only suffixes of earlier names are candidates, not those of this one.
    const int known = compCount;
    // Walks the name label by label and, at each label start, looks the rest of the name up among
    // suffixes of earlier names; with "example.com" written at offset 12, "mail.example.com"
    // becomes the label "mail" followed by the pointer 0xC00C.
    for (int start = 0; start < length;) {
        const char* rest = name + start;
        const int restLength = length - start;
        for (int i = 0; i < known; ++i) {
            const Suffix& suffix = compTable[i];
            if (suffix.length == restLength && std::memcmp(suffix.text, rest, restLength) == 0)
                return writeUint16(out, 0xC000 | suffix.offset);
        }
        // The suffix is recorded at its offset before its label is written, and it keeps a pointer
        // into name that is only valid while build runs.
        if (out)
            addSuffix(rest, restLength, int(out - outStart));
        const char* dot = static_cast<const char*>(std::memchr(rest, '.', restLength));
        const int labelLength = dot ? int(dot - rest) : restLength;
        out = writeUint8(out, labelLength);
        out = writeBytes(out, rest, labelLength);
        start += labelLength + 1;
    }
    // A name that did not end in a pointer gets the root byte.
    return writeUint8(out, 0);
}

uint8_t* DnsMessage::writeString(uint8_t* out, const char* text)
{
    if (!text)
        text = "";
    const int length = int(std::strlen(text));
    // The length byte cannot overflow, because allWritable has already limited the text to 255
    // bytes.
    out = writeUint8(out, length);
    return writeBytes(out, text, length);
}

uint8_t* DnsMessage::writeBytes(uint8_t* out, const void* bytes, int n)
{
    // A null out passes through, so a chain of writes needs only its last result checked; a write
    // past outEnd also gives null.
    if (!out || outEnd - out < n)
        return nullptr;
    std::memcpy(out, bytes, n);
    return out + n;
}

uint8_t* DnsMessage::writeUint8(uint8_t* out, uint32_t value)
{
    const uint8_t byte = uint8_t(value);
    return writeBytes(out, &byte, 1);
}

uint8_t* DnsMessage::writeUint16(uint8_t* out, uint32_t value)
{
    const uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
    return writeBytes(out, bytes, 2);
}

uint8_t* DnsMessage::writeUint32(uint8_t* out, uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    return writeBytes(out, bytes, 4);
}

void DnsMessage::addSuffix(const char* text, int length, int offset)
{
    // Suffixes past the table size or past pointer reach are not recorded, so later names are
    // never compressed against them.
    if (compCount < compTableSize && offset <= maxPointerOffset)
        compTable[compCount++] = {text, length, offset};
}

bool DnsMessage::parse(const uint8_t* buffer, int length, bool tolerant)
{
    // A buffer longer than maxLength is refused.
    if (!buffer || length < headerLength || length > maxLength)
        return false;
    id = uint16_t(readUint16(buffer));
    flags = uint16_t(readUint16(buffer + 2));
    int pos = headerLength;

    const uint32_t questionCount = readUint16(buffer + 4);
    for (uint32_t i = 0; i < questionCount; ++i) {
        char name[maxName + 1];
        pos = readName(name, maxName, pos, buffer, length);
        // Each question needs four more bytes, type then class, and its class must be IN.
        if (pos < 0 || length - pos < 4 || readUint16(buffer + pos + 2) != classIn)
            return false;
        // parse appends to the lists as they stand and does not clear them first.
        addQuestion(readUint16(buffer + pos), name);
        pos += 4;
    }

    DnsRecordList* sections[] = {&answers, &authority, &additional};
    for (int s = 0; s < 3; ++s) {
        // The header counts at offsets 6, 8 and 10 give the number of records in each section.
        const uint32_t count = readUint16(buffer + 6 + 2 * s);
        for (uint32_t i = 0; i < count; ++i) {
            // The unique_ptr frees a record that is dropped or refused; only records appended to a
            // list are released.
            std::unique_ptr<DnsRecord> record(new DnsRecord);
            pos = readRecord(*record, buffer, length, pos);
            // On failure, the records appended so far stay in the message.
            if (pos < 0)
                return false;
            if (record->type == DNS_TYPE_UNSUPPORTED && !tolerant)
                return false;
            if (record->type != 0 && record->type != DNS_TYPE_UNSUPPORTED)
                sections[s]->append(record.release());
        }
    }
    return true;
}
