#!/usr/bin/python3
"""The agent flushes a subdomain's registry change before it acknowledges it.

Wine takes RegFlushKey and writes its registry files only later, so the disk
cannot tell; Wine's trace of the agent's calls can. The console agent runs
with its registry and socket calls traced; on the server's thread the key's
flush must come after the change and before the reply is sent.

Usage: test_registry_flush.py WINE-RUN NIMBAGENT.EXE
"""

import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest

WINE_RUN, AGENT = sys.argv[1], sys.argv[2]
AGENT_KEY = r"HKLM\Software\Tarvo\DDNS"
NAME = "flushed.example"


def wine(*arguments):
    return subprocess.run([WINE_RUN, *arguments], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, check=False)


def published_port():
    """The port in "AdminPort", 0 while there is none."""
    found = re.search(r"AdminPort\s+REG_DWORD\s+0x([0-9a-f]+)",
                      wine("reg", "query", AGENT_KEY, "/v", "AdminPort").stdout)
    return int(found.group(1), 16) if found else 0


class Trace:
    """The trace lines of one thread of the agent."""

    def __init__(self, path, thread_of):
        with open(path, encoding="latin-1") as f:
            lines = f.read().splitlines()
        first = next(line for line in lines if thread_of in line)
        thread = first.split(":", 1)[0]
        self.lines = [line for line in lines if line.startswith(thread + ":")]

    def find(self, start, text):
        """Index of the first line from start on that holds the text; None when none."""
        return next((i for i in range(start, len(self.lines)) if text in self.lines[i]), None)

    def result(self, call):
        """The handle that the call at that index gave back: "<- 0x68"."""
        at = self.find(call, "<- ")
        return self.lines[at].split("<- ", 1)[1]


class RegistryFlush(unittest.TestCase):
    def setUp(self):
        wine("reg", "delete", AGENT_KEY, "/f")
        handle, self.trace_path = tempfile.mkstemp(prefix="nimb-flush-", suffix=".trace")
        environment = dict(os.environ, WINEDEBUG="-all,+reg,+winsock")
        self.agent = subprocess.Popen([WINE_RUN, AGENT], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=handle, env=environment)
        os.close(handle)
        self.addCleanup(self.stop_agent)

    def stop_agent(self):
        self.agent.terminate()
        self.agent.wait(30)
        os.unlink(self.trace_path)
        wine("reg", "delete", AGENT_KEY, "/f")

    def connect(self):
        deadline = time.monotonic() + 60
        while not (port := published_port()):
            self.assertLess(time.monotonic(), deadline, "the agent published no port")
            time.sleep(0.2)
        client = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.addCleanup(client.close)
        self.reader = client.makefile("rb")
        self.assertEqual(self.reader.readline(), b"+OK DDNS Agent Ready\r\n")
        return client

    def request(self, client, line):
        client.sendall(line.encode() + b"\r\n")
        return self.reader.readline()

    def test_changes_are_flushed_before_the_reply(self):
        client = self.connect()
        self.assertEqual(self.request(client, "SET_DOMAIN %s STOPPED ANY_IP IPV6_ON pw" % NAME),
                         b"+OK Domain set/updated\r\n")
        self.assertEqual(self.request(client, "DEL_DOMAIN " + NAME), b"+OK Domain deleted\r\n")
        trace = Trace(self.trace_path, "\\\\%s\"" % NAME)

        created = trace.find(0, "\\\\%s\"" % NAME)
        key = trace.result(created)
        written = trace.find(created, 'NtSetValueKey (%s,L"EnableIPv6"' % key)
        replied = trace.find(written, ":WS2_sendto ")
        flushed = trace.find(written, "NtFlushKey key=" + key)
        self.assertIsNotNone(replied)
        self.assertIsNotNone(flushed, "the subdomain's key was not flushed")
        self.assertLess(flushed, replied)

        # The key is deleted from the agent's key, opened for it.
        opened = trace.find(replied, 'L"%s",' % NAME)
        parent = re.search(r"\((0x[0-9a-f]+),", trace.lines[opened]).group(1)
        deleted = trace.find(opened, "NtDeleteKey (")
        replied = trace.find(deleted, ":WS2_sendto ")
        flushed = trace.find(deleted, "NtFlushKey key=" + parent)
        self.assertIsNotNone(replied)
        self.assertIsNotNone(flushed, "the agent's key was not flushed after the deletion")
        self.assertLess(flushed, replied)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
