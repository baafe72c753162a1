#!/usr/bin/env python3
"""Fault suite: the real executable under malformed, slow, idle, starved and
heavy traffic, on loopback port 8080.

    tests/fault/fault_suite.py build/test/src/lexavane
    LEXAVANE_BINARY=build/test/src/lexavane tests/fault/fault_suite.py

Every case is followed by a probe: a fresh connection asks for
/?letters=triangle and must get, within a second, the same page the server
gave before any case ran. The server runs in a scratch directory (built-in
dictionary only) and must stay up throughout; the last case stops it with
SIGTERM under load and checks that it exits with status 0. Needs wrk and
slowhttptest; takes about a minute and a half; stops everything it started
on any exit.
"""

import os
import random
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HOST = "127.0.0.1"
PORT = 8080
URL = "http://%s:%d" % (HOST, PORT)
PROBE_TARGET = "/?letters=triangle"
PROBE_DEADLINE = 1.0
HERE = os.path.dirname(os.path.abspath(__file__))

# How much resident memory may grow between the 5th and the last second of
# the load run: allocator noise, not a leak, stays well under this.
RSS_GROWTH_LIMIT = 0.10
RSS_GROWTH_SLACK = 4 * 1024 * 1024


class Failure(Exception):
    pass


children = []  # every process started, stopped on any exit


def start(args, **kwargs):
    process = subprocess.Popen(args, **kwargs)
    children.append(process)
    return process


def stop_children():
    for process in children:
        if process.poll() is None:
            process.kill()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass


def on_signal(number, frame):
    raise SystemExit("interrupted by signal %d" % number)


# ---------------------------------------------------------------- the server


class Server:
    def __init__(self, binary, directory):
        self.process = start([binary], cwd=directory, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.lines = []
        self.reader = threading.Thread(target=self._read_log, daemon=True)
        self.reader.start()
        deadline = time.monotonic() + 15
        while not any("running at" in line for line in self.lines):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise Failure("the server did not start: %r" % self.lines)
            time.sleep(0.05)

    def _read_log(self):
        for raw in self.process.stderr:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    @property
    def pid(self):
        return self.process.pid

    def alive(self):
        return self.process.poll() is None

    def rss(self):
        with open("/proc/%d/status" % self.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        raise Failure("no VmRSS for the server")

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.pid))

    def settled_descriptors(self, seconds=5):
        """The descriptor count once it has held for half a second: the
        connections of earlier cases may still be closing."""
        deadline = time.monotonic() + seconds
        count = self.descriptors()
        while time.monotonic() < deadline:
            time.sleep(0.5)
            now = self.descriptors()
            if now == count:
                return count
            count = now
        return count

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def port_is_free():
    for family, address in ((socket.AF_INET6, "::"), (socket.AF_INET, "0.0.0.0")):
        try:
            sock = socket.socket(family, socket.SOCK_STREAM)
        except OSError:
            continue
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind((address, PORT))
        except OSError:
            return False
        finally:
            sock.close()
    return True


# ------------------------------------------------------------------- clients


def read_response(sock, deadline, pending=b""):
    """One response from `sock`, after the bytes already read in `pending`:
    (status, headers, body, bytes read beyond it). Raises Failure when it
    does not arrive whole before `deadline`."""
    data = pending
    while b"\r\n\r\n" not in data:
        data += recv_some(sock, deadline, "response head")
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    match = re.match(r"HTTP/1\.[01] (\d{3}) ", lines[0] + " ")
    if not match:
        raise Failure("bad status line %r" % lines[0])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        rest += recv_some(sock, deadline, "response body")
    return int(match.group(1)), headers, rest[:length], rest[length:]


def recv_some(sock, deadline, what):
    left = deadline - time.monotonic()
    if left <= 0:
        raise Failure("no whole %s in time" % what)
    sock.settimeout(left)
    try:
        chunk = sock.recv(65536)
    except socket.timeout:
        raise Failure("no whole %s in time" % what)
    if not chunk:
        raise Failure("connection closed inside the %s" % what)
    return chunk


