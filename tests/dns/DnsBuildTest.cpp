// Writing messages: exact wire bytes, name compression, the 512-byte limit.
#include "WireBytes.h"
#include "digest/Md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

DnsRecord* newTxt(const char* owner, size_t length, char fill = 't')
{
    // Type 16 (TXT) with TTL 0 and a text of length copies of fill.
    return newRecord(16, owner, 0, std::string(length, fill).c_str());
}

// A message with a fixed id and one question, as the resolver sends it.
struct QueryFixture : ::testing::Test {
    QueryFixture()
    {
        message.id = 0x1234;
        // Placed right after the 12-byte header, so the question name starts at offset 12.
        message.addQuestion(1, "www.example.com");
    }

    // The header and question that every test below starts with: the name at
    // offset 12, "example.com" at 16, "com" at 24, the answers at 33.
    static Bytes queryStart(int answers)
    {
        return header(0x1234, 0x0100, 1, answers, 0, 0) // id, RD, QD 1, AN
               + name("www.example.com")                // QNAME at 12
               + u16(1) + u16(1);                       // QTYPE A, QCLASS IN
    }

    DnsMessage message;
};

} // namespace

TEST_F(QueryFixture, AnswerWithTheQuestionsNameIsAPointerToOffset12)
{
    message.addAnswer(newAddressRecord("www.example.com", {192, 0, 2, 1}));
    // 33 + 2 for the pointer + 10 fixed bytes + 4 for the address = 49.
    const Bytes expected = queryStart(1)
                           + pointer(12)            // NAME: C0 0C
                           + u16(1) + u16(1)        // TYPE A, CLASS IN
                           + u32(300)               // TTL
                           + u16(4)                 // RDLENGTH
                           + Bytes{192, 0, 2, 1};   // RDATA
    EXPECT_EQ(buildMessage(message), expected);
    EXPECT_EQ(expected.size(), 49u);
}

TEST_F(QueryFixture, OneMoreLabelInFrontIsWrittenBeforeThePointer)
{
    message.addAnswer(newAddressRecord("mail.www.example.com", {192, 0, 2, 2}));
    const Bytes expected = queryStart(1)
                           + label("mail") + pointer(12)          // NAME
                           + u16(1) + u16(1) + u32(300) + u16(4)  // TYPE, CLASS, TTL, RDLENGTH
                           + Bytes{192, 0, 2, 2};
    EXPECT_EQ(buildMessage(message), expected);
}

TEST_F(QueryFixture, LetterCaseDifferencesAreNotCompressed)
{
    message.addAnswer(newAddressRecord("WWW.example.com", {192, 0, 2, 3}));
    message.addAnswer(newAddressRecord("www.Example.com", {192, 0, 2, 4}));
    const Bytes fixed = u16(1) + u16(1) + u32(300) + u16(4);
    // Name matching is byte-exact. "WWW" differs from "www", so only "example.com" at 16 matches.
    // "Example" differs as well, so only "com" at 24 matches.
    const Bytes expected = queryStart(2)
                           + label("WWW") + pointer(16) + fixed + Bytes{192, 0, 2, 3}  // only "example.com" matches
                           + label("www") + label("Example") + pointer(24)             // only "com" matches
                           + fixed + Bytes{192, 0, 2, 4};
    EXPECT_EQ(buildMessage(message), expected);
}

TEST_F(QueryFixture, TrailingDotsAndEmptyLabels)
{
    message.addAnswer(newAddressRecord("www.example.com.", {1, 1, 1, 1}));  // same as without the dot
    message.addAnswer(newAddressRecord("new.example.com.", {2, 2, 2, 2}));
    // Writing stops at the empty label, so "b" never reaches the wire.
    message.addAnswer(newAddressRecord("a..b", {3, 3, 3, 3}));              // ends at the empty label
    message.addAnswer(newAddressRecord(".www.example.com", {4, 4, 4, 4}));  // leading dot: the root
    message.addAnswer(newAddressRecord("", {5, 5, 5, 5}));
    const Bytes fixed = u16(1) + u16(1) + u32(300) + u16(4);
    const Bytes expected = queryStart(5)
                           + pointer(12) + fixed + Bytes{1, 1, 1, 1}
                           + label("new") + pointer(16) + fixed + Bytes{2, 2, 2, 2}
                           + label("a") + Bytes{0} + fixed + Bytes{3, 3, 3, 3}
                           + Bytes{0} + fixed + Bytes{4, 4, 4, 4}
                           + Bytes{0} + fixed + Bytes{5, 5, 5, 5};
    EXPECT_EQ(buildMessage(message), expected);
}

