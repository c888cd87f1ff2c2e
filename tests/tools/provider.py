#!/usr/bin/python3
"""Test provider: the dynamic-DNS provider's HTTP and DNS servers, for tests
that run inside a network namespace (see netns-run --provider).

Options:
  --zone ZONE          zone served (default example.test)
  --bind ADDR          address of both servers (default 127.0.0.1)
  --http-port N        TCP port of the HTTP server (default 80; 0: any free one)
  --dns-port N         UDP port of the DNS server (default 53; 0: any free one)
  --account HOST:PASS  a host name of the zone and its password, repeatable
  --ip ADDR            external address to report (default: the client's own)
  --ns NAME[=ADDR]     a name server of the zone (ADDR 127.0.0.1 unless given),
                       repeatable; without any: ns1.ZONE
  --no-glue            name-server addresses are given neither as glue nor as
                       A answers: the client must find them elsewhere
  --a NAME=ADDR        an A record, repeatable
  --log FILE           JSON-lines log of every request (required)
  --control FILE       control file, read again for every request
  --max-seconds N      the provider ends by itself after N seconds (default 900)

HTTP: GET / with Host checkip.ZONE answers a page holding "IP Address: <addr>";
GET /nic/update?hostname=..&myip=..&myipv6=.. with Host members.ZONE answers
"good" for a known host name and password (Basic), "badauth" for wrong ones,
and status 401 without credentials; anything else 404. Passwords are compared
and digested as cp1252 bytes, the agent's code page.

DNS: NS questions for the zone (NS records with glue A records), A and AAAA
questions for the names above and for hosts registered by an update; names
outside the zone are refused (5), unknown ones in it do not exist (3). Opcode 10
with one A question is the address question (an A answer); any other opcode-10
message is an update: its records of types 201 and 203 are checked against the
account's password (RCODE 0; 3 for an unknown host; 5 for a wrong digest; 1
when a record is missing). Replies are compressed but not cut to 512 bytes.

Log lines, JSON objects in the order the requests arrived, each written before
its reply is sent:
  {"event": "ready", "http_port", "dns_port", "pid"}    first, once listening
  {"event": "http", "peer", "route": "checkip"|"update"|"other", "head": raw
   head as latin-1 text, "method", "target", "path", "query": {name: value},
   "headers": {lower-case name: value}, "user", "password", "reply", "status",
   "body"}
  {"event": "dns", "peer", "raw": hex, "id", "flags", "opcode", "kind":
   "query"|"update"|"address", "questions", "answers", "authority",
   "additional" (records with "name", "type", "class", "ttl", "rdata" hex and
   what was decoded of it), "reply", "rcode" (of the reply); updates add
   "host", "host_known", "ipv4", "ipv4_digest", "ipv4_digest_ok", "ipv6",
   "ipv6_digest", "ipv6_digest_ok"}
  {"event": "dns", "peer", "raw", "error"}                 for a malformed message
  {"event": "control_error", "error"}

Control file: a JSON object, replaced atomically (write another file, rename),
read again for every request; one that does not parse leaves the last one in
force. Keys, all optional, K being dns_query, dns_update, dns_address,
http_checkip or http_update:
  K_reply     dns: "normal", "silent", "wrong_id" (another id), "garbage"
              (5 bytes), "truncated" (cut short), "noise_first" (garbage, then
              wrong_id, then the reply); http: "normal", "close" (close
              without answering), "silent" (never answer; closed after 60 s),
              "garbage", "long_header" (one header line of long_header_bytes),
              "endless_header" (header lines until the client closes), "drip"
              (the normal reply one byte at a time, drip_seconds apart),
              "held" (the normal reply once the request's hostname parameter
              is in released_hosts; closed without a reply after 60 s)
  K_delay     seconds to wait before replying
  dns_K_rcode RCODE of the reply in place of the computed one
  http_K_status, http_K_body   status and body in place of the computed ones
  external_ip           the address reported, over --ip
  long_header_bytes     default 100000
  drip_seconds          default 5
  released_hosts        host names whose held requests are answered
"""

import argparse
import base64
import hashlib
import ipaddress
import json
import os
import socket
import socketserver
import struct
import threading
import time
import urllib.parse