def closes_soon(sock, leftover, seconds=3.0):
    """Whether the server closes `sock` (FIN or reset) within `seconds`
    without sending anything after the answers already read."""
    if leftover:
        return False
    sock.settimeout(seconds)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


baseline = {}


def probe(server):
    """An ordinary search on a fresh connection answers the same page as
    before, within PROBE_DEADLINE. Returns the time it took."""
    if not server.alive():
        raise Failure("the server exited with status %s" % server.process.returncode)
    began = time.monotonic()
    deadline = began + PROBE_DEADLINE
    try:
        sock = socket.create_connection((HOST, PORT), timeout=PROBE_DEADLINE)
    except OSError as error:
        raise Failure("probe could not connect: %s" % error)
    with sock:
        sock.sendall(("GET %s HTTP/1.1\r\nHost: localhost:8080\r\n\r\n" % PROBE_TARGET).encode())
        status, headers, body, _ = read_response(sock, deadline)
    took = time.monotonic() - began
    if status != 200:
        raise Failure("probe answered %d" % status)
    if "body" not in baseline:
        if b'class="panel best-card"' not in body or b"<h2>" not in body:
            raise Failure("the first probe shows no best word")
        baseline["body"] = body
    elif body != baseline["body"]:
        raise Failure("probe answered a different page")
    return took


class Prober(threading.Thread):
    """Probes every half second while an attack runs; keeps the failures."""

    def __init__(self, server):
        super().__init__(daemon=True)
        self.server = server
        self.halt = threading.Event()
        self.failures = []
        self.times = []

    def run(self):
        while not self.halt.is_set():
            try:
                self.times.append(probe(self.server))
            except Failure as failure:
                self.failures.append(str(failure))
            self.halt.wait(0.5)

    def finish(self):
        self.halt.set()
        self.join()
        if self.failures:
            raise Failure("probes failed during the attack: %s" % "; ".join(self.failures[:3]))
        return "%d probes, slowest %.0f ms" % (len(self.times), 1000 * max(self.times or [0]))


# ------------------------------------------------------------- the raw cases

HOST_LINE = "Host: localhost:8080\r\n"
HIDDEN = "GET /?letters=quiz HTTP/1.1\r\n" + HOST_LINE + "\r\n"
POST = "POST /?letters=tea HTTP/1.1\r\n" + HOST_LINE
LONG = 20 * 1024