TEST_F(QueryFixture, DottedQuestionNamesMatchLaterNamesWithoutTheDot)
{
    DnsMessage dotted;
    dotted.id = 0x1234;
    dotted.addQuestion(1, "www.example.com.");
    dotted.addAnswer(newAddressRecord("www.example.com", {192, 0, 2, 1}));
    message.addAnswer(newAddressRecord("www.example.com", {192, 0, 2, 1}));
    // The dotted question enters the same suffixes as the plain one, so both messages come out
    // byte for byte the same.
    EXPECT_EQ(buildMessage(dotted), buildMessage(message));
}

TEST(DnsBuild, TargetNamesAndMxAreCompressed)
{
    DnsMessage message;
    message.id = 7;
    message.flags = 0x8180;
    // RDLENGTH 9 = 2 for the preference + 5 for the "mail" label + 2 for the pointer. The exchange
    // name starts at 37 (35 + 2), and that offset is entered for later names.
    DnsRecord* mx = newRecord(15, "example.com", 3600, "mail.example.com");
    mx->data.preference = 10;
    message.addAnswer(mx);
    message.addAuthority(newRecord(2, "example.com", 86400, "ns1.example.com"));
    // The CNAME target matches the MX exchange in full, so it becomes a single pointer to 37.
    message.addAdditional(newRecord(5, "ftp.example.com", 60, "mail.example.com"));
    const Bytes expected = header(7, 0x8180, 0, 1, 1, 1)
                           + name("example.com")                    // 12: owner
                           + u16(15) + u16(1) + u32(3600) + u16(9)  // MX, IN, TTL, RDLENGTH
                           + u16(10) + label("mail") + pointer(12)  // 35: preference, exchange
                           + pointer(12)                            // 44: NS owner
                           + u16(2) + u16(1) + u32(86400) + u16(6)
                           + label("ns1") + pointer(12)             // 56: NS target
                           + label("ftp") + pointer(12)             // 62: CNAME owner
                           + u16(5) + u16(1) + u32(60) + u16(2)
                           + pointer(37);                           // "mail.example.com" of the MX
    EXPECT_EQ(buildMessage(message), expected);
}

TEST(DnsBuild, SoaCarriesTheFixedTimersAndTheTtlAsMinimum)
{
    DnsMessage message;
    message.id = 0x0A0B;
    // The record's text becomes RNAME, while MNAME is written as the owner name. RDLENGTH 35 = 2
    // for the MNAME pointer + 11 for the "hostmaster" label + 2 for its pointer + 20 for the five
    // timers.
    DnsRecord* soa = newRecord(6, "example.com", 600, "hostmaster.example.com");
    soa->data.serial = 2024010101;
    message.addAuthority(soa);
    const Bytes wire = buildMessage(message);
    const Bytes expected = header(0x0A0B, 0x0100, 0, 0, 1, 0)
                           + name("example.com")                   // 12: owner
                           + u16(6) + u16(1) + u32(600) + u16(35)  // SOA, IN, TTL, RDLENGTH
                           + pointer(12)                           // MNAME: the owner name
                           + label("hostmaster") + pointer(12)     // RNAME
                           + u32(0x78A3F175)                       // SERIAL 2024010101
                           + u32(3600) + u32(300) + u32(864000)    // REFRESH, RETRY, EXPIRE
                           + u32(600);                             // MINIMUM
    ASSERT_EQ(wire, expected);

    DnsMessage back;
    // Parsing back restores the TTL, the serial, RNAME as the text and the owner name.
    ASSERT_TRUE(parseMessage(back, wire));
    const DnsRecord* read = back.authority.first;
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->ttl, 600u);
    EXPECT_EQ(read->data.serial, 2024010101u);
    EXPECT_STREQ(read->text, "hostmaster.example.com");
    EXPECT_STREQ(read->name, "example.com");
}

