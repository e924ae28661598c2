"""Refusals and on-demand loading of the playlist endpoint."""
import hashlib
import json
import time

import pytest

from conftest import app_conf


@pytest.fixture
def srv(mirla):
    m = mirla()
    m.write_server_conf()
    m.add_app("vod", segment_duration=2000)
    m.add_media("vod", "baseline.mp4")
    m.add_media("vod", "baseline.mp4", "sub/dir/a.mp4")
    m.start()
    return m


@pytest.mark.parametrize("path,status,body", [
    ("/vod/playlist.m3u8", 404, b"invalid url"),
    ("/vod/../baseline.mp4/playlist.m3u8", 404, b"invalid url"),
    ("/vod/a.mp3/playlist.m3u8", 403, b"media is not supported"),
    ("/vod/a.mov/playlist.m3u8", 403, b"media is not supported"),
    ("/vod/a.MP4/playlist.m3u8", 403, b"media is not supported"),
    ("/vod/a.ts/playlist.m3u8", 403, b"media is not supported"),
    ("/nosuchapp/a.mp4/playlist.m3u8", 404, b"can not find the resources"),
    ("/vod/missing.mp4/playlist.m3u8", 404, b"can not find the resources"),
])
def test_refusals(srv, path, status, body):
    assert srv.request(path)[::2] == (status, body)


def test_refusal_log_lines(srv):
    srv.request("/vod/a.mp3/playlist.m3u8")
    srv.request("/vod/a.MP4/playlist.m3u8")
    srv.request("/nosuchapp/a.mp4/playlist.m3u8")
    srv.request("/vod/missing.mp4/playlist.m3u8")
    log = srv.log("vod-error.log")
    assert " - WARN - mirla::hls::playlist - the media type can not be supported : mp3\n" in log
    assert " - WARN - mirla::hls::playlist - the media type can not be supported : \n" in log
    assert " - WARN - mirla::hls::playlist - app config directory is not exsit : conf/nosuchapp\n" in log
    media = srv.dir / "media" / "vod" / "missing.mp4"
    assert f" - ERROR - mirla::hls::playlist - can not open media file : {media}\n" in log
    assert " - ERROR - mirla::hls::playlist - No such file or directory\n" in log


def test_nested_media_path(srv):
    assert srv.request("/vod/sub/dir/a.mp4/playlist.m3u8")[0] == 200


def test_application_created_after_start_is_loaded_on_demand(srv):
    srv.add_app("late", storage_dir=srv.dir / "media" / "vod", cdn_origin=True)
    status, _, body = srv.request("/late/baseline.mp4/playlist.m3u8")
    assert status == 200 and b"media_0.ts\r\n" in body
    # It is in the table now: a malformed file changes nothing until restart.
    (srv.conf / "late" / "application.json").write_text("{")
    assert srv.request("/late/baseline.mp4/playlist.m3u8")[0] == 200


def test_malformed_application_file(srv):
    (srv.conf / "bad").mkdir()
    (srv.conf / "bad" / "application.json").write_text('{"created": "x"}')
    assert srv.request("/bad/a.mp4/playlist.m3u8")[::2] == (500, b"internal error")
    log = srv.log("vod-error.log")
    assert " - ERROR - mirla::hls::playlist - app config file has some error,conf/bad/application.json\n" in log
    assert "missing field" in log


def test_unparsable_movie_is_500(srv):
    (srv.dir / "media" / "vod" / "junk.mp4").write_bytes(b"\x00\x00\x00\x08junk" * 100)
    assert srv.request("/vod/junk.mp4/playlist.m3u8")[::2] == (500, b"internal error")
    assert "can not get the meta data of the file : " in srv.log("vod-error.log")


def test_odd_queries_and_paths_are_answered(srv):
    assert srv.request("/vod/baseline.mp4/playlist.m3u8?" + "&" * 5000)[0] == 200
    assert srv.request("/vod/baseline.mp4/playlist.m3u8?" + "x" * 6000)[0] == 200
    assert srv.request("/vod/%2e%2e/baseline.mp4/playlist.m3u8")[0] == 404


@pytest.fixture
def guarded(mirla):
    m = mirla()
    m.write_server_conf()
    m.add_app("tok", segment_duration=2000, token_protect=True, shared_key="secret")
    m.add_app("white", segment_duration=2000, white="10.0.0.1")
    m.add_app("black", segment_duration=2000, black="127.0.0.*")
    for app in ("tok", "white", "black"):
        m.add_media(app, "baseline.mp4")
    m.start()
    return m


def token_query(key, app, media, expiry):
    digest = hashlib.md5((key + app + media + expiry.lower()).encode()).hexdigest()
    return f"zemraExpiredTime={expiry}&zemraSecurityToken={digest}"


def test_access_rules(guarded):
    future = "%x" % (int(time.time()) + 3600)
    past = "%x" % (int(time.time()) - 10)
    assert guarded.request("/tok/baseline.mp4/playlist.m3u8")[::2] == (403, b"invalid request")
    assert guarded.request("/tok/baseline.mp4/playlist.m3u8?" + token_query("secret", "tok", "baseline.mp4", future))[0] == 200
    assert guarded.request("/tok/baseline.mp4/playlist.m3u8?" + token_query("secret", "tok", "baseline.mp4", past))[0] == 403
    assert guarded.request("/tok/baseline.mp4/playlist.m3u8?" + token_query("wrong", "tok", "baseline.mp4", future))[0] == 403
    assert guarded.request("/white/baseline.mp4/playlist.m3u8")[::2] == (403, b"Client IP was blocked")
    assert guarded.request("/black/baseline.mp4/playlist.m3u8")[::2] == (403, b"Client IP was blocked")
    assert guarded.request("/black/baseline.mp4/media_0.ts?sid=x")[0] == 403
    log = guarded.log("vod-error.log")
    assert " - WARN - mirla::hls::playlist - the url is invalid : /tok/baseline.mp4/playlist.m3u8?\n" in log
    assert " - WARN - mirla::hls::playlist - the client ip was blocked : 127.0.0.1\n" in log
    assert " - WARN - mirla::hls::media - the client IP was blocked : 127.0.0.1\n" in log
    assert "token is expired, exccess time " in log


def test_recording_stream_through_the_streaming_server(mirla):
    m = mirla()
    m.write_server_conf()
    rec = m.dir / "nvr" / "door"
    hour = rec / "20220601_100000_000" / "20220601_1000"
    hour.mkdir(parents=True)
    payload = bytes(range(256)) * 10
    (hour / "100000_000_100010_000.ts").write_bytes(payload)
    (m.conf / "nvr.txt").write_text(f"# cameras\ncam/door  {rec}/\n")
    m.start()
    status, headers, body = m.request("/cam/door/20220601_100000_000/20220601_1000/100000_000_100010_000.ts")
    assert (status, body) == (200, payload)
    assert headers["Cache-Control"] == "max-age=3600"
    assert m.request("/cam/door/playlist.m3u8?start_time=abc")[::2] == (404, b"invalid url")
