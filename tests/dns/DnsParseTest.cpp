// Reading messages: round trips, the documented edge cases and hostile input.
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Four labels of 63 characters joined by three dots make 255 characters, the longest name that
// parse accepts.
const std::string longestName =
    std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd');

// One answer record: owner written in full, class IN unless given.
Bytes answer(const std::string& owner, uint32_t type, const Bytes& data, uint32_t klass = 1)
{
    // The TTL is always 3600 and RDLENGTH is the data size, so the declared length always matches
    // the RDATA.
    return name(owner) + u16(type) + u16(klass) + u32(3600) + u16(uint32_t(data.size())) + data;
}

Bytes oneAnswer(uint32_t type, const Bytes& data)
{
    // A header with id 9, flags 0x8180 and an answer count of 1, followed by one record owned by
    // "h".
    return header(9, 0x8180, 0, 1, 0, 0) + answer("h", type, data);
}

struct RecordCase {
    uint32_t type;
    const char* name;
    uint32_t ttl;
    const char* text;
    // The bytes expected at the start of the record's data union, written and compared through
    // address6. The list is empty for types that keep only text.
    Bytes data;
};

void expectSameRecord(const DnsRecord* read, const RecordCase& c)
{
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->type, c.type);
    EXPECT_STREQ(read->name, c.name);
    EXPECT_EQ(read->ttl, c.ttl);
    if (c.text)
        EXPECT_STREQ(read->text, c.text);
    else
        EXPECT_EQ(read->text, nullptr);
    // Only as many bytes as the case lists are compared, so name-only types check nothing here.
    EXPECT_EQ(Bytes(read->data.address6, read->data.address6 + c.data.size()), c.data) << "type " << c.type;
}

DnsRecord* newRecordOf(const RecordCase& c)
{
    DnsRecord* record = newRecord(c.type, c.name, c.ttl, c.text);
    // For SOA and MX these bytes fill the first four bytes of the union. They are compared as raw
    // bytes, not as serial or preference.
    std::copy(c.data.begin(), c.data.end(), record->data.address6);
    return record;
}

} // namespace