// The update message of the DNS mode: operation code 10, two answers of the
// private types with their 37- and 49-byte data.
TEST(DnsBuild, PrivateAddressRecordsOfTheUpdateMessage)
{
    const uint8_t ipv4[4] = {198, 51, 100, 7};
    const uint8_t ipv6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    uint32_t ipv4Value;
    std::memcpy(&ipv4Value, ipv4, 4);
    char ipv4Hash[md5TextSize];
    char ipv6Hash[md5TextSize];
    // The IPv4 address goes in as its value in network order. The IPv6 address goes through
    // makeAddressHash, which digests the sum of its first four bytes.
    makeAuthHash(ipv4Hash, "segredo", ipv4Value);
    makeAddressHash(ipv6Hash, "segredo", ipv6);

    DnsMessage message;
    message.id = 0x4242;
    // 10 << 11 = 0x5000, ORed with the default RD bit 0x0100, gives 0x5100.
    message.setOpcode(10);
    DnsRecord* v4 = newRecord(DNS_TYPE_ADDRESS_AUTH, "casa.tarvo.net", 0, ipv4Hash);
    std::memcpy(v4->data.address, ipv4, 4);
    DnsRecord* v6 = newRecord(DNS_TYPE_ADDRESS6_AUTH, "casa.tarvo.net", 0, ipv6Hash);
    std::memcpy(v6->data.address6, ipv6, 16);
    message.addAnswer(v4);
    message.addAnswer(v6);

    const Bytes wire = buildMessage(message);
    // RDLENGTH 37 = 4 address bytes + a 1-byte length + 32 digest characters, and 49 = 16 + 33.
    // The owner name takes 16 bytes, so 12 + 16 + 10 + 37 + 2 + 10 + 49 = 136.
    const Bytes expected = header(0x4242, 0x5100, 0, 2, 0, 0)         // opcode 10 and RD
                           + name("casa.tarvo.net")                   // 12
                           + u16(201) + u16(1) + u32(0) + u16(37)     // type 201, IN, TTL, RDLENGTH
                           + Bytes{198, 51, 100, 7}                   // the IPv4 address
                           + label(ipv4Hash)                          // 32 and the digest text
                           + pointer(12)
                           + u16(203) + u16(1) + u32(0) + u16(49)     // type 203
                           + Bytes(ipv6, ipv6 + 16) + label(ipv6Hash);
    ASSERT_EQ(wire, expected);
    EXPECT_EQ(wire.size(), 136u);

    DnsMessage back;
    ASSERT_TRUE(parseMessage(back, wire));
    EXPECT_EQ(back.flags, 0x5100);
    const DnsRecord* a = back.answers.first;
    ASSERT_TRUE(a && a->next);
    EXPECT_EQ(a->type, DNS_TYPE_ADDRESS_AUTH);
    // data.ipv4 reads the same four bytes that were copied into data.address.
    EXPECT_EQ(a->data.ipv4, ipv4Value);
    EXPECT_STREQ(a->text, ipv4Hash);
    EXPECT_EQ(a->next->type, DNS_TYPE_ADDRESS6_AUTH);
    EXPECT_EQ(std::memcmp(a->next->data.address6, ipv6, 16), 0);
    EXPECT_STREQ(a->next->text, ipv6Hash);
    EXPECT_STREQ(a->next->name, "casa.tarvo.net");
}

TEST(DnsBuild, OpcodeIsOredInAndRcodeIsTheLowBits)
{
    DnsMessage message;
    // A new message holds only the RD bit.
    EXPECT_EQ(message.flags, 0x0100);
    message.setOpcode(10);
    EXPECT_EQ(message.flags, 0x5100);
    message.setOpcode(4); // not cleared first: 1010 | 0100
    // The opcode field gets 1010 | 0100 = 1110, that is 14; 14 << 11 = 0x7000, plus 0x0100.
    EXPECT_EQ(message.flags, 0x7100);
    message.flags = 0x8183;
    // The rcode is the low four bits: 0x8183 gives 3.
    EXPECT_EQ(message.rcode(), 3);
    message.clear();
    EXPECT_EQ(message.flags, 0x0100);
    EXPECT_EQ(message.rcode(), 0);
}

// 269 + 12 = 281 bytes; the second answer would end at 513, the third at 512.
TEST(DnsBuild, RecordThatWouldPassFiveHundredTwelveBytesIsLeftOut)
{
    DnsMessage message;
    message.id = 1;
    message.addAnswer(newTxt("a", 255));        // 3 + 10 + 256 = 269
    message.addAnswer(newTxt("x.y", 216, 'u')); // 5 + 10 + 217 = 232
    // Each record is weighed against 512 on its own, and the left-out record's names are not kept
    // for compression, so this one writes "x.y" in full.
    message.addAnswer(newTxt("x.y", 215, 'v')); // 231, written in full again
    const Bytes wire = buildMessage(message);
    const Bytes expected = header(1, 0x0100, 0, 2, 0, 0)
                           + name("a") + u16(16) + u16(1) + u32(0) + u16(256) + label(std::string(255, 't'))
                           + name("x.y") + u16(16) + u16(1) + u32(0) + u16(216) + label(std::string(215, 'v'));
    EXPECT_EQ(wire, expected);
    EXPECT_EQ(wire.size(), 512u);
}

