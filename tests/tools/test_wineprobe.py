#!/usr/bin/python3
"""What Wine's network functions report inside the netns-run world.

Run inside netns-run --addr6 2001:db8::10/64 --host checkip.example.test=192.0.2.10
--provider "--bind 0.0.0.0" with the probe program as the argument. The checks
state the facts that the library's tests rely on, Wine's quirks included.
"""

import json
import os
import subprocess
import sys
import unittest

PROBE = sys.argv.pop(1)
LOG = os.environ["NIMB_PROVIDER_LOG"]


def probe(*args):
    """The probe's lines as (function, {key: value or [values]}) pairs."""
    output = subprocess.run(["wine", PROBE, *args], check=True, capture_output=True,
                            text=True, stdin=subprocess.DEVNULL).stdout
    facts = []
    for line in output.splitlines():
        function, *pairs = line.split(" ")
        fields = {}
        for pair in pairs:
            key, _, value = pair.partition("=")
            fields.setdefault(key, []).append(value)
        facts.append((function, {k: v if len(v) > 1 or k in ("dns", "ip", "addr") else v[0]
                                 for k, v in fields.items()}))
    return facts


def select(facts, function, **match):
    return [f for name, f in facts if name == function
            and all(f.get(k) == v for k, v in match.items())]


def only(facts, function, **match):
    found = select(facts, function, **match)
    assert len(found) == 1, (function, match, found)
    return found[0]


