#!/usr/bin/python3
"""TLS test world: certificates made by openssl, the CRL that their
distribution point names served over HTTP on 127.0.0.1, and one
"openssl s_server" per kind of server certificate, all on 127.0.0.1.

Usage: tls_world.py [--big-mib N] -- command [args...]

Runs the command with NIMB_TLS_WORLD set to the Windows path (Z:...) of a
file of "name=value" lines:
  dir               the world's folder (Windows path, trailing backslash)
  crl_port          the HTTP server of the CRL
  http_port         a plain HTTP server of the servers' document folder
  port_NAME         the s_server of each kind below
  big_size          bytes of big.bin in the servers' document folder
  port_burst        a TLS 1.2 server that sends its last handshake flight,
                    the first burst_size bytes of big.bin and its closing
                    alert in one send, whatever the client says
  port_sclient      openssl s_client on request (see sclient_connection);
                    sclient_text is the line it sends, without its line feed
  NAME_serial, NAME_not_before, NAME_not_after, NAME_md5, NAME_sha1
                    openssl's facts of described.pem and plain.pem (hex
                    without colons; times as YYYYMMDDHHMMSS in UTC)
Files in the folder: ca.pem (the test CA, CN "Nimb Test CA"), ca.der,
NAME.pem / NAME.key for each certificate (soon.pem expires in 10 days;
plain.pem is a version 1 certificate without extensions), server.p12 (password "secret"),
server-empty.p12 (empty password), several.p7b (two certificates, the server's
first), crl-only.p7b (the CRL alone), described.pem (a certificate with known fields), not-pem.txt,
rsa-pkcs8.key (a key that is not PKCS #1); in docs\, the servers' document
folder: small.txt ("Hello over TLS\n") and big.bin, whose every 4-byte word
is its own offset (little-endian).

Servers (s_server -WWW in the document folder, the CA sent in the chain):
  good        localhost (DNS localhost, IP 127.0.0.1), any TLS version
  wrongname   other.test
  expired     localhost, valid only in 2020
  selfsigned  localhost, signed by itself
  unknownca   localhost, signed by a CA that is not sent
  revoked     localhost, listed in the CRL
  tls12       as good, TLS 1.2 only
  tls13       as good, TLS 1.3 only
  clientcert  as good, asking for a client certificate
Every process started is ended by its id when the command ends.
"""

import http.server
import os
import pathlib
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

CA_NAME = "Nimb Test CA"
SERVERS = {
    "good": ("localhost", []),
    "wrongname": ("wrongname", []),
    "expired": ("expired", []),
    "selfsigned": ("selfsigned", []),
    "unknownca": ("unknownca", []),
    "revoked": ("revoked", []),
    "tls12": ("localhost", ["-tls1_2"]),
    "tls13": ("localhost", ["-tls1_3"]),
    "clientcert": ("localhost", ["-verify", "1"]),
}


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve_folder(folder):
    handler = lambda *a, **k: Quiet(*a, directory=str(folder), **k)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# The burst server: TLS 1.2 (the server sends the last flight), and that
# flight goes out in one send together with the first BURST_SIZE bytes of
# big.bin as application records and the closing alert.
BURST_SIZE = 40000


def burst_connection(connection, context, payload):
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_side=True)
    connection.settimeout(10)
    with connection:
        try:
            while True:
                try:
                    tls.do_handshake()
                    break
                except ssl.SSLWantReadError:
                    connection.sendall(outgoing.read())
                    data = connection.recv(65536)
                    if not data:
                        return
                    incoming.write(data)
            tls.write(payload)
            try:
                tls.unwrap()
            except ssl.SSLWantReadError:
                pass
            connection.sendall(outgoing.read())
            while connection.recv(65536):
                pass
        except (OSError, ssl.SSLError):
            pass