TEST(DnsBuild, EachSectionCountsTheRecordsThatStayed)
{
    DnsMessage message;
    message.id = 1;
    message.addAnswer(newTxt("a", 255));
    message.addAuthority(newTxt("b", 255)); // does not fit
    message.addAuthority(newTxt("c", 200));
    message.addAdditional(newTxt("d", 255)); // does not fit
    message.addAdditional(newAddressRecord("e", {9, 9, 9, 9}));
    const Bytes wire = buildMessage(message);
    ASSERT_FALSE(wire.empty());
    // Bytes 4 to 11 hold QDCOUNT, ANCOUNT, NSCOUNT and ARCOUNT. The records that stay add up to 12
    // + 269 + 214 + 17 = 512.
    EXPECT_EQ(Bytes(wire.begin() + 4, wire.begin() + 12), u16(0) + u16(1) + u16(1) + u16(1));
    DnsMessage back;
    ASSERT_TRUE(parseMessage(back, wire));
    EXPECT_STREQ(back.authority.first->name, "c");
    EXPECT_STREQ(back.additional.first->name, "e");
}

TEST(DnsBuild, QuestionsAreNotLimitedButNeverPassTheBuffer)
{
    // Eleven questions fill 530 bytes exactly: 12 + 48 + 10 * 47 (the later
    // ones end in a pointer to "b"). The answer no longer fits.
    DnsMessage message;
    for (int k = 0; k < 11; ++k)
        message.addQuestion(1, (std::string(40, char('a' + k)) + ".b").c_str());
    message.addAnswer(newAddressRecord("z", {1, 2, 3, 4}));
    int length = 0;
    const Bytes wire = buildMessage(message, 530, &length);
    EXPECT_EQ(length, 530);
    // All eleven questions are written, while the answer that no longer fits is dropped and not
    // counted.
    EXPECT_EQ(Bytes(wire.begin() + 4, wire.begin() + 8), u16(11) + u16(0));

    // One more does not fit in 530 bytes: a failure, not an overrun.
    message.addQuestion(1, "l.b");
    // "l.b" would add 2 + 2 + 4 = 8 bytes, reaching 538.
    buildMessage(message, 530, &length);
    EXPECT_EQ(length, -1);
    // Eleven bytes cannot hold even the 12-byte header.
    buildMessage(message, 11, &length);
    EXPECT_EQ(length, -1);
}

TEST(DnsBuild, SmallerBufferHoldsFewerRecords)
{
    DnsMessage message;
    message.addAnswer(newAddressRecord("a", {1, 2, 3, 4})); // 12 + 17
    message.addAnswer(newAddressRecord("b", {1, 2, 3, 4}));
    int length = 0;
    // The first answer ends at 29; the second would end at 46, past the 40-byte buffer, so it is
    // left out.
    const Bytes wire = buildMessage(message, 40, &length);
    EXPECT_EQ(length, 29);
    // The low byte of ANCOUNT.
    EXPECT_EQ(wire[7], 1); // ANCOUNT
}

TEST(DnsBuild, RecordsThatCannotBeWrittenFailTheBuild)
{
    const struct {
        const char* what;
        DnsRecord* record;
    } cases[] = {
        {"HINFO", newRecord(13, "a")},
        {"OPT", newRecord(41, "")},
        {"type 99", newRecord(99, "a")},
        {"64-byte label", newAddressRecord((std::string(64, 'x') + ".com").c_str(), {1, 2, 3, 4})},
        {"64-byte label in a target", newRecord(2, "a", 1, (std::string(64, 'x') + ".com").c_str())},
        {"256-character name", newAddressRecord((std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                                 std::string(63, 'c') + "." + std::string(62, 'd') + ".e")
                                                    .c_str(),
                                                {1, 2, 3, 4})},
        {"256-byte TXT", newTxt("a", 256)},
        {"256-byte string of 201", newRecord(DNS_TYPE_ADDRESS_AUTH, "a", 0, std::string(256, 's').c_str())},
        {"256-byte string of 203", newRecord(DNS_TYPE_ADDRESS6_AUTH, "a", 0, std::string(256, 's').c_str())},
    };
    // Each bad record follows a good answer, so the result shows that the whole build fails with
    // -1, unlike an oversized record, which is only left out.
    for (const auto& c : cases) {
        DnsMessage message;
        message.addAnswer(newAddressRecord("ok", {1, 2, 3, 4}));
        message.addAdditional(c.record);
        int length = 0;
        buildMessage(message, 530, &length);
        EXPECT_EQ(length, -1) << c.what;
    }

    DnsMessage question;
    question.addQuestion(1, (std::string(64, 'q') + ".com").c_str());
    int length = 0;
    buildMessage(question, 530, &length);
    EXPECT_EQ(length, -1) << "64-byte label in a question";
}