# (name, bytes, statuses allowed for the first answer, whether the server
# must close afterwards). Refused requests must be answered and closed, and
# nothing sent after them may be answered.
RAW_CASES = [
    ("random bytes", random.Random(5).randbytes(4096), {400}, True),
    ("TLS client hello", bytes.fromhex("16030100c4010000c00303") + random.Random(6).randbytes(190), {400}, True),
    ("empty lines only", b"\r\n\r\n\r\n\r\n", {400}, True),
    ("no version (HTTP/0.9)", b"GET /\r\n\r\n", {400}, True),
    ("malformed version", "GET / HTTP/9.x\r\n" + HOST_LINE + "\r\n", {400}, True),
    ("lower-case version", "GET / http/1.1\r\n" + HOST_LINE + "\r\n", {400}, True),
    ("HTTP/2.0 as text", "GET / HTTP/2.0\r\n" + HOST_LINE + "\r\n", {505}, True),
    ("HTTP/1.2", "GET / HTTP/1.2\r\n" + HOST_LINE + "\r\n", {505}, True),
    ("HTTP/2 preface", b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", {505}, True),
    ("bare line feeds", "GET / HTTP/1.1\n" + "Host: localhost\n\n", {400}, True),
    ("NUL in the target", b"GET /\x00?letters=tea HTTP/1.1\r\n" + HOST_LINE.encode() + b"\r\n", {400}, True),
    ("NUL in a header", b"GET / HTTP/1.1\r\n" + HOST_LINE.encode() + b"X-A: a\x00b\r\n\r\n", {400}, True),
    ("CR inside a header", "GET / HTTP/1.1\r\n" + HOST_LINE + "X-A: a\rb\r\n\r\n", {400}, True),
    ("header without colon", "GET / HTTP/1.1\r\n" + HOST_LINE + "Nonsense\r\n\r\n", {400}, True),
    ("two Host headers", "GET / HTTP/1.1\r\n" + HOST_LINE + "Host: other\r\n\r\n", {400}, True),
    ("HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", {400}, True),
    ("no Host, body announced but not sent", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", {400}, True),
    ("request line without version", b"GET / \r\n\r\n", {400}, True),
    ("asterisk target", "OPTIONS * HTTP/1.1\r\n" + HOST_LINE + "\r\n", {400}, True),
    ("authority target", "CONNECT localhost:443 HTTP/1.1\r\n" + HOST_LINE + "\r\n", {400}, True),
    ("request line too long", "GET /?letters=" + "a" * 9000 + " HTTP/1.1\r\n" + HOST_LINE + "\r\n", {414}, True),
    ("request line without end", "GET /?letters=" + "a" * LONG, {414}, True),
    ("header too large", "GET / HTTP/1.1\r\n" + HOST_LINE + "X-Filler: " + "a" * LONG + "\r\n\r\n", {431}, True),
    ("too many headers", "GET / HTTP/1.1\r\n" + HOST_LINE + "X-A: b\r\n" * 3000 + "\r\n", {431}, True),
    ("body too large", POST + "Content-Length: 2000000\r\n\r\n", {413}, True),
    ("chunked body too large", POST + "Transfer-Encoding: chunked\r\n\r\n200000\r\nabc", {413}, True),
    # Accepted forms: each must be answered and leave the server sound.
    ("obsolete line folding", "GET /?letters=tea HTTP/1.1\r\n" + HOST_LINE + "X-A: b\r\n  c\r\n\r\n", {200, 400},
     False),
    ("raw UTF-8 in the target", "GET /?letters=ñandú HTTP/1.1\r\n" + HOST_LINE + "\r\n", {200, 400}, False),
    ("absolute-form target", "GET http://localhost:8080/?letters=triangle HTTP/1.1\r\n" + HOST_LINE + "\r\n",
     {200}, False),
    ("HTTP/1.0 without Host", "GET /?letters=triangle HTTP/1.0\r\n\r\n", {200}, True),
    ("unknown method", "BREW /?letters=tea HTTP/1.1\r\n" + HOST_LINE + "\r\n", {200}, False),
    ("same length twice", POST + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", {200}, False),
    ("chunked with extension and trailer",
     POST + "Transfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", {200}, False),
]


def framing_cases():
    """The ambiguous framings of tests/http/framing_cases.txt, which the unit
    tests read too: each answered 400 and closed."""
    post = "POST /?letters=tea HTTP/1.1\r\n" + HOST_LINE
    cases = []
    with open(os.path.join(HERE, "..", "http", "framing_cases.txt"), encoding="utf-8") as table:
        for line in table:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, text = line.split("\t", 1)
            text = text.replace("{post}", post).replace("{hidden}", HIDDEN)
            data = re.sub(r"\\(x[0-9A-Fa-f]{2}|.)", lambda m: {"r": "\r", "n": "\n"}.get(
                m.group(1), chr(int(m.group(1)[1:], 16)) if m.group(1).startswith("x") else m.group(1)), text)
            cases.append((name, data, {400}, True))
    return cases


RAW_CASES += framing_cases()


def run_raw_case(name, data, statuses, must_close):
    if isinstance(data, str):
        data = data.encode("utf-8")
    with socket.create_connection((HOST, PORT), timeout=3) as sock:
        try:
            sock.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # answered and closed before the rest was sent
        status, headers, _, leftover = read_response(sock, time.monotonic() + 3)
        if status not in statuses:
            raise Failure("%s: answered %d, expected %s" % (name, status, sorted(statuses)))
        if must_close:
            if headers.get("connection", "").lower() != "close" and status != 200:
                raise Failure("%s: %d without Connection: close" % (name, status))
            if not closes_soon(sock, leftover):
                raise Failure("%s: connection not closed after %d (or more was answered)" % (name, status))
    return status


def case_raw(server):
    answered = {}
    for name, data, statuses, must_close in RAW_CASES:
        status = run_raw_case(name, data, statuses, must_close)
        answered[status] = answered.get(status, 0) + 1
        probe(server)
    return "%d requests, answers %s" % (len(RAW_CASES), dict(sorted(answered.items())))


def case_pipelined_and_half_closed(server):
    """Many pipelined requests, then half-close: every answer, in order."""
    letters = ["tea", "rate", "quiz", "triangle"] * 25
    with socket.create_connection((HOST, PORT), timeout=3) as sock:
        sock.sendall("".join("GET /?letters=%s HTTP/1.1\r\n%s\r\n" % (word, HOST_LINE) for word in letters).encode())
        sock.shutdown(socket.SHUT_WR)
        leftover = b""
        deadline = time.monotonic() + 5
        for word in letters:
            status, _, body, leftover = read_response(sock, deadline, leftover)
            if status != 200 or ('name="letters" value="%s"' % word).encode() not in body:
                raise Failure("pipelined answer out of order or wrong for %s" % word)
        if not closes_soon(sock, leftover):
            raise Failure("connection not closed after the half-closed client's last answer")
    return "%d pipelined requests answered in order after SHUT_WR" % len(letters)


# ------------------------------------------------------------ tool-driven cases


def slowhttptest(server, scratch, mode, extra):
    prefix = os.path.join(scratch, "slow" + mode)
    args = ["slowhttptest", "-" + mode, "-c", "1200", "-r", "300", "-l", "16", "-p", "2", "-g", "-o", prefix,
            "-u", URL + PROBE_TARGET] + extra
    prober = Prober(server)
    prober.start()
    tool = start(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        tool.wait(timeout=40)
    except subprocess.TimeoutExpired:
        tool.kill()
        raise Failure("slowhttptest did not stop")
    probes = prober.finish()
    rows = []
    with open(prefix + ".csv") as csv:
        for line in csv.read().splitlines()[1:]:
            fields = line.split(",")
            if len(fields) == 5 and fields[0].isdigit():
                rows.append([int(value) for value in fields])
    if not rows:
        raise Failure("slowhttptest wrote no statistics")
    peak = max(row[2] + row[3] for row in rows)
    closed = rows[-1][1]
    unavailable = [row[0] for row in rows if row[4] == 0]
    if peak < 1000:
        raise Failure("slowhttptest held only %d connections at once" % peak)
    if unavailable:
        raise Failure("slowhttptest found the service unavailable at seconds %s" % unavailable)
    return "peak %d connections, %d closed by the server, %s" % (peak, closed, probes)


def case_slowloris(server, scratch):
    # A header line every 5 s: each connection is cut by the 10 s head
    # deadline, not kept alive by its trickle.
    return slowhttptest(server, scratch, "H", ["-i", "5", "-x", "24"])


def case_slow_read(server, scratch):
    # A tiny receive window and slow reads of three pipelined answers each.
    return slowhttptest(server, scratch, "X", ["-w", "512", "-y", "1024", "-n", "5", "-z", "32", "-k", "3"])


def case_idle_connections(server, count=3000):
    """Idle connections are accepted and held without starving anyone, and
    the server closes them itself once the head deadline passes."""
    sockets = []
    try:
        for _ in range(count):
            sockets.append(socket.create_connection((HOST, PORT), timeout=3))
        deadline = time.monotonic() + 5
        while server.descriptors() < count:
            if time.monotonic() > deadline:
                raise Failure("the server holds only %d descriptors for %d idle connections"
                              % (server.descriptors(), count))
            time.sleep(0.05)
        times = [probe(server) for _ in range(3)]
        # The head deadline (10 s from acceptance) closes them all.
        time.sleep(11)
        open_now = 0
        for sock in sockets:
            sock.setblocking(False)
            try:
                if sock.recv(1) != b"":
                    open_now += 1
            except BlockingIOError:
                open_now += 1
            except ConnectionResetError:
                pass
        if open_now:
            raise Failure("%d idle connections still open after the head deadline" % open_now)
    finally:
        for sock in sockets:
            sock.close()
    return "%d held, probes %.0f ms at worst, all closed by the server after 11 s" % (count, 1000 * max(times))


def case_out_of_descriptors(server):
    """With its descriptor limit cut below what the connections need, the
    server backs off instead of spinning or exiting, and recovers."""
    soft, hard = resource.prlimit(server.pid, resource.RLIMIT_NOFILE)
    sockets = []
    try:
        # From a count at rest: a connection of an earlier case that closed
        # during the starvation would let one accept through and start a
        # second episode.
        resource.prlimit(server.pid, resource.RLIMIT_NOFILE, (server.settled_descriptors() + 10, hard))
        for _ in range(100):
            sock = socket.create_connection((HOST, PORT), timeout=3)
            sock.sendall(("GET /?letters=tea HTTP/1.1\r\n%s\r\n" % HOST_LINE).encode())
            sockets.append(sock)
        time.sleep(0.5)
        cpu_before, wall_before = server.cpu_seconds(), time.monotonic()
        time.sleep(2)
        busy = (server.cpu_seconds() - cpu_before) / (time.monotonic() - wall_before)
        if busy > 0.2:
            raise Failure("the server used %.0f%% of a core while out of descriptors" % (100 * busy))
        if not server.alive():
            raise Failure("the server exited when out of descriptors")
    finally:
        resource.prlimit(server.pid, resource.RLIMIT_NOFILE, (soft, hard))
    # Every queued connection is served once descriptors are back.
    deadline = time.monotonic() + 5
    for sock in sockets:
        status, _, _, _ = read_response(sock, deadline)
        if status != 200:
            raise Failure("a queued connection was answered %d" % status)
        sock.close()
    retries = [line for line in server.lines if "accept:" in line]
    if len(retries) != 1:
        raise Failure("expected one log line for the episode, got %r" % retries)
    return "%.1f%% of a core while starved; 100 queued connections answered after; log: %s" % (
        100 * busy, retries[0].split(" ", 2)[2])


def run_wrk(seconds, connections=64):
    return start(["wrk", "-t", "2", "-c", str(connections), "-d", "%ds" % seconds, "--timeout", "5s",
                  "-s", os.path.join(HERE, "mixed_queries.lua"), URL],
                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def wrk_results(output):
    text = output.decode("utf-8", "replace")
    errors = dict(connect=0, read=0, write=0, timeout=0)
    match = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
    if match:
        errors = dict(zip(["connect", "read", "write", "timeout"], map(int, match.groups())))
    answers = re.search(r"answers: (\d+), not 200: (\d+)", text)
    rate = re.search(r"Requests/sec:\s+([\d.]+)", text)
    if not answers:
        raise Failure("wrk printed no answer count:\n" + text)
    return int(answers.group(1)), int(answers.group(2)), errors, float(rate.group(1)) if rate else 0.0, text


def case_load(server):
    rss_before = server.rss()
    wrk = run_wrk(15)
    time.sleep(5)
    rss_warm = server.rss()
    output, _ = wrk.communicate(timeout=40)
    rss_after = server.rss()
    answers, others, errors, rate, text = wrk_results(output)
    if wrk.returncode != 0 or answers == 0:
        raise Failure("wrk failed:\n" + text)
    if others or any(errors.values()):
        raise Failure("under load: %d answers not 200, socket errors %s" % (others, errors))
    if rss_after > rss_warm * (1 + RSS_GROWTH_LIMIT) + RSS_GROWTH_SLACK:
        raise Failure("resident memory grew from %.1f MiB to %.1f MiB under steady load"
                      % (rss_warm / 2**20, rss_after / 2**20))
    return "%d answers, all 200, %.0f/s, no socket errors; RSS %.1f MiB before, %.1f at 5 s, %.1f at 15 s" % (
        answers, rate, rss_before / 2**20, rss_warm / 2**20, rss_after / 2**20)


def case_sigterm_under_load(server):
    wrk = run_wrk(8)
    time.sleep(2)
    server.process.send_signal(signal.SIGTERM)
    try:
        status = server.process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        raise Failure("the server did not exit within 10 s of SIGTERM")
    output, _ = wrk.communicate(timeout=20)
    answers, others, errors, _, text = wrk_results(output)
    server.reader.join(timeout=2)
    if status != 0:
        raise Failure("exit status %d after SIGTERM" % status)
    last = server.lines[-1] if server.lines else ""
    if not re.match(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d stopped on SIGTERM$", last):
        raise Failure("last log line %r" % last)
    # Once the listener is closed, wrk's reconnects are refused, which it
    # counts as connect or write errors while it keeps retrying. A read error
    # would be an answer cut off, or a request sent and never answered.
    if others or errors["read"] or errors["timeout"]:
        raise Failure("during shutdown: %d answers not 200, socket errors %s" % (others, errors))
    return "exit 0 with %r; %d answers, all whole and 200; no read errors or time-outs; %d refused reconnects" % (
        last.split(" ", 2)[2], answers, errors["connect"] + errors["write"])


# ------------------------------------------------------------------ the suite


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("LEXAVANE_BINARY", "")
    if not binary or not os.access(binary, os.X_OK):
        sys.exit("usage: fault_suite.py path/to/lexavane (or set LEXAVANE_BINARY)")
    binary = os.path.abspath(binary)
    for tool in ("wrk", "slowhttptest"):
        if shutil.which(tool) is None:
            sys.exit("fault suite: %s is not installed (scripts/install-deps.sh --test installs it)" % tool)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < 8192:
        sys.exit("fault suite: the hard descriptor limit is %d; it needs 8192 for its connections" % hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    # Other runs of the executable may hold the port for a moment.
    deadline = time.monotonic() + 20
    while not port_is_free():
        if time.monotonic() > deadline:
            sys.exit("fault suite: port 8080 is in use by another process; stop it and run again")
        time.sleep(0.5)

    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, on_signal)
    scratch = tempfile.mkdtemp(prefix="lexavane-fault-")
    began = time.monotonic()
    failed = []
    try:
        server = Server(binary, scratch)
        print("baseline probe: %.0f ms" % (1000 * probe(server)), flush=True)
        cases = [
            ("malformed and odd requests", lambda: case_raw(server)),
            ("pipelining and half-close", lambda: case_pipelined_and_half_closed(server)),
            ("slowloris (slowhttptest -H)", lambda: case_slowloris(server, scratch)),
            ("slow read (slowhttptest -X)", lambda: case_slow_read(server, scratch)),
            ("3000 idle connections", lambda: case_idle_connections(server)),
            ("out of descriptors", lambda: case_out_of_descriptors(server)),
            ("15 s of wrk load", lambda: case_load(server)),
        ]
        for name, run in cases:
            started = time.monotonic()
            try:
                result = run()
                probe(server)
                print("ok   %-30s %s (%.0f s)" % (name, result, time.monotonic() - started), flush=True)
            except Failure as failure:
                failed.append(name)
                print("FAIL %-30s %s" % (name, failure), flush=True)
                if not server.alive():
                    break
        if server.alive():
            name = "SIGTERM under load"
            try:
                print("ok   %-30s %s" % (name, case_sigterm_under_load(server)), flush=True)
            except Failure as failure:
                failed.append(name)
                print("FAIL %-30s %s" % (name, failure), flush=True)
    except Failure as failure:
        failed.append("start-up")
        print("FAIL %s" % failure, flush=True)
    finally:
        stop_children()
        shutil.rmtree(scratch, ignore_errors=True)
    print("fault suite: %s in %.0f s" % ("failed: " + ", ".join(failed) if failed else "passed",
                                         time.monotonic() - began))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