TYPE_A, TYPE_NS, TYPE_CNAME, TYPE_PTR, TYPE_AAAA = 1, 2, 5, 12, 28
TYPE_ADDRESS_AUTH, TYPE_ADDRESS6_AUTH = 201, 203
OPCODE_PRIVATE = 10
RCODE_FORMERR, RCODE_NXDOMAIN, RCODE_NOTIMP, RCODE_REFUSED = 1, 3, 4, 5
HEAD_LIMIT = 65536
BOUND_SECONDS = 60
ENDLESS_LIMIT = 256 << 20


class Provider:
    """Configuration, run-time controls, registered addresses and the log."""

    def __init__(self, args):
        self.zone = args.zone.lower().rstrip(".")
        self.accounts = {}
        for item in args.account:
            host, _, password = item.partition(":")
            self.accounts[host.lower()] = password
        self.ip = args.ip
        self.glue = not args.no_glue
        self.name_servers = [self.pair(item, "127.0.0.1") for item in args.ns] or \
            [("ns1." + self.zone, "127.0.0.1")]
        self.a_records = dict(self.pair(item, None) for item in args.a)
        self.registered = {}
        self.control_path = args.control
        self.controls = {}
        self.lock = threading.Lock()
        self.log_file = open(args.log, "a", encoding="utf-8")

    @staticmethod
    def pair(item, default):
        name, _, addr = item.partition("=")
        return name.lower().rstrip("."), addr or default

    def log(self, record):
        with self.lock:
            self.log_file.write(json.dumps(record) + "\n")
            self.log_file.flush()

    def control(self):
        """The controls in force; a file that does not parse keeps the last ones."""
        if not self.control_path:
            return {}
        try:
            with open(self.control_path, encoding="utf-8") as f:
                controls = json.load(f)
            if not isinstance(controls, dict):
                raise ValueError("not a JSON object")
        except FileNotFoundError:
            controls = {}
        except (OSError, ValueError) as error:
            self.log({"event": "control_error", "error": str(error)})
            return self.controls
        self.controls = controls
        return controls

    def behaviour(self, controls, key, known):
        """The reply behaviour asked for; "normal" for one not known."""
        behaviour = controls.get(key + "_reply", "normal")
        if behaviour in known:
            return behaviour
        self.log({"event": "control_error", "error": "unknown %s_reply %r" % (key, behaviour)})
        return "normal"

    def await_release(self, host):
        """Until a test lists the host in released_hosts; False after BOUND_SECONDS."""
        deadline = time.monotonic() + BOUND_SECONDS
        while host not in self.control().get("released_hosts", []):
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True

    def external_ip(self, controls, peer):
        return controls.get("external_ip") or self.ip or peer

    def in_zone(self, name):
        return name == self.zone or name.endswith("." + self.zone)

    def a_record(self, name):
        if name in self.a_records:
            return self.a_records[name]
        if self.glue:
            return dict(self.name_servers).get(name)
        return None

    def register(self, host, ipv4, ipv6):
        """Keeps a host's addresses for A and AAAA answers."""
        with self.lock:
            self.registered[host] = (address_text(ipv4, 4, "0.0.0.0"),
                                     address_text(ipv6, 6, "::"))


def address_text(text, version, none):
    """The text of an address of that IP version; none for anything else (a
    text from a request may be anything)."""
    try:
        address = ipaddress.ip_address(text)
    except ValueError:
        return none
    return str(address) if address.version == version else none


def auth_hash(password, value):
    """Upper-case hex MD5 of the 32-bit value (little-endian) and the password
    in the agent's code page."""
    data = struct.pack("<I", value) + password.encode("cp1252")
    return hashlib.md5(data).hexdigest().upper()


def ipv4_hash(password, address_bytes):
    return auth_hash(password, struct.unpack("<I", address_bytes)[0])


def ipv6_hash(password, address_bytes):
    return auth_hash(password, sum(address_bytes[:4]))


# --- DNS messages -------------------------------------------------------------

