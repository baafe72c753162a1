#!/usr/bin/env python3
"""Requests lost while the server restarts, with and without a held socket.

For each executable and each way of restarting, wrk keeps 16 connections
busy on port 8080 while the server gets SIGTERM and a new one starts on the
same word list, RESTARTS times; the script prints wrk's request count,
socket errors and non-2xx answers.

- "binds itself": the new process opens port 8080 on its own, as a plain
  restart does; connections that come between the old process closing its
  socket and the new one listening are refused.
- "held socket": this script holds the listening socket, as systemd's
  lexavane.socket does, and passes it to each process (LISTEN_FDS,
  LISTEN_PID); connections wait in its queue meanwhile. Only an executable
  that takes a passed socket can run this way.

    bench/restart_compare.py [--words FILE] [--restarts N] BINARY [BINARY...]

Runs itself in a private network namespace (unshare -n, as root), so port
8080 and all traffic stay inside it.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PORT = 8080


def answers():
    """Whether a server answers a request; with a held socket, a request
    made while none runs waits for the next one."""
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=30) as connection:
            connection.sendall(b"GET / HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n")
            return connection.recv(12).startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def wait_until(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.02)
    return False


def start(binary, workdir, held):
    if held is None:
        return subprocess.Popen([binary], cwd=workdir, stderr=subprocess.DEVNULL)

    def pass_socket():
        os.dup2(held.fileno(), 3)
        os.environ["LISTEN_FDS"] = "1"
        os.environ["LISTEN_PID"] = str(os.getpid())

    # The environment is set in the child, where the process id is known.
    return subprocess.Popen([binary], cwd=workdir, stderr=subprocess.DEVNULL, preexec_fn=pass_socket,
                            pass_fds=(held.fileno(),))


def run(binary, workdir, held, restarts):
    server = start(binary, workdir, held)
    if not wait_until(answers, 60):
        sys.exit(f"{binary} never answered")
    # Settle: the search index is built behind the start-up.
    time.sleep(1)
    # Room for every restart inside wrk's run, however long loading takes.
    seconds = 4 + 8 * restarts
    wrk = subprocess.Popen(["wrk", "-t", "2", "-c", "16", "-d", f"{seconds}s", "--timeout", "10s",
                            f"http://127.0.0.1:{PORT}/?letters=triangle"], stdout=subprocess.PIPE, text=True)
    for _ in range(restarts):
        time.sleep(2)
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=30)
        server = start(binary, workdir, held)
        wait_until(answers, 60)
        time.sleep(2)
    out, _ = wrk.communicate(timeout=seconds + 60)
    server.send_signal(signal.SIGTERM)
    server.wait(timeout=30)
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    socket_errors = sum(int(n) for n in errors.groups()) if errors else 0
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return requests, socket_errors, int(non2xx.group(1)) if non2xx else 0


def listening_socket():
    held = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    held.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    held.bind(("::", PORT))
    held.listen(4096)
    return held


def takes_passed_socket(binary):
    """Whether `binary` serves a passed socket: one that ignores it tries
    to bind the port that the held socket has, and exits at once."""
    scratch = tempfile.mkdtemp(prefix="lexavane-probe-")
    held = listening_socket()
    try:
        server = start(binary, scratch, held)
        try:
            return server.wait(timeout=5) is None
        except subprocess.TimeoutExpired:
            server.send_signal(signal.SIGTERM)
            server.wait(timeout=30)
            return True
    finally:
        held.close()
        shutil.rmtree(scratch)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--words", help="the word list (default: the built-in one alone)")
    parser.add_argument("--restarts", type=int, default=3)
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    if os.environ.get("LEXAVANE_BENCH_NETNS") != "1":
        os.environ["LEXAVANE_BENCH_NETNS"] = "1"
        os.execvp("timeout", ["timeout", "900", "unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
                              sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
    workdir = tempfile.mkdtemp(prefix="lexavane-restart-")
    try:
        if args.words:
            os.mkdir(os.path.join(workdir, "words"))
            os.symlink(os.path.abspath(args.words), os.path.join(workdir, "words", "words.txt"))
        print(f"{args.restarts} restarts under wrk -t 2 -c 16, list: {args.words or 'built-in'}")
        print(f"{'executable':48} {'restart':13} {'requests':>9} {'socket errors':>14} {'non-2xx':>8}")
        for binary in map(os.path.abspath, args.binaries):
            requests, errors, non2xx = run(binary, workdir, None, args.restarts)
            print(f"{binary:48} {'binds itself':13} {requests:9d} {errors:14d} {non2xx:8d}", flush=True)
            if not takes_passed_socket(binary):
                print(f"{binary:48} {'held socket':13} (takes no passed socket)", flush=True)
                continue
            held = listening_socket()
            requests, errors, non2xx = run(binary, workdir, held, args.restarts)
            held.close()
            print(f"{binary:48} {'held socket':13} {requests:9d} {errors:14d} {non2xx:8d}", flush=True)
    finally:
        shutil.rmtree(workdir)


if __name__ == "__main__":
    main()