TEST(DnsBuild, LongestValidNamesAndStringsAreWritten)
{
    const std::string longest =
        std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd');
    // Four labels of 63 characters and three dots make 255 characters. The trailing dot added
    // below does not count toward the limit.
    ASSERT_EQ(longest.size(), 255u);
    DnsMessage named;
    named.addAnswer(newAddressRecord((longest + ".").c_str(), {1, 2, 3, 4}));
    const Bytes wire = buildMessage(named);
    // On the wire the name takes 4 * 64 + 1 = 257 bytes, followed by 10 fixed bytes and 4 address
    // bytes.
    ASSERT_EQ(wire.size(), 12u + 257 + 14);
    DnsMessage back;
    ASSERT_TRUE(parseMessage(back, wire));
    EXPECT_EQ(back.answers.first->name, longest);

    for (uint32_t type : {16u, DNS_TYPE_ADDRESS_AUTH, DNS_TYPE_ADDRESS6_AUTH}) {
        DnsMessage texts;
        // A 255-character text is the longest that can be written. It ends the RDATA, so the last
        // wire byte is a 'u'.
        texts.addAnswer(newRecord(type, "t", 0, std::string(255, 'u').c_str()));
        const Bytes textWire = buildMessage(texts);
        ASSERT_FALSE(textWire.empty()) << type;
        EXPECT_EQ(textWire.back(), 'u');
        // The same message is reused after clear for each type.
        back.clear();
        ASSERT_TRUE(parseMessage(back, textWire)) << type;
        EXPECT_EQ(std::string(back.answers.first->text), std::string(255, 'u'));
    }
}

TEST(DnsBuild, TableOfTwentyFiveSuffixes)
{
    // a.z enters "a.z" at 12 and "z" at 14; b.z to x.z one entry each, which
    // fills the table; y.z is not entered. Records: a.z 19 bytes, then 18 each.
    DnsMessage message;
    for (char c = 'a'; c <= 'y'; ++c)
        message.addAnswer(newAddressRecord((std::string(1, c) + ".z").c_str(), {1, 1, 1, 1}));
    message.addAnswer(newAddressRecord("x.z", {2, 2, 2, 2})); // entered: a pointer to it
    message.addAnswer(newAddressRecord("y.z", {3, 3, 3, 3})); // not entered: label and "z"
    const Bytes wire = buildMessage(message);
    // b.z starts at 31, after the 19-byte a.z record; each later record takes 18 bytes, so x.z,
    // the 22nd after b.z, starts at 31 + 22 * 18.
    const int xOffset = 31 + 22 * 18;
    const Bytes fixed = u16(1) + u16(1) + u32(300) + u16(4);
    const Bytes tail = pointer(xOffset) + fixed + Bytes{2, 2, 2, 2} + label("y") + pointer(14) + fixed + Bytes{3, 3, 3, 3};
    ASSERT_EQ(wire.size(), size_t(xOffset + 2 * 18) + tail.size());
    EXPECT_EQ(Bytes(wire.end() - tail.size(), wire.end()), tail);
    EXPECT_EQ(Bytes(wire.begin() + xOffset, wire.begin() + xOffset + 4), label("x") + pointer(14));
}

TEST(DnsBuild, NullNamesAndTextsAreWrittenEmpty)
{
    DnsMessage message;
    message.id = 3;
    // A record built bare, with no name and no text; its TTL and class come out as 0 and 1.
    DnsRecord* ns = new DnsRecord;
    ns->type = 2;
    message.addAnswer(ns);
    DnsRecord* txt = new DnsRecord;
    txt->type = 16;
    message.addAnswer(txt);
    const Bytes expected = header(3, 0x0100, 0, 2, 0, 0)
                           + Bytes{0} + u16(2) + u16(1) + u32(0) + u16(1) + Bytes{0}
                           + Bytes{0} + u16(16) + u16(1) + u32(0) + u16(1) + Bytes{0};
    // A null owner name and a null NS target are each written as a single root byte 0. A null TXT
    // text is written as a zero length byte, so each RDLENGTH is 1.
    EXPECT_EQ(buildMessage(message), expected);
}