def read_name(msg, pos):
    """The dotted name at pos and the position behind it; pointers followed,
    each to an earlier position, so that a loop cannot be built."""
    labels, end, limit = [], None, pos
    while True:
        if pos >= len(msg):
            raise ValueError("name runs past the message")
        length = msg[pos]
        if length & 0xC0 == 0xC0:
            if pos + 1 >= len(msg):
                raise ValueError("cut pointer")
            target = (length & 0x3F) << 8 | msg[pos + 1]
            if target >= limit:
                raise ValueError("forward pointer")
            end = pos + 2 if end is None else end
            pos = limit = target
        elif length & 0xC0:
            raise ValueError("bad label type")
        elif length == 0:
            return ".".join(labels), pos + 1 if end is None else end
        else:
            label = msg[pos + 1:pos + 1 + length]
            if len(label) < length:
                raise ValueError("cut label")
            labels.append(label.decode("latin-1"))
            pos += 1 + length


def take(msg, pos, n):
    if pos + n > len(msg):
        raise ValueError("message cut short")
    return msg[pos:pos + n], pos + n


def decode_rdata(msg, rtype, start, rdata):
    if rtype == TYPE_A and len(rdata) == 4:
        return {"address": socket.inet_ntop(socket.AF_INET, rdata)}
    if rtype == TYPE_AAAA and len(rdata) == 16:
        return {"address": socket.inet_ntop(socket.AF_INET6, rdata)}
    if rtype in (TYPE_NS, TYPE_CNAME, TYPE_PTR):
        return {"target": read_name(msg[:start + len(rdata)], start)[0]}
    if rtype in (TYPE_ADDRESS_AUTH, TYPE_ADDRESS6_AUTH):
        size = 4 if rtype == TYPE_ADDRESS_AUTH else 16
        family = socket.AF_INET if size == 4 else socket.AF_INET6
        if len(rdata) < size + 1 or len(rdata) < size + 1 + rdata[size]:
            raise ValueError("cut address record")
        text = rdata[size + 1:size + 1 + rdata[size]]
        return {"address": socket.inet_ntop(family, rdata[:size]),
                "text": text.decode("latin-1"), "extra": len(rdata) - size - 1 - len(text)}
    return {}


def parse_message(msg):
    header, pos = take(msg, 0, 12)
    ident, flags, *counts = struct.unpack("!6H", header)
    message = {"id": ident, "flags": flags, "opcode": flags >> 11 & 15, "rcode": flags & 15,
               "questions": [], "answers": [], "authority": [], "additional": []}
    for _ in range(counts[0]):
        name, pos = read_name(msg, pos)
        fixed, pos = take(msg, pos, 4)
        qtype, qclass = struct.unpack("!2H", fixed)
        message["questions"].append({"name": name, "type": qtype, "class": qclass})
    for section, count in zip(("answers", "authority", "additional"), counts[1:]):
        for _ in range(count):
            name, pos = read_name(msg, pos)
            fixed, pos = take(msg, pos, 10)
            rtype, rclass, ttl, length = struct.unpack("!2HIH", fixed)
            start = pos
            rdata, pos = take(msg, pos, length)
            record = {"name": name, "type": rtype, "class": rclass, "ttl": ttl,
                      "rdata": rdata.hex()}
            record.update(decode_rdata(msg, rtype, start, rdata))
            message[section].append(record)
    if pos != len(msg):
        message["trailing"] = len(msg) - pos
    return message


class Writer:
    """A message being written, with name compression (exact-case suffixes),
    so that a reply with many name servers still fits 512 bytes."""

    def __init__(self):
        self.out = bytearray()
        self.offsets = {}

    def name(self, name):
        labels = [label for label in name.split(".") if label]
        for i, label in enumerate(labels):
            suffix = ".".join(labels[i:])
            if suffix in self.offsets:
                self.out += struct.pack("!H", 0xC000 | self.offsets[suffix])
                return
            if len(self.out) < 0x4000:
                self.offsets[suffix] = len(self.out)
            data = label.encode("latin-1")
            self.out += bytes([len(data)]) + data
        self.out.append(0)

    def record(self, record):
        """record: (owner name, type, data: bytes, or a name for NS), TTL 60."""
        name, rtype, data = record
        self.name(name)
        self.out += struct.pack("!2HI", rtype, 1, 60)
        length_at = len(self.out)
        self.out += b"\0\0"
        if isinstance(data, str):
            self.name(data)
        else:
            self.out += data
        self.out[length_at:length_at + 2] = struct.pack("!H", len(self.out) - length_at - 2)


