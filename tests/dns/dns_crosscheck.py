#!/usr/bin/python3
"""Cross-checks the DNS message codec against dnspython, an independent
decoder and encoder: messages that dnspython writes must read the same through
the codec, and messages that the codec writes must read as described through
dnspython. Usage: dns_crosscheck.py PATH_TO_dnscodec_tool"""

import ipaddress
import struct
import subprocess
import sys

import dns.message
import dns.name
import dns.rdataclass
import dns.rdatatype
import dns.rrset

TOOL = sys.argv[1]
PRIVATE = {201: 4, 203: 16}  # private types and their address lengths
failures = []
checks = 0


def run(args, data):
    return subprocess.run([TOOL] + args, input=data, capture_output=True, check=False)


def name_text(name):
    text = name.to_text(omit_final_dot=True)
    return "." if name == dns.name.root else text


def address_text(packed):
    if len(packed) == 4:
        return ".".join(str(b) for b in packed)
    return packed.hex()


def private_text(rdtype, data):
    size = PRIVATE[rdtype]
    address, length = data[:size], data[size]
    string = data[size + 1:size + 1 + length]
    assert len(string) == length, "string shorter than its length byte"
    return f"{address_text(address)} {string.hex()}"


def record_lines(section, rrset):
    """The codec's lines for one rrset as dnspython read it."""
    lines = []
    for rd in rrset:
        t = rrset.rdtype
        ttl = rrset.ttl
        if t == dns.rdatatype.A:
            data = rd.address
        elif t == dns.rdatatype.AAAA:
            data = ipaddress.IPv6Address(rd.address).packed.hex()
        elif t in (dns.rdatatype.NS, dns.rdatatype.CNAME, dns.rdatatype.PTR):
            data = name_text(rd.target)
        elif t == dns.rdatatype.MX:
            data = f"{rd.preference} {name_text(rd.exchange)}"
        elif t == dns.rdatatype.TXT:
            data = rd.strings[0].hex()
        elif t == dns.rdatatype.SOA:
            data = f"{name_text(rd.rname)} {rd.serial}"
            ttl = rd.minimum
        elif t == dns.rdatatype.HINFO:
            data = "-"
        elif t in PRIVATE:
            data = private_text(t, rd.data)
        else:
            continue
        lines.append(f"{section} {name_text(rrset.name)} {t} {ttl} {data}")
    return lines


def message_lines(wire):
    """Reads a wire message with dnspython into the codec's lines. dnspython
    knows no operation code 10, so the header is read here and the operation
    code cleared before it parses the rest."""
    ident, flags = struct.unpack("!HH", wire[:4])
    message = dns.message.from_wire(wire[:2] + struct.pack("!H", flags & ~0x7800) + wire[4:])
    lines = [f"header {ident:04x} {flags:04x}"]
    lines += [f"question {name_text(q.name)} {q.rdtype}" for q in message.question]
    for section, rrsets in (("answer", message.answer), ("authority", message.authority),
                            ("additional", message.additional)):
        for rrset in rrsets:
            if rrset.rdclass == dns.rdataclass.IN:
                lines += record_lines(section, rrset)
    return lines


def check(what, condition, detail=""):
    global checks
    checks += 1
    if not condition:
        failures.append(f"{what}: {detail}")


def same_lines(what, actual, expected):
    # dnspython joins records of one name and type into one rrset, so the
    # order inside a section is compared by the codec's own tests instead.
    check(what, sorted(actual) == sorted(expected),
          "\n  codec:     " + "\n             ".join(actual) + "\n  dnspython: " + "\n             ".join(expected))


def rrset(name, ttl, rdtype, *texts, rdclass="IN"):
    return dns.rrset.from_text(name, ttl, rdclass, rdtype, *texts)


