#!/usr/bin/python3
"""Self-test of the test provider and of the world netns-run builds around it.

Run inside netns-run --provider "--account myhost.example.test:secret
--a www.example.test=192.0.2.80": requests go to 127.0.0.1 ports 80 and 53
and are checked against the replies and the provider's log. Messages of the
private protocol are built here by hand, digests from their plain definition.
"""

import base64
import hashlib
import json
import os
import re
import socket
import struct
import subprocess
import tempfile
import time
import unittest

import dns.flags
import dns.message
import dns.rcode
import dns.rdatatype

LOG = os.environ["NIMB_PROVIDER_LOG"]
CONTROL = os.environ["NIMB_PROVIDER_CONTROL"]
HOST, PASSWORD = "myhost.example.test", "secret"


def set_controls(controls):
    with open(CONTROL + ".new", "w", encoding="utf-8") as f:
        json.dump(controls, f)
    os.replace(CONTROL + ".new", CONTROL)


def log_records():
    with open(LOG, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


class ProviderCase(unittest.TestCase):
    def setUp(self):
        set_controls({})
        self.seen = len(log_records())

    def new_records(self):
        return log_records()[self.seen:]

    def only_record(self):
        records = self.new_records()
        self.assertEqual(len(records), 1, records)
        return records[0]


# --- HTTP ---------------------------------------------------------------------

def update_head(user=HOST, password=PASSWORD, host="members.example.test",
                query="hostname=myhost.example.test&myip=192.0.2.77&myipv6=2001:db8::5"):
    """A request head as the agent writes it, in its code page."""
    head = ("GET /nic/update?%s HTTP/1.0\r\nHost: %s\r\nConnection: close\r\n"
            "User-Agent: Tarvo-HTTPLib/1.0\r\nCache-control: no-cache, max-age=0\r\n"
            % (query, host))
    if user is not None:
        credentials = base64.b64encode(("%s:%s" % (user, password)).encode("cp1252")).decode()
        head += "Authorization: Basic %s\r\n" % credentials
    return (head + "\r\n").encode()


def http_exchange(head, limit=1 << 30, timeout=5, server=("127.0.0.1", 80)):
    """Sends a head; returns what arrives until the server closes, `limit`
    bytes have come, or nothing comes for `timeout` seconds."""
    received = b""
    with socket.create_connection(server, timeout=timeout) as conn:
        conn.sendall(head)
        try:
            while len(received) < limit:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                received += chunk
        except socket.timeout:
            pass
    return received


def whole_reply(conn):
    """What arrives on a connection until the server closes it."""
    conn.settimeout(5)
    chunks = []
    while chunk := conn.recv(65536):
        chunks.append(chunk)
    return b"".join(chunks)


def status_and_body(reply):
    head, _, body = reply.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), body.decode("latin-1")