def build_reply(request, rcode, answers=(), additional=()):
    """The reply: the request's questions, then the records given; no cut at
    512 bytes, so that a test can also have an oversized reply."""
    flags = 0x8000 | request["opcode"] << 11 | 0x0400 | request["flags"] & 0x0100 | rcode
    writer = Writer()
    writer.out += struct.pack("!6H", request["id"], flags, len(request["questions"]),
                              len(answers), 0, len(additional))
    for q in request["questions"]:
        writer.name(q["name"])
        writer.out += struct.pack("!2H", q["type"], q["class"])
    for record in list(answers) + list(additional):
        writer.record(record)
    return bytes(writer.out)


def answer_query(provider, request):
    """A standard query: NS of the zone, A and AAAA of the names known."""
    if request["opcode"] != 0 or len(request["questions"]) != 1:
        return build_reply(request, RCODE_NOTIMP if request["opcode"] else RCODE_FORMERR)
    question = request["questions"][0]
    name, qtype = question["name"].lower().rstrip("."), question["type"]
    answers, additional = [], []
    registered = provider.registered.get(name)
    if not provider.in_zone(name):
        rcode = RCODE_REFUSED
    elif name == provider.zone or provider.a_record(name) or registered or \
            name in (ns for ns, _ in provider.name_servers):
        rcode = 0
        if qtype == TYPE_NS and name == provider.zone:
            for ns, addr in provider.name_servers:
                answers.append((name, TYPE_NS, ns))
                if provider.glue:
                    additional.append((ns, TYPE_A, socket.inet_aton(addr)))
        addr = provider.a_record(name) or (registered and registered[0])
        if qtype == TYPE_A and addr and addr != "0.0.0.0":
            answers.append((name, TYPE_A, socket.inet_aton(addr)))
        if qtype == TYPE_AAAA and registered and registered[1] != "::":
            answers.append((name, TYPE_AAAA, socket.inet_pton(socket.AF_INET6, registered[1])))
    else:
        rcode = RCODE_NXDOMAIN
    return build_reply(request, rcode, answers, additional)


def answer_update(provider, request, log):
    """Opcode 10 with the two address records: checks both digests."""
    records = {r["type"]: r for r in request["answers"] if "text" in r}
    v4, v6 = records.get(TYPE_ADDRESS_AUTH), records.get(TYPE_ADDRESS6_AUTH)
    if not v4 or not v6:
        return build_reply(request, RCODE_FORMERR)
    host = v4["name"].lower().rstrip(".")
    password = provider.accounts.get(host)
    log.update(host=host, host_known=password is not None,
               ipv4=v4["address"], ipv4_digest=v4["text"], ipv6=v6["address"],
               ipv6_digest=v6["text"])
    log["ipv4_digest_ok"] = password is not None and \
        v4["text"] == ipv4_hash(password, bytes.fromhex(v4["rdata"])[:4])
    log["ipv6_digest_ok"] = password is not None and \
        v6["text"] == ipv6_hash(password, bytes.fromhex(v6["rdata"])[:16])
    if password is None:
        return build_reply(request, RCODE_NXDOMAIN)
    if not (log["ipv4_digest_ok"] and log["ipv6_digest_ok"]):
        return build_reply(request, RCODE_REFUSED)
    provider.register(host, v4["address"], v6["address"])
    return build_reply(request, 0)


def answer_address(provider, request, peer, controls):
    """Opcode 10 with one A question: the address the provider sees."""
    addr = provider.external_ip(controls, peer)
    name = request["questions"][0]["name"]
    return build_reply(request, 0, [(name, TYPE_A, socket.inet_aton(addr))])


def classify(request):
    """Opcode 10 is an update unless it is one A question and nothing else."""
    if request["opcode"] != OPCODE_PRIVATE:
        return "query"
    questions = request["questions"]
    if len(questions) == 1 and questions[0]["type"] == TYPE_A and not request["answers"]:
        return "address"
    return "update"


def with_rcode(reply, rcode):
    flags = struct.unpack("!H", reply[2:4])[0] & ~15 | rcode & 15
    return reply[:2] + struct.pack("!H", flags) + reply[4:]


