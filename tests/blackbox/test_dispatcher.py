"""The streaming server's routing, headers and connection handling, seen from outside."""
import socket
import time


def test_unmatched_path_is_404_invalid_url(server):
    status, headers, body = server.request("/nothing/here?x=1")
    assert (status, body) == (404, b"invalid url")
    assert "Cache-Control" not in headers
    assert " - WARN - mirla::hls::dispatcher - the url is invalid : /nothing/here?x=1\n" in server.log("vod-error.log")
    assert " - INFO - mirla::hls::dispatcher - new request from : 127.0.0.1, url = /nothing/here?x=1\n" in server.log()


def test_playlist_path_reaches_the_playlist_endpoint(server):
    # One component after the application: the endpoint answers 404 "invalid url" without a log line.
    status, _, body = server.request("/vod/playlist.m3u8")
    assert (status, body) == (404, b"invalid url")
    assert "the url is invalid" not in server.log()


def test_segment_path_reaches_the_media_endpoint(server):
    status, _, body = server.request("/vod/media_0.ts")
    assert (status, body) == (404, b"")
    assert "url is invalid : /vod/media_0.ts" in server.log()


def test_every_method_takes_the_same_path(server):
    for method in ("GET", "HEAD", "OPTIONS", "POST", "PUT", "DELETE"):
        status, headers, body = server.request("/nothing", method=method, body=b"x" if method == "POST" else None)
        assert status == 404, method
        if method == "HEAD":
            assert body == b"" and headers["Content-Length"] == str(len("invalid url"))
        else:
            assert body == b"invalid url", method


def test_keep_alive_serves_several_requests_on_one_connection(server):
    conn = server.connect()
    conn.request("GET", "/a")
    r = conn.getresponse()
    r.read()
    sock = conn.sock
    for _ in range(3):
        conn.request("GET", "/b")
        r = conn.getresponse()
        assert r.read() == b"invalid url"
        assert conn.sock is sock
    conn.close()


def test_bad_input_gets_400_or_431_and_the_server_stays_up(server):
    def raw(data):
        with socket.create_connection(("127.0.0.1", server.hls_port), timeout=5) as s:
            s.sendall(data)
            return s.recv(200)

    assert raw(b"GARBAGE\r\n\r\n").startswith(b"HTTP/1.1 400")
    assert raw(b"GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n").startswith(b"HTTP/1.1 400")
    big = b"GET / HTTP/1.1\r\nHost: x\r\nX: " + b"a" * 100000 + b"\r\n\r\n"
    assert raw(big)[:12] in (b"HTTP/1.1 431", b"HTTP/1.1 400")
    status, _, _ = server.request("/still/alive")
    assert status == 404


def test_non_utf8_path_is_handled(server):
    with socket.create_connection(("127.0.0.1", server.hls_port), timeout=5) as s:
        s.sendall(b"GET /vod/\xff\xfe/playlist.m3u8 HTTP/1.1\r\nHost: x\r\n\r\n")
        assert s.recv(200).startswith(b"HTTP/1.1 404")