def log_records():
    with open(LOG, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def rewrite(path, text):
    """Files bound into the namespace are changed in place, not replaced."""
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def set_controls(controls):
    control = os.environ["NIMB_PROVIDER_CONTROL"]
    rewrite(control + ".new", json.dumps(controls))
    os.replace(control + ".new", control)


class WineProbeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.seen = len(log_records())
        cls.facts = probe("checkip.example.test", "example.test", "ns1.example.test", "127.0.0.1")

    def eth0_index(self):
        return only(self.facts, "GetAdaptersInfo.adapter", desc="eth0")["index"]

    def test_ip_helper_has_every_entry_point(self):
        self.assertEqual(only(self.facts, "IPHLPAPI"), {"loaded": "1"})

    def test_name_servers_come_from_resolv_conf(self):
        self.assertEqual(only(self.facts, "GetNetworkParams")["dns"], ["127.0.0.1"])
        for adapter in select(self.facts, "GetPerAdapterInfo"):
            self.assertEqual((adapter["status"], adapter["dns"]), ("0", ["127.0.0.1"]))

    def test_adapters_and_best_route(self):
        eth0 = only(self.facts, "GetAdaptersInfo.adapter", desc="eth0")
        self.assertEqual((eth0["ip"], eth0["gateway"], eth0["dhcp"]),
                         (["192.0.2.10/255.255.255.0"], "192.0.2.1", "1"))
        route = only(self.facts, "GetBestRoute")
        self.assertEqual((route["status"], route["nexthop"], route["if"]),
                         ("0", "192.0.2.1", self.eth0_index()))
        rows = [(r["index"], r["addr"][0], r["mask"]) for r in select(self.facts, "GetIpAddrTable.row")]
        self.assertEqual(rows, [("1", "127.0.0.1", "255.0.0.0"),
                                (self.eth0_index(), "192.0.2.10", "255.255.255.0")])

    def test_ipv6_addresses(self):
        # Without an IPv6 name server in resolv.conf Wine fails the whole call
        # unless the DNS servers are skipped.
        self.assertEqual(only(self.facts, "GetAdaptersAddresses", flags="0x4")["status"], "9852")
        self.assertEqual(only(self.facts, "GetAdaptersAddresses", flags="0xc")["status"], "0")
        global_address = only(self.facts, "GetAdaptersAddresses.unicast", addr=["2001:db8::10"])
        # Every address outside loopback: origins DHCP, preferred, no scope level.
        self.assertEqual((global_address["if"], global_address["prefixlen"],
                          global_address["prefix_origin"], global_address["suffix_origin"],
                          global_address["dad"], global_address["scope_id"]),
                         (self.eth0_index(), "64", "3", "3", "4", "0"))
        loopback = only(self.facts, "GetAdaptersAddresses.unicast", addr=["::1"])
        self.assertEqual((loopback["prefix_origin"], loopback["suffix_origin"]), ("1", "1"))

    def test_program_sockets_live_in_the_namespace(self):
        self.assertEqual(only(self.facts, "Winsock.source")["local"], "192.0.2.10")
        self.assertEqual(only(self.facts, "Winsock.udp"),
                         {"server": "127.0.0.1:53", "status": "0", "id_ok": "1", "rcode": "0",
                          "answers": "1"})
        self.assertEqual(only(self.facts, "Winsock.tcp"),
                         {"server": "127.0.0.1:80", "status": "0", "http": "200", "ip": ["127.0.0.1"]})
        received = log_records()[self.seen:]
        self.assertIn(0x4E50, [r.get("id") for r in received])
        self.assertIn("checkip", [r.get("route") for r in received])

    def test_hosts_file_and_system_resolver(self):
        self.assertEqual(only(self.facts, "gethostbyname")["addr"], ["192.0.2.10"])
        for server in ("default", "127.0.0.1"):
            with self.subTest(server=server):
                self.assertEqual(only(self.facts, "DnsQuery_A", type="2", server=server)["status"], "0")
                self.assertEqual(only(self.facts, "DnsQuery_A", type="1", server=server)["status"], "0")
        records = [(r["name"], r["type"], r["section"], r.get("target") or r["addr"][0])
                   for r in select(self.facts, "DnsQuery_A.record")]
        self.assertEqual(records, 2 * [("example.test", "2", "1", "ns1.example.test"),
                                       ("ns1.example.test", "1", "3", "127.0.0.1"),
                                       ("ns1.example.test", "1", "1", "127.0.0.1")])
        queries = [r for r in log_records()[self.seen:]
                   if r.get("kind") == "query" and r["id"] != 0x4E50]
        self.assertEqual([(q["questions"][0]["name"], q["questions"][0]["type"], q["flags"])
                          for q in queries], 2 * [("example.test", 2, 0x0100),
                                                  ("ns1.example.test", 1, 0x0100)])


class ChangedWorldTest(unittest.TestCase):
    """The namespace changed while Wine runs; restored afterwards."""

    def test_ipv6_name_server_mends_adapter_addresses(self):
        self.addCleanup(rewrite, "/etc/resolv.conf", read("/etc/resolv.conf"))
        rewrite("/etc/resolv.conf", "nameserver 127.0.0.1\nnameserver ::1\n")
        facts = probe()
        self.assertEqual(only(facts, "GetAdaptersAddresses", flags="0x4")["status"], "0")
        self.assertEqual(only(facts, "GetNetworkParams")["dns"], ["127.0.0.1"])

    def test_no_default_route(self):
        subprocess.run(["ip", "route", "del", "default"], check=True)
        self.addCleanup(subprocess.run, ["ip", "route", "add", "default", "via", "192.0.2.1",
                                         "dev", "eth0", "onlink"], check=True)
        facts = probe()
        self.assertEqual(only(facts, "GetBestRoute")["status"], "1232")
        self.assertEqual(only(facts, "GetAdaptersInfo.adapter", desc="eth0")["gateway"], "0.0.0.0")

    def test_host_lookup_falls_back_to_dns(self):
        seen = len(log_records())
        facts = probe("ns1.example.test")
        self.assertEqual(only(facts, "gethostbyname")["addr"], ["127.0.0.1"])
        self.assertIn(("ns1.example.test", 1), [(q["name"], q["type"]) for r in log_records()[seen:]
                                                 for q in r.get("questions", [])])

    def test_resolver_status_codes(self):
        self.addCleanup(set_controls, {})
        cases = [
            ({}, "nope.example.test", "9003"),
            ({}, "www.other.test", "9002"),
            ({"dns_query_rcode": 2}, "ns1.example.test", "9002"),
            ({"dns_query_reply": "truncated"}, "ns1.example.test", "9502"),
        ]
        for controls, name, status in cases:
            with self.subTest(controls=controls, name=name):
                set_controls(controls)
                facts = probe("localhost", "example.test", name)
                self.assertEqual(only(facts, "DnsQuery_A", type="1")["status"], status)


if __name__ == "__main__":
    unittest.main(verbosity=2)