def with_id(reply, ident):
    return struct.pack("!H", ident) + reply[2:]


GARBAGE = b"\xde\xad\xbe\xef\x00"
DNS_BEHAVIOURS = ("normal", "silent", "wrong_id", "garbage", "truncated", "noise_first")
HTTP_BEHAVIOURS = ("normal", "close", "silent", "garbage", "long_header", "endless_header", "drip", "held")


def datagrams(reply, behaviour):
    """The datagrams that a reply behaviour sends, in order."""
    wrong = with_id(reply, struct.unpack("!H", reply[:2])[0] ^ 0x5A5A)
    truncated = reply[:-3] if len(reply) > 12 else reply[:11]
    return {"normal": [reply], "silent": [], "wrong_id": [wrong], "garbage": [GARBAGE],
            "truncated": [truncated], "noise_first": [GARBAGE, wrong, reply]}[behaviour]


def handle_dns(provider, sock, data, sender):
    peer = sender[0]
    log = {"event": "dns", "peer": peer, "raw": data.hex()}
    try:
        request = parse_message(data)
    except (ValueError, struct.error, OSError) as error:
        log["error"] = str(error)
        provider.log(log)
        return
    controls = provider.control()
    kind = classify(request)
    log.update(request, kind=kind)
    if kind == "update":
        reply = answer_update(provider, request, log)
    elif kind == "address":
        reply = answer_address(provider, request, peer, controls)
    else:
        reply = answer_query(provider, request)
    key = "dns_" + kind
    if controls.get(key + "_rcode") is not None:
        reply = with_rcode(reply, int(controls[key + "_rcode"]))
    behaviour = provider.behaviour(controls, key, DNS_BEHAVIOURS)
    log.update(reply=behaviour, rcode=reply[3] & 15)
    provider.log(log)

    def send():
        for datagram in datagrams(reply, behaviour):
            sock.sendto(datagram, sender)
    delay = float(controls.get(key + "_delay", 0))
    if delay > 0:
        threading.Timer(delay, send).start()
    else:
        send()


def serve_dns(provider, sock):
    while True:
        data, sender = sock.recvfrom(65535)
        try:
            handle_dns(provider, sock, data, sender)
        except Exception as error:  # a test's bad control value must not end the server
            provider.log({"event": "dns", "peer": sender[0], "raw": data.hex(),
                          "error": "provider: %r" % error})


# --- HTTP ---------------------------------------------------------------------

def read_head(conn):
    head = b""
    conn.settimeout(10)
    while b"\r\n\r\n" not in head and len(head) < HEAD_LIMIT:
        try:
            chunk = conn.recv(4096)
        except OSError:
            break
        if not chunk:
            break
        head += chunk
    return head


def parse_head(head, log):
    lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    log["method"], log["target"] = (parts + ["", ""])[:2]
    target = urllib.parse.urlsplit(log["target"])
    log["path"] = target.path
    log["query"] = dict(urllib.parse.parse_qsl(target.query, keep_blank_values=True))
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    log["headers"] = headers
    log["user"] = log["password"] = None
    scheme, _, credentials = headers.get("authorization", "").partition(" ")
    if scheme.lower() == "basic":
        try:
            user, _, password = base64.b64decode(credentials, validate=True) \
                .decode("cp1252", "replace").partition(":")
            log["user"], log["password"] = user, password
        except ValueError:
            pass


def route_http(provider, log, controls, peer):
    """The route, status and body of a request."""
    host = (log["headers"].get("host", "").split(":")[0] or
            urllib.parse.urlsplit(log["target"]).hostname or "").lower()
    if host == "checkip." + provider.zone and log["path"] == "/":
        addr = provider.external_ip(controls, peer)
        page = ("<html><head><title>Current IP Check</title></head>"
                "<body>Current IP Address: %s</body></html>\r\n" % addr)
        return "checkip", 200, page
    if host == "members." + provider.zone and log["path"] == "/nic/update":
        if log["user"] is None:
            return "update", 401, "badauth"
        if provider.accounts.get(log["user"].lower()) != log["password"]:
            return "update", 200, "badauth"
        query = log["query"]
        provider.register(log["user"].lower(), query.get("myip", "0.0.0.0"),
                          query.get("myipv6", "::"))
        return "update", 200, "good"
    return "other", 404, "not found"