# "openssl s_client" on request, for the server handshake's tests: a
# connection to port_sclient names in one line a port of 127.0.0.1; s_client
# connects to it, checks the server's certificate for localhost against the
# test CA, sends SCLIENT_TEXT and prints what the server sends until it
# closes. The request's connection gets back its brief report, a line
# "--- output" and its output.
SCLIENT_TEXT = b"ping from s_client\n"


def sclient_connection(connection, top, processes):
    with connection:
        try:
            connection.settimeout(30)
            port = int(connection.makefile("rb").readline())
            client = subprocess.Popen(
                ["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-servername", "localhost",
                 "-CAfile", str(top / "ca.pem"), "-verify_hostname", "localhost", "-verify_return_error",
                 "-brief", "-ign_eof"],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            processes.append(client)
            try:
                output, report = client.communicate(SCLIENT_TEXT, timeout=30)
            except subprocess.TimeoutExpired:
                client.kill()
                output, report = client.communicate()
                report += b"s_client stopped after 30 seconds\n"
            connection.sendall(report + b"--- output\n" + output)
        except (OSError, ValueError):
            pass


# Serves every connection of a new listener on 127.0.0.1 in a thread of its
# own; the port.
def serve_connections(handle, *args):
    listener = socket.create_server(("127.0.0.1", 0))

    def accept_all():
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=handle, args=(connection, *args), daemon=True).start()

    threading.Thread(target=accept_all, daemon=True).start()
    return listener.getsockname()[1]


def burst_context(top):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(top / "localhost.pem", top / "localhost.key")
    return context


def ca_config(top, crl_url):
    (top / "index.txt").write_text("")
    (top / "serial").write_text("1000\n")
    (top / "crlnumber").write_text("01\n")
    (top / "ca.cnf").write_text(f"""\
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = {top}
database = $dir/index.txt
new_certs_dir = $dir/issued
serial = $dir/serial
crlnumber = $dir/crlnumber
certificate = $dir/ca.pem
private_key = $dir/ca.key
default_md = sha256
default_crl_days = 30
policy = anything
unique_subject = no
copy_extensions = none
[ anything ]
commonName = supplied
organizationName = optional
[ ca_exts ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ server_exts ]
basicConstraints = CA:false
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = $ENV::NIMB_SAN
crlDistributionPoints = URI:{crl_url}
authorityKeyIdentifier = keyid
[ described_exts ]
basicConstraints = CA:false
keyUsage = digitalSignature, keyEncipherment, decipherOnly, keyAgreement
extendedKeyUsage = serverAuth, clientAuth, 1.2.3.4.5
subjectAltName = email:someone@a.example, DNS:a.example, IP:192.0.2.1, DNS:b.example
crlDistributionPoints = URI:http://127.0.0.1:1/first.crl, URI:http://127.0.0.1:1/second.crl
authorityInfoAccess = OCSP;URI:http://127.0.0.1:1/ocsp, caIssuers;URI:http://127.0.0.1:1/ca.cer
""")
    (top / "issued").mkdir()


# The key as PKCS #1 ("BEGIN RSA PRIVATE KEY"), the form the PEM loader reads.
def traditional_key(top, name):
    openssl("rsa", "-in", f"{name}.key", "-traditional", "-out", f"{name}.key", cwd=top)


def make_certificate(top, name, subject, san, extensions="server_exts", dates=("-days", "30")):
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
            "-out", f"{name}.csr", "-subj", subject, cwd=top)
    traditional_key(top, name)
    os.environ["NIMB_SAN"] = san
    openssl("ca", "-batch", "-config", "ca.cnf", "-extensions", extensions, "-notext",
            "-in", f"{name}.csr", "-out", f"{name}.pem", *dates, cwd=top)


