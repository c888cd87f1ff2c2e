#pragma once
// Small chunks for writing DNS wire bytes in tests, field by field.

#include "dns/DnsMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes u16(uint32_t v)
{
    return {uint8_t(v >> 8), uint8_t(v)};
}

inline Bytes u32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

inline Bytes raw(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// One label: its length byte and its characters.
inline Bytes label(const std::string& s)
{
    return Bytes{uint8_t(s.size())} + raw(s);
}

// A name written in full: its labels and the zero byte.
inline Bytes name(const std::string& dotted)
{
    Bytes out;
    size_t start = 0;
    while (start < dotted.size()) {
        size_t dot = dotted.find('.', start);
        if (dot == std::string::npos)
            dot = dotted.size();
        out = out + label(dotted.substr(start, dot - start));
        start = dot + 1;
    }
    return out + Bytes{0};
}

inline Bytes pointer(int offset)
{
    return {uint8_t(0xC0 | offset >> 8), uint8_t(offset)};
}

// A header with the four counts.
inline Bytes header(uint16_t id, uint16_t flags, int qd, int an, int ns, int ar)
{
    return u16(id) + u16(flags) + u16(qd) + u16(an) + u16(ns) + u16(ar);
}

// Builds into a 530-byte buffer (or the given size) followed by guard bytes
// that must stay untouched; an empty result stands for -1.
inline Bytes buildMessage(DnsMessage& message, int size = 530, int* result = nullptr)
{
    const uint8_t guard = 0xA5;
    Bytes buffer(size + 64, guard);
    const int length = message.build(buffer.data(), size);
    if (result)
        *result = length;
    for (size_t k = size; k < buffer.size(); ++k)
        if (buffer[k] != guard) {
            ADD_FAILURE() << "build wrote beyond its buffer of " << size << " bytes";
            break;
        }
    if (length < 0)
        return {};
    return Bytes(buffer.begin(), buffer.begin() + length);
}

inline bool parseMessage(DnsMessage& message, const Bytes& wire, bool tolerant = false)
{
    return message.parse(wire.data(), int(wire.size()), tolerant);
}

inline DnsRecord* newRecord(uint32_t type, const char* owner, uint32_t ttl = 300, const char* text = nullptr)
{
    DnsRecord* record = new DnsRecord;
    record->type = type;
    record->ttl = ttl;
    record->setName(owner);
    if (text)
        record->setText(text);
    return record;
}

inline DnsRecord* newAddressRecord(const char* owner, std::initializer_list<uint8_t> address, uint32_t ttl = 300)
{
    DnsRecord* record = newRecord(address.size() == 16 ? 28 : 1, owner, ttl);
    std::memcpy(record->data.address6, address.begin(), address.size());
    return record;
}