REASONS = {200: "OK", 401: "Unauthorized", 404: "Not Found", 500: "Internal Server Error"}


def send_reply(conn, behaviour, status, body, controls):
    status_line = "HTTP/1.1 %d %s\r\n" % (status, REASONS.get(status, "Status"))
    body = body.encode("cp1252", "replace")
    head = "Content-Type: text/html\r\nContent-Length: %d\r\nConnection: close\r\n" % len(body)
    if status == 401:
        head += 'WWW-Authenticate: Basic realm="members"\r\n'
    if behaviour == "close":
        return
    if behaviour == "silent":
        conn.settimeout(BOUND_SECONDS)
        try:
            while conn.recv(4096):
                pass
        except OSError:
            pass
        return
    if behaviour == "garbage":
        conn.sendall(b"\x00\x01\xff\xfeNOT HTTP AT ALL\r\n\r\n")
        return
    if behaviour == "endless_header":
        conn.sendall(status_line.encode())
        deadline = time.monotonic() + BOUND_SECONDS
        lines = b"X-Filler: ffffffffffffffffffffffffffffff\r\n" * 1000
        for _ in range(ENDLESS_LIMIT // len(lines)):
            if time.monotonic() > deadline:
                break
            conn.sendall(lines)
        return
    if behaviour == "long_header":
        size = int(controls.get("long_header_bytes", 100000))
        head = "X-Long: " + "L" * size + "\r\n" + head
    reply = (status_line + head + "\r\n").encode("latin-1") + body
    if behaviour == "drip":
        pause = float(controls.get("drip_seconds", 5))
        for i in range(len(reply)):
            conn.sendall(reply[i:i + 1])
            time.sleep(pause)
        return
    conn.sendall(reply)


class HttpHandler(socketserver.BaseRequestHandler):
    def handle(self):
        provider, conn, peer = self.server.provider, self.request, self.client_address[0]
        head = read_head(conn)
        if not head:
            return
        log = {"event": "http", "peer": peer, "head": head.decode("latin-1")}
        parse_head(head, log)
        controls = provider.control()
        route, status, body = route_http(provider, log, controls, peer)
        key = "http_" + route
        status = int(controls.get(key + "_status", status))
        body = controls.get(key + "_body", body)
        behaviour = provider.behaviour(controls, key, HTTP_BEHAVIOURS)
        log.update(route=route, reply=behaviour, status=status, body=body)
        provider.log(log)
        if behaviour == "held":
            if not provider.await_release(log["query"].get("hostname", "").lower()):
                return
            behaviour = "normal"
        time.sleep(float(controls.get(key + "_delay", 0)))
        try:
            send_reply(conn, behaviour, status, body, controls)
        except OSError:
            pass


class HttpServer(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser(description="Dynamic-DNS test provider")
    parser.add_argument("--zone", default="example.test")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--http-port", type=int, default=80)
    parser.add_argument("--dns-port", type=int, default=53)
    parser.add_argument("--account", action="append", default=[])
    parser.add_argument("--ip")
    parser.add_argument("--ns", action="append", default=[])
    parser.add_argument("--no-glue", action="store_true")
    parser.add_argument("--a", action="append", default=[])
    parser.add_argument("--log", required=True)
    parser.add_argument("--control")
    parser.add_argument("--max-seconds", type=float, default=900)
    args = parser.parse_args()
    for addr in [args.ip] + [item.partition("=")[2] for item in args.a + args.ns]:
        if addr:
            ipaddress.IPv4Address(addr)
    provider = Provider(args)

    http = HttpServer((args.bind, args.http_port), HttpHandler)
    http.provider = provider
    dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    dns.bind((args.bind, args.dns_port))
    threading.Thread(target=http.serve_forever, daemon=True).start()
    threading.Thread(target=serve_dns, args=(provider, dns), daemon=True).start()
    provider.log({"event": "ready", "http_port": http.server_address[1],
                  "dns_port": dns.getsockname()[1], "pid": os.getpid()})
    time.sleep(args.max_seconds)


if __name__ == "__main__":
    main()