def make_certificates(top, crl_url):
    ca_config(top, crl_url)
    os.environ["NIMB_SAN"] = "DNS:unused"
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "30", "-subj", f"/CN={CA_NAME}", "-config", "ca.cnf", "-extensions", "ca_exts",
            cwd=top)
    openssl("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der", cwd=top)
    make_certificate(top, "localhost", "/CN=localhost", "DNS:localhost, IP:127.0.0.1")
    make_certificate(top, "wrongname", "/CN=other.test", "DNS:other.test")
    make_certificate(top, "revoked", "/CN=localhost", "DNS:localhost")
    make_certificate(top, "expired", "/CN=localhost", "DNS:localhost",
                     dates=("-startdate", "20200101000000Z", "-enddate", "20200201000000Z"))
    make_certificate(top, "soon", "/CN=localhost", "DNS:localhost", dates=("-days", "10"))
    make_certificate(top, "described", "/CN=described.example/O=Nimb Tests", "DNS:unused",
                     extensions="described_exts")
    openssl("x509", "-req", "-in", "described.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-days", "5",
            "-out", "plain.pem", cwd=top)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "selfsigned.key",
            "-out", "selfsigned.pem", "-days", "30", "-subj", "/CN=localhost",
            "-addext", "subjectAltName=DNS:localhost", cwd=top)
    traditional_key(top, "selfsigned")
    # Signed by a CA that is neither trusted nor sent.
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "otherca.key", "-out", "otherca.pem",
            "-days", "30", "-subj", "/CN=Other Test CA", "-config", "ca.cnf", "-extensions", "ca_exts", cwd=top)
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "unknownca.key", "-out", "unknownca.csr",
            "-subj", "/CN=localhost", cwd=top)
    traditional_key(top, "unknownca")
    os.environ["NIMB_SAN"] = "DNS:localhost"
    openssl("x509", "-req", "-in", "unknownca.csr", "-CA", "otherca.pem", "-CAkey", "otherca.key", "-days", "30",
            "-extfile", "ca.cnf", "-extensions", "server_exts", "-out", "unknownca.pem", cwd=top)
    openssl("ca", "-batch", "-config", "ca.cnf", "-revoke", "revoked.pem", cwd=top)
    openssl("ca", "-batch", "-config", "ca.cnf", "-gencrl", "-out", "ca.crl.pem", cwd=top)
    openssl("crl", "-in", "ca.crl.pem", "-outform", "DER", "-out", "crl/ca.crl", cwd=top)
    for name, password in (("server.p12", "secret"), ("server-empty.p12", "")):
        openssl("pkcs12", "-export", "-in", "localhost.pem", "-inkey", "localhost.key",
                "-certfile", "ca.pem", "-passout", f"pass:{password}", "-out", name, cwd=top)
    openssl("crl2pkcs7", "-nocrl", "-certfile", "localhost.pem", "-certfile", "wrongname.pem",
            "-outform", "DER", "-out", "several.p7b", cwd=top)
    openssl("crl2pkcs7", "-in", "ca.crl.pem", "-outform", "DER", "-out", "crl-only.p7b", cwd=top)
    openssl("pkcs8", "-topk8", "-nocrypt", "-in", "localhost.key", "-out", "rsa-pkcs8.key", cwd=top)
    (top / "not-pem.txt").write_text("This is not a certificate.\n")


# What openssl says of a certificate, as name=value lines: the MD5 and SHA-1
# fingerprints (hex without colons), the serial number (hex) and the
# validity (YYYYMMDDHHMMSS, UTC).
def certificate_facts(top, name):
    out = subprocess.run(["openssl", "x509", "-in", f"{name}.pem", "-noout", "-serial", "-startdate",
                          "-enddate", "-fingerprint", "-md5"], cwd=top, check=True,
                         capture_output=True, text=True).stdout
    out += subprocess.run(["openssl", "x509", "-in", f"{name}.pem", "-noout", "-fingerprint", "-sha1"],
                          cwd=top, check=True, capture_output=True, text=True).stdout
    facts = dict(line.split("=", 1) for line in out.splitlines())
    when = lambda text: time.strftime("%Y%m%d%H%M%S", time.strptime(text, "%b %d %H:%M:%S %Y GMT"))
    return [f"{name}_serial={facts['serial'].lower()}",
            f"{name}_not_before={when(facts['notBefore'])}",
            f"{name}_not_after={when(facts['notAfter'])}",
            f"{name}_md5={facts['md5 Fingerprint'].replace(':', '')}",
            f"{name}_sha1={facts['sha1 Fingerprint'].replace(':', '')}"]