class HttpTest(ProviderCase):
    def test_check_page_reports_the_address(self):
        head = (b"GET / HTTP/1.0\r\nHost: checkip.example.test\r\nConnection: close\r\n"
                b"User-Agent: Tarvo-HTTPLib/1.0\r\n\r\n")
        for controls, address in (({}, "127.0.0.1"), ({"external_ip": "203.0.113.7"}, "203.0.113.7")):
            with self.subTest(controls=controls):
                set_controls(controls)
                self.seen = len(log_records())
                status, body = status_and_body(http_exchange(head))
                self.assertEqual(status, 200)
                # The agent's reading: the first token after the marker.
                token = re.split(r"[ \t<]+", body.split("IP Address:", 1)[1].lstrip(" \t<"))[0]
                self.assertEqual(token, address)
                record = self.only_record()
                self.assertEqual((record["route"], record["head"]), ("checkip", head.decode()))

    def test_update_checks_the_credentials(self):
        cases = [
            (HOST, PASSWORD, 200, "good"),
            (HOST.upper(), PASSWORD, 200, "good"),
            (HOST, "Secret", 200, "badauth"),
            ("other.example.test", PASSWORD, 200, "badauth"),
            (HOST, "", 200, "badauth"),
            (None, None, 401, "badauth"),
        ]
        for user, password, status, body in cases:
            with self.subTest(user=user, password=password):
                self.seen = len(log_records())
                head = update_head(user, password)
                self.assertEqual(status_and_body(http_exchange(head)), (status, body))
                record = self.only_record()
                self.assertEqual(record["head"], head.decode())
                self.assertEqual((record["route"], record["user"], record["password"]),
                                 ("update", user, password))
                self.assertEqual(record["query"], {"hostname": HOST, "myip": "192.0.2.77",
                                                   "myipv6": "2001:db8::5"})
                self.assertEqual(record["headers"]["user-agent"], "Tarvo-HTTPLib/1.0")

    def test_good_update_is_served_by_dns(self):
        http_exchange(update_head(query="hostname=%s&myip=192.0.2.78&myipv6=2001:db8::78" % HOST))
        self.assertEqual(query_addresses(HOST, "A"), ["192.0.2.78"])
        self.assertEqual(query_addresses(HOST, "AAAA"), ["2001:db8::78"])

    def test_other_hosts_and_paths_are_not_found(self):
        for head in (update_head(host="www.example.test"),
                     b"GET /nic/other HTTP/1.0\r\nHost: members.example.test\r\n\r\n"):
            with self.subTest(head=head):
                self.assertEqual(status_and_body(http_exchange(head))[0], 404)

    def test_misbehaviours(self):
        cases = [
            ({"http_update_reply": "close"}, lambda r: r == b""),
            ({"http_update_reply": "garbage"}, lambda r: r and not r.startswith(b"HTTP/")),
            ({"http_update_reply": "long_header", "long_header_bytes": 5000},
             lambda r: b"\r\nX-Long: " + b"L" * 5000 + b"\r\n" in r and r.endswith(b"\r\n\r\ngood")),
            ({"http_update_status": 500, "http_update_body": "911"},
             lambda r: status_and_body(r) == (500, "911")),
            ({"http_update_body": "nochg 192.0.2.77"},
             lambda r: status_and_body(r) == (200, "nochg 192.0.2.77")),
        ]
        for controls, check in cases:
            with self.subTest(controls=controls):
                set_controls(controls)
                self.assertTrue(check(http_exchange(update_head())))

    def test_endless_header_never_ends(self):
        set_controls({"http_update_reply": "endless_header"})
        reply = http_exchange(update_head(), limit=4 << 20)
        self.assertGreaterEqual(len(reply), 4 << 20)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\nX-Filler: "))
        self.assertNotIn(b"\r\n\r\n", reply)

    def test_drip_sends_the_normal_reply_a_byte_at_a_time(self):
        set_controls({"http_update_reply": "drip", "drip_seconds": 0.02})
        chunks = []
        with socket.create_connection(("127.0.0.1", 80), timeout=5) as conn:
            conn.sendall(update_head())
            while chunk := conn.recv(65536):
                chunks.append(chunk)
        reply = b"".join(chunks)
        self.assertEqual(status_and_body(reply), (200, "good"))
        self.assertGreater(len(chunks), len(reply) // 2)

    def test_silent_server_keeps_the_connection_open(self):
        set_controls({"http_update_reply": "silent"})
        with socket.create_connection(("127.0.0.1", 80), timeout=1) as conn:
            conn.sendall(update_head())
            self.assertRaises(socket.timeout, conn.recv, 1)
        self.assertEqual(self.only_record()["reply"], "silent")

    def test_held_replies_go_when_their_host_is_released(self):
        controls = {"http_update_reply": "held"}
        set_controls(controls)
        conns = {}
        for host in ("one.example.test", "two.example.test"):
            conns[host] = socket.create_connection(("127.0.0.1", 80), timeout=1)
            conns[host].sendall(update_head(query="hostname=%s&myip=192.0.2.77&myipv6=" % host))
        try:
            while len(self.new_records()) < 2:
                time.sleep(0.05)
            controls["released_hosts"] = ["two.example.test"]
            set_controls(controls)
            self.assertEqual(status_and_body(whole_reply(conns["two.example.test"])), (200, "good"))
            self.assertRaises(socket.timeout, conns["one.example.test"].recv, 1)
            controls["released_hosts"].append("one.example.test")
            set_controls(controls)
            self.assertEqual(status_and_body(whole_reply(conns["one.example.test"])), (200, "good"))
        finally:
            for conn in conns.values():
                conn.close()


# --- DNS ----------------------------------------------------------------------

def query_addresses(name, rdtype):
    reply = dns_query(name, rdtype)
    return [rd.address for rrset in reply.answer for rd in rrset]


def dns_query(name, rdtype, server=("127.0.0.1", 53)):
    request = dns.message.make_query(name, rdtype)
    return dns.message.from_wire(dns_exchange(request.to_wire(), server=server)[0])


def dns_exchange(message, count=1, timeout=2, server=("127.0.0.1", 53)):
    """Sends one datagram to the provider; returns the first `count` datagrams
    that come back (fewer when none comes for `timeout` seconds)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(timeout)
        sock.sendto(message, server)
        replies = []
        try:
            while len(replies) < count:
                replies.append(sock.recv(65535))
        except socket.timeout:
            pass
        return replies


def digest_text(value_bytes, password):
    return hashlib.md5(value_bytes + password.encode("cp1252")).hexdigest().upper()


def v4_digest(address, password=PASSWORD):
    return digest_text(socket.inet_aton(address), password)


def v6_digest(address, password=PASSWORD):
    total = sum(socket.inet_pton(socket.AF_INET6, address)[:4])
    return digest_text(bytes([total & 255, total >> 8, 0, 0]), password)


def encode_name(name):
    return b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0"


def update_message(ident, host, ipv4, ipv6, digest4, digest6):
    """The agent's update: flags 0x5100, no question, the 201 and 203 records;
    the second owner name is a pointer to the first."""
    rdata4 = socket.inet_aton(ipv4) + bytes([len(digest4)]) + digest4.encode()
    rdata6 = socket.inet_pton(socket.AF_INET6, ipv6) + bytes([len(digest6)]) + digest6.encode()
    return (struct.pack("!6H", ident, 0x5100, 0, 2, 0, 0)
            + encode_name(host) + struct.pack("!2HIH", 201, 1, 0, len(rdata4)) + rdata4
            + b"\xc0\x0c" + struct.pack("!2HIH", 203, 1, 0, len(rdata6)) + rdata6)


def address_question(ident, host):
    return struct.pack("!6H", ident, 0x5100, 1, 0, 0, 0) + encode_name(host) + b"\0\x01\0\x01"


def header(reply):
    ident, flags, qd, an, ns, ar = struct.unpack("!6H", reply[:12])
    return {"id": ident, "qr": flags >> 15, "opcode": flags >> 11 & 15, "rcode": flags & 15,
            "counts": (qd, an, ns, ar)}


class DnsTest(ProviderCase):
    def test_ns_question_names_the_server_with_glue(self):
        reply = dns_query("example.test", "NS")
        self.assertEqual(reply.rcode(), dns.rcode.NOERROR)
        self.assertTrue(reply.flags & dns.flags.AA)
        self.assertEqual([(str(r.name), str(rd.target)) for r in reply.answer for rd in r],
                         [("example.test.", "ns1.example.test.")])
        self.assertEqual([(str(r.name), rd.address) for r in reply.additional for rd in r],
                         [("ns1.example.test.", "127.0.0.1")])
        record = self.only_record()
        self.assertEqual((record["kind"], record["questions"]),
                         ("query", [{"name": "example.test", "type": 2, "class": 1}]))

    def test_ordinary_questions(self):
        cases = [
            ("www.example.test", "A", dns.rcode.NOERROR, ["192.0.2.80"]),
            ("ns1.example.test", "A", dns.rcode.NOERROR, ["127.0.0.1"]),
            ("www.example.test", "AAAA", dns.rcode.NOERROR, []),
            ("nope.example.test", "A", dns.rcode.NXDOMAIN, []),
            ("www.other.test", "A", dns.rcode.REFUSED, []),
        ]
        for name, rdtype, rcode, addresses in cases:
            with self.subTest(name=name, rdtype=rdtype):
                reply = dns_query(name, rdtype)
                self.assertEqual(reply.rcode(), rcode)
                self.assertEqual([rd.address for r in reply.answer for rd in r], addresses)

    def test_update_verifies_both_digests(self):
        v4, v6 = "192.0.2.77", "2001:db8::5"
        good4, good6 = v4_digest(v4), v6_digest(v6)
        raw6 = digest_text(socket.inet_pton(socket.AF_INET6, v6)[:4], PASSWORD)
        cases = [
            ("good", HOST, good4, good6, 0, True, True),
            ("host in other case", HOST.upper(), good4, good6, 0, True, True),
            ("wrong password", HOST, v4_digest(v4, "x"), v6_digest(v6, "x"), 5, False, False),
            ("bad IPv4 digest", HOST, v4_digest("192.0.2.78"), good6, 5, False, True),
            ("bad IPv6 digest", HOST, good4, v6_digest("2001:db9::5"), 5, True, False),
            ("IPv6 digest of the raw bytes", HOST, good4, raw6, 5, True, False),
            ("lower-case digest", HOST, good4.lower(), good6, 5, False, True),
            ("unknown host", "other.example.test", good4, good6, 3, False, False),
        ]
        for what, host, digest4, digest6, rcode, ok4, ok6 in cases:
            with self.subTest(what):
                self.seen = len(log_records())
                replies = dns_exchange(update_message(0x1234, host, v4, v6, digest4, digest6))
                self.assertEqual(len(replies), 1)
                self.assertEqual(header(replies[0]), {"id": 0x1234, "qr": 1, "opcode": 10,
                                                      "rcode": rcode, "counts": (0, 0, 0, 0)})
                record = self.only_record()
                self.assertEqual((record["kind"], record["opcode"], record["flags"]),
                                 ("update", 10, 0x5100))
                self.assertEqual((record["host"], record["ipv4"], record["ipv6"]),
                                 (host.lower(), v4, v6))
                self.assertEqual((record["ipv4_digest"], record["ipv6_digest"]), (digest4, digest6))
                self.assertEqual((record["ipv4_digest_ok"], record["ipv6_digest_ok"]), (ok4, ok6))
                self.assertEqual(record["rcode"], rcode)

    def test_the_documented_ipv6_digest(self):
        # 2001:db8:: digests the sum 0x20 + 0x01 + 0x0d + 0xb8 = 230.
        digest6 = digest_text(bytes([0xE6, 0, 0, 0]), PASSWORD)
        replies = dns_exchange(update_message(7, HOST, "0.0.0.0", "2001:db8::",
                                              v4_digest("0.0.0.0"), digest6))
        self.assertEqual(header(replies[0])["rcode"], 0)

    def test_good_update_is_served(self):
        v4, v6 = "198.51.100.9", "2001:db8::9"
        dns_exchange(update_message(9, HOST, v4, v6, v4_digest(v4), v6_digest(v6)))
        self.assertEqual(query_addresses(HOST, "A"), [v4])
        self.assertEqual(query_addresses(HOST, "AAAA"), [v6])

    def test_address_question(self):
        for controls, address in (({}, "127.0.0.1"), ({"external_ip": "203.0.113.9"}, "203.0.113.9")):
            with self.subTest(controls=controls):
                set_controls(controls)
                question = address_question(0x4321, HOST)
                reply = dns_exchange(question)[0]
                self.assertEqual(header(reply), {"id": 0x4321, "qr": 1, "opcode": 10, "rcode": 0,
                                                 "counts": (1, 1, 0, 0)})
                # The question, then the answer: a pointer to the question's name.
                self.assertEqual(reply[12:len(question)], question[12:])
                answer = reply[len(question):]
                self.assertEqual(len(answer), 16)
                self.assertEqual(answer[:2], b"\xc0\x0c")
                self.assertEqual(struct.unpack("!2HIH", answer[2:12])[::3], (1, 4))
                self.assertEqual(socket.inet_ntoa(answer[12:]), address)

    def test_reply_controls(self):
        good = update_message(0x0A0B, HOST, "192.0.2.77", "::", v4_digest("192.0.2.77"), v6_digest("::"))
        question = address_question(0x0C0D, HOST)
        normal = dns_exchange(question)[0]
        cases = [
            ({"dns_update_rcode": 6}, good, lambda r: len(r) == 1 and header(r[0])["rcode"] == 6),
            ({"dns_update_rcode": 2}, good, lambda r: len(r) == 1 and header(r[0])["rcode"] == 2),
            ({"dns_update_reply": "silent"}, good, lambda r: r == []),
            ({"dns_update_reply": "wrong_id"}, good,
             lambda r: len(r) == 1 and header(r[0])["id"] != 0x0A0B and header(r[0])["rcode"] == 0),
            ({"dns_update_reply": "garbage"}, good, lambda r: [len(d) for d in r] == [5]),
            ({"dns_address_reply": "truncated"}, question, lambda r: r == [normal[:-3]]),
            ({"dns_address_rcode": 5}, question, lambda r: header(r[0])["rcode"] == 5),
            ({"dns_address_reply": "noise_first"}, question,
             lambda r: len(r) == 3 and len(r[0]) == 5 and header(r[1])["id"] != 0x0C0D
             and r[2] == normal),
            ({"dns_update_reply": "silent"}, question, lambda r: r == [normal]),
        ]
        for controls, message, check in cases:
            with self.subTest(controls=controls):
                set_controls(controls)
                self.assertTrue(check(dns_exchange(message, count=3, timeout=1)))

    def test_update_without_both_records_is_a_format_error(self):
        whole = update_message(8, HOST, "192.0.2.77", "::", v4_digest("192.0.2.77"), v6_digest("::"))
        only_ipv4 = whole[:-(2 + 10 + 49)]
        only_ipv4 = only_ipv4[:6] + struct.pack("!H", 1) + only_ipv4[8:]
        reply = dns_exchange(only_ipv4)[0]
        self.assertEqual(header(reply)["rcode"], 1)
        self.assertEqual(self.only_record()["kind"], "update")

    def test_unknown_behaviour_is_reported_and_replies_normally(self):
        set_controls({"dns_query_reply": "bogus"})
        self.assertEqual(dns_query("example.test", "NS").rcode(), dns.rcode.NOERROR)
        self.assertIn({"event": "control_error", "error": "unknown dns_query_reply 'bogus'"},
                      self.new_records())

    def test_query_controls(self):
        set_controls({"dns_query_rcode": 2})
        self.assertEqual(dns_query("example.test", "NS").rcode(), dns.rcode.SERVFAIL)

    def test_malformed_messages_are_logged_and_not_answered(self):
        loop = struct.pack("!6H", 1, 0x0100, 1, 0, 0, 0) + b"\xc0\x0c\0\x01\0\x01"
        cut = update_message(3, HOST, "192.0.2.1", "::", "A" * 32, "B" * 32)[:-10]
        for message in (b"\x01\x02\x03\x04\x05", loop, cut):
            with self.subTest(message=message):
                self.seen = len(log_records())
                self.assertEqual(dns_exchange(message, timeout=1), [])
                record = self.only_record()
                self.assertEqual(record["raw"], message.hex())
                self.assertIn("error", record)
        self.assertEqual(dns_query("example.test", "NS").rcode(), dns.rcode.NOERROR)

    def test_control_file_that_does_not_parse_keeps_the_last_controls(self):
        set_controls({"dns_query_rcode": 2})
        self.assertEqual(dns_query("example.test", "NS").rcode(), dns.rcode.SERVFAIL)
        with open(CONTROL, "w", encoding="utf-8") as f:
            f.write("{not json")
        self.assertEqual(dns_query("example.test", "NS").rcode(), dns.rcode.SERVFAIL)
        self.assertTrue(any(r["event"] == "control_error" for r in self.new_records()))


def first_line(path):
    with open(path, encoding="utf-8") as f:
        return f.readline()


class OptionsTest(unittest.TestCase):
    """Providers with the other options, on ports of their own."""

    def start_provider(self, *args):
        """Starts one on 127.0.0.2; returns its DNS and HTTP addresses."""
        log = tempfile.mktemp(".jsonl", dir=os.environ["NIMB_NETNS_DIR"])
        process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "provider.py"),
             "--bind", "127.0.0.2", "--http-port", "0", "--dns-port", "0", "--log", log, *args])
        self.addCleanup(process.wait)
        self.addCleanup(process.terminate)
        while not os.path.exists(log) or not first_line(log):
            self.assertIsNone(process.poll())
            time.sleep(0.05)
        ready = json.loads(first_line(log))
        return ("127.0.0.2", ready["dns_port"]), ("127.0.0.2", ready["http_port"])

    def test_name_servers_without_glue(self):
        server, _ = self.start_provider("--zone", "Other.Test", "--ns", "a.ns.test=127.0.0.5",
                                        "--ns", "ns2.other.test", "--no-glue")
        reply = dns_query("other.test", "NS", server)
        self.assertEqual([str(rd.target) for r in reply.answer for rd in r],
                         ["a.ns.test.", "ns2.other.test."])
        self.assertEqual(reply.additional, [])
        reply = dns_query("ns2.other.test", "A", server)
        self.assertEqual((reply.rcode(), reply.answer), (dns.rcode.NOERROR, []))

    def test_ten_name_servers_fit_one_datagram(self):
        servers = ["ns%d.example.test=127.0.0.%d" % (n, n) for n in range(1, 11)]
        server, _ = self.start_provider(*[arg for s in servers for arg in ("--ns", s)])
        wire = dns_exchange(dns.message.make_query("example.test", "NS").to_wire(), server=server)[0]
        self.assertLessEqual(len(wire), 512)
        reply = dns.message.from_wire(wire)
        self.assertEqual(["%s=%s" % (r.name.to_text(True), rd.address)
                          for r in reply.additional for rd in r], servers)
        self.assertEqual(sum(len(r) for r in reply.answer), 10)

    def test_passwords_are_cp1252_bytes(self):
        password = "senha€ç"
        dns_server, http_server = self.start_provider("--account", "%s:%s" % (HOST, password))
        v4, v6 = "192.0.2.7", "2001:db8::7"
        update = update_message(1, HOST, v4, v6, v4_digest(v4, password), v6_digest(v6, password))
        self.assertEqual(header(dns_exchange(update, server=dns_server)[0])["rcode"], 0)
        reply = http_exchange(update_head(password=password), server=http_server)
        self.assertEqual(status_and_body(reply), (200, "good"))

    def test_configured_external_address(self):
        dns_server, http_server = self.start_provider("--zone", "other.test", "--ip", "203.0.113.1")
        head = b"GET / HTTP/1.0\r\nHost: checkip.other.test\r\n\r\n"
        self.assertIn("IP Address: 203.0.113.1<",
                      status_and_body(http_exchange(head, server=http_server))[1])
        reply = dns_exchange(address_question(5, "h.other.test"), server=dns_server)[0]
        self.assertEqual(socket.inet_ntoa(reply[-4:]), "203.0.113.1")


class WorldTest(unittest.TestCase):
    """What netns-run built around the provider."""

    def test_interfaces_and_route(self):
        addresses = json.loads(subprocess.check_output(["ip", "-j", "addr", "show", "eth0"]))
        self.assertIn(("inet", "192.0.2.10", 24),
                      [(a["family"], a["local"], a["prefixlen"]) for a in addresses[0]["addr_info"]])
        route = json.loads(subprocess.check_output(["ip", "-j", "route", "get", "198.51.100.1"]))
        self.assertEqual((route[0]["gateway"], route[0]["dev"], route[0]["prefsrc"]),
                         ("192.0.2.1", "eth0", "192.0.2.10"))

    def test_name_service_files(self):
        with open("/etc/resolv.conf", encoding="utf-8") as f:
            self.assertEqual(f.read(), "nameserver 127.0.0.1\n")
        self.assertEqual(socket.gethostbyname("localhost"), "127.0.0.1")
        # Names the hosts file lacks go to the provider.
        self.assertEqual(socket.gethostbyname("www.example.test"), "192.0.2.80")

    def test_namespace_is_the_named_one(self):
        name = subprocess.check_output(["ip", "netns", "identify", str(os.getpid())], text=True)
        self.assertEqual(name.strip(), os.environ["NIMB_NETNS"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
