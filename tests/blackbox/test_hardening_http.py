"""Attacks and accidents against a running server: a full log disk, slow and
oversized requests, connection floods, ambiguous request heads, a stop while
responses are in flight."""
import errno
import http.server
import re
import resource
import signal
import socket
import subprocess
import threading
import time

import pytest


def raw_exchange(port, data, timeout=2.0):
    """Sends `data` and returns what comes back up to the end of a response
    head, the server closing, or the time-out."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        received = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                chunk = s.recv(4096)
            except socket.timeout:
                break
            except ConnectionResetError:
                break
            if not chunk:
                break
            received += chunk
            if b"\r\n\r\n" in received:
                break
        return received


def closed_by_server(sock):
    """True when the server closed this connection (EOF or reset), False when
    it is still open after a short wait."""
    sock.settimeout(0.3)
    try:
        return sock.recv(1) == b""
    except socket.timeout:
        return False
    except ConnectionResetError:
        return True


# --- a full log disk ----------------------------------------------------------

@pytest.fixture
def full_log_disk(mirla):
    """A server directory whose logs/ is a 64 KiB tmpfs filled to the last byte."""
    m = mirla()
    m.write_server_conf()
    logs = m.dir / "logs"
    logs.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(logs)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs for the log directory here: {mounted.stderr.strip()}")
    try:
        filler = logs / "filler"
        with open(filler, "wb", buffering=0) as f:
            try:
                for _ in range(1000):
                    f.write(b"x" * 4096)
            except OSError as e:
                assert e.errno == errno.ENOSPC
        yield m, logs, filler
    finally:
        m.stop()
        if subprocess.run(["umount", str(logs)], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", str(logs)], capture_output=True)


def test_full_log_disk_drops_lines_and_sighup_reopens_rotated_logs(full_log_disk):
    m, logs, filler = full_log_disk
    m.start()
    assert m.lines == [f"web manager server bind 127.0.0.1:{m.web_port} success!",
                       f"streaming server bind 127.0.0.1:{m.hls_port} success!"]
    # Every request logs an INFO and a WARN line, none of which can be written.
    for _ in range(20):
        assert m.request("/nothing/here")[::2] == (404, b"invalid url")
    assert m.proc.poll() is None
    assert m.log() == ""

    # logrotate: the files are moved away or deleted, then SIGHUP.
    filler.unlink()
    (logs / "vod-access.log").rename(logs / "vod-access.log.1")
    (logs / "vod-error.log").unlink()
    m.proc.send_signal(signal.SIGHUP)
    line = " - INFO - mirla::hls::dispatcher - new request from : 127.0.0.1, url = /after/rotation\n"
    deadline = time.monotonic() + 5
    while line not in m.log() and time.monotonic() < deadline:
        assert m.request("/after/rotation")[0] == 404
        time.sleep(0.05)
    assert line in m.log()
    assert " - WARN - mirla::hls::dispatcher - the url is invalid : /after/rotation\n" in m.log("vod-error.log")

    assert m.stop() == 0
    stderr = m.proc.stderr.read()
    # Dozens of lines lost within a minute: one report.
    assert stderr.count("log lines could not be written") == 1, stderr
    assert "No space left on device" in stderr


# --- request bodies -------------------------------------------------------------

def test_announced_body_over_the_server_limit_is_refused_before_it_is_read(server):
    cases = [
        (server.hls_port, 65537, False, b"413"),   # refused on its announcement, before any body byte
        (server.hls_port, 65536, True, b"404"),    # the largest accepted reaches the dispatcher
        (server.web_port, 2097153, False, b"413"),  # the administration API keeps its JSON limit
    ]
    for port, length, send_body, status in cases:
        head = f"POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: {length}\r\n\r\n".encode()
        reply = raw_exchange(port, head + (b"b" * length if send_body else b""))
        assert reply.startswith(b"HTTP/1.1 " + status), (port, length, reply[:100])


def test_request_trickling_in_is_closed_after_60_seconds_in_total(server):
    # A byte every 2 s keeps each read well within the keep-alive time, on both
    # servers; only the bound on the whole request ends it.
    socks = {}
    for name, port in (("hls", server.hls_port), ("web", server.web_port)):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(b"POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n")
        socks[name] = s
    started = time.monotonic()
    closed_after = {}
    try:
        for _ in range(40):  # 80 s at most
            for name, s in socks.items():
                if name in closed_after:
                    continue
                try:
                    s.sendall(b"b")
                    gone = closed_by_server(s)
                except (BrokenPipeError, ConnectionResetError):
                    gone = True
                if gone:
                    closed_after[name] = time.monotonic() - started
            if len(closed_after) == len(socks) or time.monotonic() - started > 75:
                break
            time.sleep(2)
    finally:
        for s in socks.values():
            s.close()
    assert set(closed_after) == {"hls", "web"}, closed_after
    for name, after in closed_after.items():
        assert 50 <= after <= 70, (name, after)


# --- descriptors and connections --------------------------------------------------

def test_idle_connection_flood_under_1024_descriptors_does_not_lock_out_a_new_client(mirla):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < 3500:
        pytest.skip(f"the test needs 3,500 descriptors of its own; the hard limit is {hard}")
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    m = mirla()
    m.write_server_conf()
    m.start(prefix=["prlimit", "--nofile=1024:1024"])
    assert len(m.lines) == 2, m.lines
    assert re.search(r"^Max open files +1024 +1024 ", open(f"/proc/{m.proc.pid}/limits").read(), re.M)

    flood = []
    try:
        for _ in range(3000):
            flood.append(socket.create_connection(("127.0.0.1", m.hls_port), timeout=5))
        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", m.hls_port), timeout=1) as client:
            client.sendall(b"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n")
            reply = client.recv(100)
        assert reply.startswith(b"HTTP/1.1 404"), reply
        assert time.monotonic() - started < 1
        # The oldest idle connections made room; the newest are still open.
        assert closed_by_server(flood[0])
        assert not closed_by_server(flood[-1])
    finally:
        for s in flood:
            s.close()
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    assert m.stop() == 0
    # Connections are capped below the descriptor limit: accept never ran out.
    assert "accept failed" not in m.log("vod-error.log")


# --- request heads a proxy may read differently --------------------------------------

AMBIGUOUS_HEADS = [
    b"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n",
    b"GET nothing HTTP/1.1\r\nHost: x\r\n\r\n",
    b"GET ?a=1 HTTP/1.1\r\nHost: x\r\n\r\n",
    b"CONNECT example.com:443 HTTP/1.1\r\nHost: x\r\n\r\n",
    b"POST /nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
    b"POST /nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
    b"POST /nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n",
    b"POST /nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
    b"POST /nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\nContent-Length: 5\r\n\r\n",
    b"POST /nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
]


@pytest.mark.parametrize("server_port", ["hls", "web"])
def test_ambiguous_request_heads_get_400_at_once(server, server_port):
    port = server.hls_port if server_port == "hls" else server.web_port
    for head in AMBIGUOUS_HEADS:
        # No body follows: the answer must come without waiting for one.
        assert raw_exchange(port, head).startswith(b"HTTP/1.1 400 "), head
    # What stays valid: the absolute form and a plain chunked body.
    for request in (b"GET http://127.0.0.1/nothing HTTP/1.1\r\nHost: x\r\n\r\n",
                    b"POST /nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"):
        reply = raw_exchange(port, request)
        assert reply.startswith(b"HTTP/1.1 ") and not reply.startswith(b"HTTP/1.1 400"), (request, reply[:100])


# --- stopping --------------------------------------------------------------------------

class SlowAuthorisation(http.server.BaseHTTPRequestHandler):
    """A call-back that takes two seconds to say yes."""
    called = None

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.called.set()
        time.sleep(2)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def test_sigterm_refuses_new_connections_at_once_and_finishes_the_response_in_flight(mirla):
    called = threading.Event()
    handler = type("Handler", (SlowAuthorisation,), {"called": called})
    auth = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=auth.serve_forever, daemon=True).start()
    try:
        m = mirla()
        m.write_server_conf()
        m.add_app("vod", callback_url=f"http://127.0.0.1:{auth.server_address[1]}/auth")
        m.add_media("vod", "baseline.mp4")
        m.start()
        result = {}

        def fetch():
            try:
                result["reply"] = m.request("/vod/baseline.mp4/playlist.m3u8")
            except Exception as e:  # noqa: BLE001 - reported by the assertion below
                result["error"] = repr(e)

        fetcher = threading.Thread(target=fetch)
        fetcher.start()
        assert called.wait(5), "the playlist request never reached the call-back"
        m.proc.send_signal(signal.SIGTERM)

        refused = set()
        deadline = time.monotonic() + 1
        while len(refused) < 2 and time.monotonic() < deadline:
            for port in (m.hls_port, m.web_port):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
                except (ConnectionRefusedError, ConnectionResetError):
                    # A connection still in the closing listener's queue is reset.
                    refused.add(port)
            time.sleep(0.02)
        assert refused == {m.hls_port, m.web_port}
        assert m.proc.poll() is None  # still finishing the playlist

        fetcher.join(10)
        assert "error" not in result, result
        status, headers, body = result["reply"]
        assert status == 200 and body.startswith(b"#EXTM3U"), (status, body[:100])
        assert m.wait_exit(12) == 0
    finally:
        auth.shutdown()
        auth.server_close()
