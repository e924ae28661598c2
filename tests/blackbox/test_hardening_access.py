"""Access hardening, tried against a running server as an attacker would."""
import hashlib
import os
import socket
import threading
import time

import pytest


def token_query(key, app, media, expiry):
    digest = hashlib.md5((key + app + media + expiry.lower()).encode()).hexdigest()
    return f"zemraExpiredTime={expiry}&zemraSecurityToken={digest}"


def sid_of(playlist_body):
    line = next(l for l in playlist_body.decode().split("\r\n") if l.startswith("media_"))
    return line.split("?sid=", 1)[1]


@pytest.fixture
def two_apps(mirla):
    """An open application and a token-protected, encrypted one."""
    m = mirla()
    m.write_server_conf()
    m.add_app("open")
    m.add_media("open", "baseline.mp4")
    m.add_app("paid", token_protect=True, shared_key="secret")
    m.add_media("paid", "bframes.mp4")
    m.add_key("paid", "bframes.mp4", "00112233445566778899aabbccddeeff", "https://keys.example/k")
    m.start()
    return m


def test_a_session_opens_only_its_own_movie(two_apps):
    m = two_apps
    status, _, body = m.request("/open/baseline.mp4/playlist.m3u8")
    assert status == 200
    sid = sid_of(body)
    # The free movie's session must not fetch the paid, encrypted movie, in
    # the clear or at all; nor another movie of its own application.
    for path in ("/paid/bframes.mp4/media_0.ts", "/open/bframes.mp4/media_0.ts"):
        assert m.request(f"{path}?sid={sid}")[0] == 404, path
    assert f" - WARN - mirla::hls::media - the sid in the url is invalid : {sid}\n" in m.log("vod-error.log")
    # Its own movie still plays.
    assert m.request(f"/open/baseline.mp4/media_0.ts?sid={sid}")[0] == 200


def test_a_refused_session_is_not_kept_alive(two_apps):
    m = two_apps
    sid = sid_of(m.request("/open/baseline.mp4/playlist.m3u8")[2])
    # Requests for another movie under this sid do not count as its activity:
    # it expires 30 s after the playlist (plus at most one 2 s sweep).
    deadline = time.time() + 36
    while time.time() < deadline:
        assert m.request(f"/paid/bframes.mp4/media_0.ts?sid={sid}")[0] == 404
        time.sleep(1)
    assert m.request(f"/open/baseline.mp4/media_0.ts?sid={sid}")[0] == 404


@pytest.fixture
def recordings(mirla):
    m = mirla()
    m.write_server_conf()
    payload = bytes(range(256)) * 4
    for stream in ("cam/door", "free/door", "tok/door"):
        rec = m.dir / "nvr" / stream
        hour = rec / "20220601_100000_000" / "20220601_1000"
        hour.mkdir(parents=True)
        (hour / "100000_000_100010_000.ts").write_bytes(payload)
    (m.conf / "nvr.txt").write_text("".join(f"{s}/door {m.dir}/nvr/{s}/door/\n" for s in ("cam", "free", "tok")))
    m.add_app("cam", white="10.1.2.*")
    m.add_app("tok", token_protect=True, shared_key="secret")
    m.start()
    m.payload = payload
    return m


RECORDED = "/door/20220601_100000_000/20220601_1000/100000_000_100010_000.ts"
WINDOW = "start_time=1654070400000&end_time=1654092000000"


def test_recordings_follow_their_applications_address_lists(recordings):
    m = recordings
    assert m.request("/cam/door/playlist.m3u8?" + WINDOW)[::2] == (403, b"Client IP was blocked")
    assert m.request("/cam" + RECORDED)[0] == 403
    log = m.log("vod-error.log")
    assert " - WARN - mirla::hls::playlist - the client ip was blocked : 127.0.0.1\n" in log
    assert " - WARN - mirla::hls::media - the client IP was blocked : 127.0.0.1\n" in log
    # A recording whose name is no application is open as before.
    assert m.request("/free" + RECORDED)[::2] == (200, m.payload)
    assert m.request("/free/door/playlist.m3u8?" + WINDOW)[0] == 200


def test_recordings_of_a_token_protected_application_need_the_token(recordings):
    m = recordings
    assert m.request("/tok/door/playlist.m3u8?" + WINDOW)[::2] == (403, b"invalid request")
    future = "%x" % (int(time.time()) + 3600)
    signed = m.request("/tok/door/playlist.m3u8?" + WINDOW + "&" + token_query("secret", "tok", "door", future))
    assert signed[0] == 200, signed
    assert b"100000_000_100010_000.ts" in signed[2]
    # The recorded files themselves carry no token (players fetch them from
    # the playlist as they are): only the address lists apply to them.
    assert m.request("/tok" + RECORDED)[0] == 200


def test_a_fifo_in_a_storage_directory_hangs_nothing(mirla):
    m = mirla()
    m.write_server_conf()
    storage = m.add_app("vod")
    m.add_media("vod", "baseline.mp4")
    os.mkfifo(storage / "trap.mp4")
    m.start()
    results = []

    def ask(path):
        results.append(m.request(path)[0])

    # More requests than the server has handler threads, each of which
    # would wait forever for a writer on the FIFO.
    paths = ["/vod/trap.mp4/playlist.m3u8"] * 20 + ["/vod/trap.mp4/media_0.ts?sid=x"] * 20
    threads = [threading.Thread(target=ask, args=(p,), daemon=True) for p in paths]
    for t in threads:
        t.start()
    for t in threads:
        t.join(10)
    assert len(results) == len(paths) and set(results) == {404}, results
    assert m.request("/vod/baseline.mp4/playlist.m3u8")[0] == 200
    assert " - ERROR - mirla::hls::playlist - can not open media file : " in m.log("vod-error.log")


def test_a_silent_call_back_service_holds_up_no_other_application(mirla):
    # A service that accepts the call-back's connection and never answers.
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(512)
    held = []
    stop = threading.Event()

    def accept_forever():
        silent.settimeout(0.2)
        while not stop.is_set():
            try:
                held.append(silent.accept()[0])
            except OSError:
                pass

    threading.Thread(target=accept_forever, daemon=True).start()
    try:
        m = mirla()
        m.write_server_conf()
        m.add_app("slow", callback_url=f"http://127.0.0.1:{silent.getsockname()[1]}/auth")
        m.add_media("slow", "baseline.mp4")
        m.add_app("open")
        m.add_media("open", "baseline.mp4")
        m.start()
        statuses = []

        def ask():
            statuses.append(m.request("/slow/baseline.mp4/playlist.m3u8")[0])

        waiting = [threading.Thread(target=ask, daemon=True) for _ in range(200)]
        for t in waiting:
            t.start()
        time.sleep(1)  # every one of them is now waiting on the service
        assert not statuses
        started = time.monotonic()
        assert m.request("/open/baseline.mp4/playlist.m3u8")[0] == 200
        elapsed = time.monotonic() - started
        assert elapsed < 1, elapsed  # today's figure is about 10 ms; before, many seconds
        # The waiting ones are refused once the service has had its time.
        for t in waiting:
            t.join(15)
        assert statuses.count(403) == 200, statuses
        assert "reject by remote system : http://127.0.0.1:" in m.log("vod-error.log")
    finally:
        stop.set()
        for s in held:
            s.close()
        silent.close()