def make_documents(folder, big_size):
    (folder / "small.txt").write_bytes(b"Hello over TLS\n")
    # A pattern that shows any byte out of place: each 4-byte word is its offset.
    with open(folder / "big.bin", "wb") as out:
        chunk = 1 << 20
        for start in range(0, big_size, chunk):
            n = min(chunk, big_size - start)
            out.write(b"".join((start + i).to_bytes(4, "little") for i in range(0, n, 4))[:n])


def start_server(top, docs, kind, logs):
    name, options = SERVERS[kind]
    chain = [] if name in ("selfsigned", "unknownca") else ["-cert_chain", str(top / "ca.pem")]
    log = open(logs / f"{kind}.log", "w+")
    process = subprocess.Popen(
        ["openssl", "s_server", "-accept", "127.0.0.1:0", "-WWW", "-cert", str(top / f"{name}.pem"),
         "-key", str(top / f"{name}.key"), *chain, *options],
        cwd=docs, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    return process, log


def wait_for_port(process, log, kind):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        log.seek(0)
        found = re.search(r"ACCEPT 127\.0\.0\.1:(\d+)", log.read())
        if found:
            return int(found.group(1))
        if process.poll() is not None:
            break
        time.sleep(0.05)
    log.seek(0)
    sys.exit(f"tls_world: the {kind} server did not start:\n{log.read()}")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(3)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    args = sys.argv[1:]
    big_size = 5 * 1024 * 1024 + 1234
    if args[:1] == ["--big-mib"]:
        big_size = int(args[1]) * 1024 * 1024
        args = args[2:]
    if args[:1] != ["--"] or len(args) < 2:
        sys.exit(__doc__)
    command = args[1:]
    # A signal ends the command's wait as an exit, so that the servers stop.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda number, frame: sys.exit(128 + number))
    top = pathlib.Path(tempfile.mkdtemp(prefix="nimb-tls."))
    processes = []
    try:
        for sub in ("crl", "docs", "logs"):
            (top / sub).mkdir()
        crl_port = serve_folder(top / "crl").server_address[1]
        http_port = serve_folder(top / "docs").server_address[1]
        make_certificates(top, f"http://127.0.0.1:{crl_port}/ca.crl")
        make_documents(top / "docs", big_size)
        burst_port = serve_connections(burst_connection, burst_context(top),
                                       (top / "docs" / "big.bin").read_bytes()[:BURST_SIZE])
        sclient_port = serve_connections(sclient_connection, top, processes)
        started = {}
        for kind in SERVERS:
            process, log = start_server(top, top / "docs", kind, top / "logs")
            processes.append(process)
            started[kind] = (process, log)
        lines = [f"dir={windows_path(top)}\\", f"crl_port={crl_port}", f"http_port={http_port}",
                 f"big_size={big_size}", f"port_burst={burst_port}", f"burst_size={BURST_SIZE}",
                 f"port_sclient={sclient_port}", f"sclient_text={SCLIENT_TEXT.decode().strip()}"]
        lines += certificate_facts(top, "described") + certificate_facts(top, "plain")
        for kind, (process, log) in started.items():
            lines.append(f"port_{kind}={wait_for_port(process, log, kind)}")
        (top / "world.txt").write_text("\n".join(lines) + "\n")
        env = dict(os.environ, NIMB_TLS_WORLD=windows_path(top / "world.txt"))
        return subprocess.call(command, env=env)
    except subprocess.CalledProcessError as error:
        sys.exit(f"tls_world: {' '.join(error.cmd)} failed:\n{error.stderr.decode(errors='replace')}")
    finally:
        for process in list(processes):
            stop(process)
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