def dnspython_messages():
    """Messages written by dnspython, with its own (case-insensitive) name
    compression and an EDNS record."""
    query = dns.message.make_query("www.Example.com.", "AAAA", use_edns=0, payload=4096)
    yield "query with EDNS", query, True

    reply = dns.message.make_response(dns.message.make_query("example.com.", "MX"))
    reply.answer += [rrset("example.com.", 3600, "MX", "10 mail.example.com.", "20 MAIL2.example.COM.")]
    reply.authority += [rrset("example.com.", 86400, "NS", "ns1.example.com.", "ns2.other.net.")]
    reply.additional += [rrset("mail.example.com.", 300, "A", "192.0.2.25"),
                         rrset("mail2.example.com.", 300, "AAAA", "2001:db8::25"),
                         rrset("ns1.example.com.", 300, "A", "192.0.2.53")]
    yield "MX reply with NS and glue", reply, True

    reply = dns.message.make_response(dns.message.make_query("www.example.com.", "A"))
    reply.answer += [rrset("www.example.com.", 60, "CNAME", "web.example.com."),
                     rrset("web.example.com.", 60, "A", "198.51.100.1", "198.51.100.2")]
    reply.additional += [rrset("chaos.example.com.", 0, "TXT", '"ignored"', rdclass="CH")]
    yield "CNAME chain and a class CH record", reply, True

    reply = dns.message.make_response(dns.message.make_query("nope.example.com.", "A"))
    reply.set_rcode(3)
    reply.authority += [rrset("example.com.", 3600, "SOA",
                              "ns1.example.com. hostmaster.example.com. 2024010101 7200 900 1209600 300")]
    yield "name error with SOA", reply, True

    reply = dns.message.make_response(dns.message.make_query("1.2.0.192.in-addr.arpa.", "PTR"))
    reply.answer += [rrset("1.2.0.192.in-addr.arpa.", 300, "PTR", "host.example.com.")]
    reply.additional += [rrset("example.com.", 300, "TXT", '"v=spf1 -all" "second"'),
                         rrset("host.example.com.", 300, "HINFO", '"CPU" "OS"')]
    yield "PTR, TXT and HINFO", reply, True

    reply = dns.message.make_response(dns.message.make_query("_sip._udp.example.com.", "SRV"))
    reply.answer += [rrset("_sip._udp.example.com.", 300, "SRV", "0 5 5060 sip.example.com.")]
    reply.additional += [rrset("sip.example.com.", 300, "A", "192.0.2.60")]
    yield "SRV, unknown to the codec", reply, False


def check_dnspython_to_codec():
    for what, message, supported in dnspython_messages():
        wire = message.to_wire()
        expected = message_lines(wire)
        strict = run(["dump"], wire)
        tolerant = run(["dump", "tolerant"], wire)
        if supported:
            check(what, strict.returncode == 0, strict.stdout.decode())
            same_lines(what, strict.stdout.decode().splitlines(), expected)
        else:
            check(what + " (strict)", strict.returncode == 1, "parsed without the unknown type")
            check(what + " (tolerant)", tolerant.returncode == 0, tolerant.stdout.decode())
            same_lines(what + " (tolerant)", tolerant.stdout.decode().splitlines(), expected)


CODEC_MESSAGES = {
    "every type": [
        "header 1234 8180",
        "question example.com 255",
        "answer example.com 1 300 192.0.2.1",
        "answer example.com 28 300 20010db8000000000000000000000001",
        "answer www.example.com 5 60 example.com",
        "answer example.com 15 3600 10 mail.example.com",
        "answer example.com 16 300 763d73706631202d616c6c",
        "authority example.com 2 86400 ns1.example.com",
        "authority example.com 6 600 hostmaster.example.com 2024010101",
        "additional 1.2.0.192.in-addr.arpa 12 300 www.example.com",
        "additional Mail.Example.com 1 300 192.0.2.25",
    ],
    "update message of the DNS mode": [
        "header 4242 5100",
        "answer casa.tarvo.net 201 0 198.51.100.7 " + b"901CC123E9E47793D69302445242149C".hex(),
        "answer casa.tarvo.net 203 0 20010db8000000000000000000000001 " + b"FF1D7BBDA9B541397792332EADC61D70".hex(),
    ],
    "address question of the DNS mode": [
        "header 0007 5100",
        "question casa.tarvo.net 1",
    ],
    "root and trailing-dot names": [
        "header 0001 0100",
        "question . 2",
        "answer . 2 60 a.root-servers.net",
        "answer a.root-servers.net 1 60 198.41.0.4",
    ],
}


def check_codec_to_dnspython():
    for what, lines in CODEC_MESSAGES.items():
        built = run(["build"], ("\n".join(lines) + "\n").encode())
        check(what + " (build)", built.returncode == 0, built.stderr.decode())
        if built.returncode == 0:
            same_lines(what, message_lines(built.stdout), lines)

    # Forty answers of 27 bytes each: those that would pass 512 bytes are left
    # out, the rest are the first ones in order.
    lines = ["header 0002 8180"] + [f"answer host{k:02d}.example.com 1 60 10.0.0.{k}" for k in range(40)]
    built = run(["build"], ("\n".join(lines) + "\n").encode())
    wire = built.stdout
    read = message_lines(wire)
    check("512-byte limit", len(wire) <= 512 and struct.unpack("!H", wire[6:8])[0] == len(read) - 1,
          f"{len(wire)} bytes, {len(read) - 1} answers")
    check("512-byte limit keeps the first records", read[1:] == lines[1:len(read)], "\n".join(read))


check_dnspython_to_codec()
check_codec_to_dnspython()
for failure in failures:
    print("FAILED", failure)
print(f"{checks - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