TEST(DnsRoundTrip, EveryWritableTypeInEverySection)
{
    const uint32_t serial = 77;
    const RecordCase cases[] = {
        {1, "a.example.com", 60, nullptr, {192, 0, 2, 1}},
        {2, "example.com", 86400, "ns1.example.com", {}},
        {5, "www.example.com", 300, "a.example.com", {}},
        {6, "example.com", 900, "hostmaster.example.com", {uint8_t(serial), 0, 0, 0}},
        {12, "1.2.0.192.in-addr.arpa", 300, "a.example.com", {}},
        {15, "example.com", 3600, "mx.example.com", {20, 0, 0, 0}},
        {16, "example.com", 300, "v=spf1 -all", {}},
        {28, "a.example.com", 60, nullptr, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}},
        {DNS_TYPE_ADDRESS_AUTH, "casa.example.com", 0, "0123456789ABCDEF0123456789ABCDEF", {10, 0, 0, 1}},
        {DNS_TYPE_ADDRESS6_AUTH, "casa.example.com", 0, "FEDCBA9876543210FEDCBA9876543210",
         {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    // A pointer to member picks the section. The same ten records are written and read back in
    // answers, authority and additional in turn.
    for (DnsRecordList DnsMessage::*section : {&DnsMessage::answers, &DnsMessage::authority, &DnsMessage::additional}) {
        DnsMessage message;
        message.id = 0xBEEF;
        message.flags = 0x8580;
        message.addQuestion(255, "example.com");
        for (const RecordCase& c : cases)
            (message.*section).append(newRecordOf(c));
        const Bytes wire = buildMessage(message);
        ASSERT_FALSE(wire.empty());

        DnsMessage back;
        ASSERT_TRUE(parseMessage(back, wire));
        EXPECT_EQ(back.id, 0xBEEF);
        EXPECT_EQ(back.flags, 0x8580);
        ASSERT_NE(back.questions.first, nullptr);
        EXPECT_EQ(back.questions.first->type, 255u);
        EXPECT_STREQ(back.questions.first->name, "example.com");
        EXPECT_EQ(DnsMessage::countRecords((back.*section).first), 10);
        const DnsRecord* read = (back.*section).first;
        for (const RecordCase& c : cases) {
            expectSameRecord(read, c);
            // After a short list this stays on null, where expectSameRecord has already failed.
            read = read ? read->next : nullptr;
        }
    }
}

TEST(DnsParse, LengthOutsideTwelveTo512ChangesNothing)
{
    DnsMessage message;
    message.id = 0x1111;
    const Bytes eleven(11, 0);
    Bytes tooLong = header(1, 2, 0, 0, 0, 0);
    tooLong.resize(513);
    // 11 bytes is below the header size and 513 is above the limit. A null pointer fails even with
    // a valid length. None of the three changes the id or the default flags 0x0100.
    EXPECT_FALSE(parseMessage(message, eleven));
    EXPECT_FALSE(parseMessage(message, tooLong));
    EXPECT_FALSE(message.parse(nullptr, 12, false));
    EXPECT_EQ(message.id, 0x1111);
    EXPECT_EQ(message.flags, 0x0100);

    tooLong.resize(512);
    EXPECT_TRUE(parseMessage(message, tooLong)); // trailing bytes are not looked at
}

TEST(DnsParse, TwelveZeroBytesAreAnEmptyMessage)
{
    DnsMessage message;
    ASSERT_TRUE(parseMessage(message, Bytes(12, 0)));
    EXPECT_EQ(message.id, 0);
    EXPECT_EQ(message.flags, 0);
    EXPECT_EQ(message.questions.first, nullptr);
    EXPECT_EQ(message.answers.first, nullptr);

    // The rcode is the low four bits of the flags, so 0x8183 gives 3.
    ASSERT_TRUE(parseMessage(message, header(0xABCD, 0x8183, 0, 0, 0, 0)));
    EXPECT_EQ(message.id, 0xABCD);
    EXPECT_EQ(message.rcode(), 3);
}

TEST(DnsParse, OtherClassesAndOptAreSkipped)
{
    // The header announces one question, two answers and one additional. The class-3 answer and
    // the type-41 record are dropped, leaving one answer and an empty additional section.
    const Bytes wire = header(1, 0x8180, 1, 2, 0, 1)
                       + name("example.com") + u16(1) + u16(1)
                       + answer("ch.example.com", 16, label("chaos"), 3)         // class CH
                       + answer("in.example.com", 1, {192, 0, 2, 9})
                       + Bytes{0} + u16(41) + u16(4096) + u32(0) + u16(0);       // OPT, payload 4096
    DnsMessage message;
    ASSERT_TRUE(parseMessage(message, wire));
    ASSERT_EQ(DnsMessage::countRecords(message.answers.first), 1);
    EXPECT_STREQ(message.answers.first->name, "in.example.com");
    EXPECT_EQ(message.additional.first, nullptr);
}

TEST(DnsParse, UnsupportedTypes)
{
    // 257: the high byte of the type is not 0, a failure even when tolerant.
    const Bytes type257 = header(1, 0x8180, 0, 1, 0, 0) + answer("x", 257, {1});
    DnsMessage message;
    EXPECT_FALSE(parseMessage(message, type257));
    message.clear();
    EXPECT_FALSE(parseMessage(message, type257, true));

    // 99: unknown, skipped only when tolerant; the records after it are read.
    const Bytes type99 = header(1, 0x8180, 0, 2, 0, 0) + answer("x", 99, {1, 2}) + answer("y", 1, {1, 2, 3, 4});
    message.clear();
    EXPECT_FALSE(parseMessage(message, type99));
    message.clear();
    ASSERT_TRUE(parseMessage(message, type99, true));
    ASSERT_EQ(DnsMessage::countRecords(message.answers.first), 1);
    EXPECT_STREQ(message.answers.first->name, "y");

    // Type 0 from the wire is unknown as well.
    message.clear();
    EXPECT_FALSE(parseMessage(message, oneAnswer(0, {})));
}

TEST(DnsParse, NamesUpTo255Characters)
{
    DnsMessage message;
    // The question's name starts at offset 12 and its first label takes 64 bytes (length byte plus
    // 63). So pointer(12 + 64) lands on the label of b's, and the answer name ends with
    // longestName.substr(64).
    const Bytes wire = header(1, 0, 1, 1, 0, 0) + name(longestName) + u16(1) + u16(1)
                       + label("x") + label("y") + pointer(12 + 64) + u16(1) + u16(1) + u32(0) + u16(4) + Bytes{1, 2, 3, 4};
    ASSERT_TRUE(parseMessage(message, wire));
    EXPECT_EQ(message.questions.first->name, longestName);
    // Two labels in front of a pointer into the middle of the question's name.
    EXPECT_EQ(std::string(message.answers.first->name), "x.y." + longestName.substr(64));

    message.clear();
    // Both the 257-character name and the 64-character label fail. The label's length byte, 0x40,
    // has top bits 01.
    EXPECT_FALSE(parseMessage(message, header(1, 0, 1, 0, 0, 0) + name(longestName + ".e") + u16(1) + u16(1)));
    message.clear();
    EXPECT_FALSE(parseMessage(message, header(1, 0, 1, 0, 0, 0) + name(std::string(64, 'x')) + u16(1) + u16(1)));
    // 255 characters before a pointer, one more label behind it.
    message.clear();
    const Bytes pointed = header(1, 0, 2, 0, 0, 0) + name("e") + u16(1) + u16(1)
                          + label(std::string(63, 'a')) + label(std::string(63, 'b')) + label(std::string(63, 'c'))
                          + label(std::string(63, 'd')) + pointer(12) + u16(1) + u16(1);
    EXPECT_FALSE(parseMessage(message, pointed));
}

TEST(DnsParse, NameThatStartsWithAPointerHasNoLeadingDot)
{
    const Bytes wire = header(1, 0, 1, 1, 0, 0) + name("example.com") + u16(2) + u16(1)
                       + pointer(12) + u16(2) + u16(1) + u32(0) + u16(6) + label("ns1") + pointer(12);
    DnsMessage message;
    ASSERT_TRUE(parseMessage(message, wire));
    EXPECT_STREQ(message.answers.first->name, "example.com");
    EXPECT_STREQ(message.answers.first->text, "ns1.example.com");
}

TEST(DnsParse, RecordDataByType)
{
    DnsMessage message;
    // HINFO is kept without its data.
    ASSERT_TRUE(parseMessage(message, oneAnswer(13, label("cpu") + label("os"))));
    EXPECT_EQ(message.answers.first->type, 13u);
    EXPECT_EQ(message.answers.first->text, nullptr);

    // A target name that cannot be read leaves the text null and keeps the record.
    for (uint32_t type : {2, 5, 12}) {
        message.clear();
        // The label announces 5 bytes but only 1 follows, so the target name cannot be read.
        ASSERT_TRUE(parseMessage(message, oneAnswer(type, Bytes{5, 'a'}))) << type;
        EXPECT_EQ(message.answers.first->text, nullptr);
    }
    message.clear();
    // 0x40 starts the name with top bits 01, so the MX name cannot be read while the preference is
    // kept.
    ASSERT_TRUE(parseMessage(message, oneAnswer(15, u16(5) + Bytes{0x40})));
    EXPECT_EQ(message.answers.first->data.preference, 5u);
    EXPECT_EQ(message.answers.first->text, nullptr);

    // A TXT record gives its first string only; longer data is passed over.
    message.clear();
    // label("") is a single zero byte, an empty string, which still comes back as a text rather
    // than null.
    const Bytes txt = header(1, 0, 0, 2, 0, 0) + answer("t", 16, label("one") + label("two")) + answer("u", 16, label(""));
    ASSERT_TRUE(parseMessage(message, txt));
    EXPECT_STREQ(message.answers.first->text, "one");
    EXPECT_STREQ(message.answers.first->next->text, "");

    // Longer address data is accepted; reading goes on behind the RDATA.
    message.clear();
    // The first A record carries 6 bytes. Its address takes the first 4, and the second record
    // starts right after all 6.
    const Bytes longA = header(1, 0, 0, 2, 0, 0) + answer("a", 1, {1, 2, 3, 4, 5, 6}) + answer("b", 1, {7, 8, 9, 10});
    ASSERT_TRUE(parseMessage(message, longA));
    EXPECT_EQ(message.answers.first->next->data.address[0], 7);
}

TEST(DnsParse, ShortRecordDataFails)
{
    const struct {
        const char* what;
        uint32_t type;
        Bytes data;
    } cases[] = {
        {"A of 3 bytes", 1, {1, 2, 3}},
        {"AAAA of 15 bytes", 28, Bytes(15, 1)},
        {"MX of 2 bytes", 15, u16(10)},
        {"empty TXT", 16, {}},
        {"TXT string past the data", 16, {4, 'a', 'b', 'c'}},
        {"201 without its string", DNS_TYPE_ADDRESS_AUTH, {10, 0, 0, 1}},
        {"201 string past the data", DNS_TYPE_ADDRESS_AUTH, {10, 0, 0, 1, 2, 'x'}},
        {"203 string past the data", DNS_TYPE_ADDRESS6_AUTH, Bytes(16, 0) + Bytes{1}},
        {"203 of 15 bytes", DNS_TYPE_ADDRESS6_AUTH, Bytes(15, 0)},
        {"SOA without timers", 6, Bytes{0, 0} + u32(1) + u32(2) + u32(3) + u32(4)},
        {"SOA with a bad mailbox", 6, Bytes{0, 0x80} + Bytes(20, 0)},
    };
    // Each case fails the parse, and the record with bad data is not added to the answers.
    for (const auto& c : cases) {
        DnsMessage message;
        EXPECT_FALSE(parseMessage(message, oneAnswer(c.type, c.data))) << c.what;
        EXPECT_EQ(message.answers.first, nullptr) << c.what;
    }
}

TEST(DnsParse, QuestionClassMustBeIn)
{
    DnsMessage message;
    // Class 3 in the question fails the parse, and no question is kept.
    EXPECT_FALSE(parseMessage(message, header(1, 0, 1, 0, 0, 0) + name("a") + u16(1) + u16(3)));
    EXPECT_EQ(message.questions.first, nullptr);
}

TEST(DnsParse, RecordsReadBeforeAFailureStay)
{
    const Bytes wire = header(1, 0, 1, 3, 0, 0) + name("q") + u16(1) + u16(1)
                       + answer("a", 1, {1, 1, 1, 1}) + answer("b", 1, {2, 2, 2, 2}) + answer("c", 1, {3});
    DnsMessage message;
    // The third A record has 1 byte of data. The question and the two answers read before it
    // remain.
    EXPECT_FALSE(parseMessage(message, wire));
    EXPECT_EQ(DnsMessage::countRecords(message.questions.first), 1);
    EXPECT_EQ(DnsMessage::countRecords(message.answers.first), 2);
}

// Every one of these must fail cleanly: no loop, no read outside the datagram.
TEST(DnsParse, HostileInputFails)
{
    // Type 1 and class 1, appended after each question name.
    const Bytes q = u16(1) + u16(1);
    // Offsets count from the message start, where the first name sits at 12. pointer(14) and
    // pointer(12) point at each other. pointer(18) points forward to name("a"), which sits after
    // the 2-byte pointer and the 4-byte type and class.
    const struct {
        const char* what;
        Bytes wire;
    } cases[] = {
        {"pointer to itself", header(1, 0, 1, 0, 0, 0) + pointer(12) + q},
        {"label then pointer back to it", header(1, 0, 1, 0, 0, 0) + label("a") + pointer(12) + q},
        {"two pointers at each other", header(1, 0, 1, 0, 0, 0) + pointer(14) + pointer(12) + q},
        {"pointer forward to a good name", header(1, 0, 1, 0, 0, 0) + pointer(18) + q + name("a")},
        {"pointer past the end", header(1, 0, 1, 0, 0, 0) + pointer(0x3FFF) + q},
        {"pointer cut after its first byte", header(1, 0, 1, 0, 0, 0) + Bytes{0xC0}},
        {"top bits 01", header(1, 0, 1, 0, 0, 0) + Bytes{0x41, 'a', 0} + q},
        {"top bits 10", header(1, 0, 1, 0, 0, 0) + Bytes{0x81, 'a', 0} + q},
        {"label past the end", header(1, 0, 1, 0, 0, 0) + Bytes{10, 'a', 'b'}},
        {"name without its end", header(1, 0, 1, 0, 0, 0) + label("abc")},
        {"question without type and class", header(1, 0, 1, 0, 0, 0) + name("a") + u16(1)},
        {"record without its fixed part", header(1, 0, 0, 1, 0, 0) + name("a") + u16(1) + u16(1) + u32(0)},
        {"RDATA past the end", header(1, 0, 0, 1, 0, 0) + name("a") + u16(1) + u16(1) + u32(0) + u16(8) + Bytes{1, 2, 3, 4}},
        {"more questions than data", header(1, 0, 3, 0, 0, 0) + name("a") + q},
        {"more answers than data", header(1, 0, 0, 5, 0, 0) + answer("a", 1, {1, 2, 3, 4})},
        {"additional count with no data", header(1, 0, 0, 0, 0, 0xFFFF)},
        {"name of 256 characters through pointers",
         header(1, 0, 2, 0, 0, 0) + name(longestName) + q + label("x") + pointer(12) + q},
        {"name in RDATA running past the RDATA end",
         header(1, 0, 0, 1, 0, 0) + name("a") + u16(6) + u16(1) + u32(0) + u16(2) + Bytes{5, 'a'} + raw("bcde") +
             Bytes{0, 0} + Bytes(20, 0)},
    };
    // Every case is tried both strict and tolerant, and tolerance must not let any of them
    // through.
    for (const auto& c : cases) {
        for (bool tolerant : {false, true}) {
            DnsMessage message;
            EXPECT_FALSE(parseMessage(message, c.wire, tolerant)) << c.what;
        }
    }
}

TEST(DnsRecordList, AppendKeepsOrderAndTakesChains)
{
    DnsRecordList list;
    // An empty list's tail points at first. After appends it points at the next field of the last
    // record.
    EXPECT_EQ(list.tail, &list.first);
    DnsRecord* a = newRecord(1, "a");
    DnsRecord* b = newRecord(1, "b");
    b->next = newRecord(1, "c"); // a chain of two
    list.append(a);
    // b arrives with c already linked, so appending b adds both and the tail moves on to c.
    list.append(b);
    list.append(newRecord(1, "d"));
    std::string names;
    for (const DnsRecord* r = list.first; r; r = r->next)
        names += r->name;
    EXPECT_EQ(names, "abcd");
    // Steps back from the tail, a pointer to a next field, to the record that holds it: the last
    // record appended.
    EXPECT_STREQ(reinterpret_cast<DnsRecord*>(reinterpret_cast<char*>(list.tail) - offsetof(DnsRecord, next))->name,
                 "d");
    list.clear();
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.tail, &list.first);
}

TEST(DnsRecord, TextsAreOwnedCopies)
{
    char source[] = "host";
    DnsRecord record;
    EXPECT_EQ(record.name, nullptr);
    // setName copies, so changing source afterwards leaves the name as it was. A null name becomes
    // the empty string.
    record.setName(source);
    source[0] = 'X';
    EXPECT_STREQ(record.name, "host");
    record.setName(nullptr);
    EXPECT_STREQ(record.name, "");
    // Three bytes with a zero inside are kept as given, with a terminator added after them.
    record.setTextBytes("a\0b", 3);
    EXPECT_EQ(std::string(record.text, 4), std::string("a\0b\0", 4));
    // Copying from its own text must work. The copy stops at the inner zero, leaving "a".
    record.setText(record.text); // from its own text
    EXPECT_STREQ(record.text, "a");

    // A null source gives an empty string that the caller owns and frees with delete[].
    char* copy = dupString(nullptr);
    EXPECT_STREQ(copy, "");
    delete[] copy;
}

TEST(DnsRecord, LongChainIsDestroyedWithoutRecursion)
{
    DnsMessage message;
    // 200000 records make a chain long enough that a destructor recursing along next could exhaust
    // the stack when message goes out of scope.
    for (int k = 0; k < 200000; ++k)
        message.addAnswer(new DnsRecord);
    EXPECT_EQ(DnsMessage::countRecords(message.answers.first), 200000);
}

TEST(DnsMessage, ClearKeepsTheIdAndIdsDiffer)
{
    std::set<uint16_t> ids;
    // Ids are 16 bits, so a few repeats among 64 are tolerated. At least 60 must differ, although
    // each message sits in the same storage.
    for (int k = 0; k < 64; ++k) {
        DnsMessage message; // the same stack slot every time
        ids.insert(message.id);
    }
    EXPECT_GE(ids.size(), 60u);

    DnsMessage message;
    const uint16_t id = message.id;
    message.addQuestion(1, "a");
    message.setOpcode(10);
    // clear drops the question and resets the flags to 0x0100, undoing setOpcode, but keeps the
    // id.
    message.clear();
    EXPECT_EQ(message.id, id);
    EXPECT_EQ(message.questions.first, nullptr);
    EXPECT_EQ(message.flags, 0x0100);
}
