"""Playlists and segments of real movies, played by ffmpeg and checked with ffprobe as a player would."""
import hashlib
import http.server
import json
import re
import subprocess
import threading

import pytest

from conftest import MEDIA_DIR


def ffmpeg_errors(url_or_file):
    """What `ffmpeg -v error` prints while decoding everything (empty when all is well)."""
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(url_or_file), "-f", "null", "-"],
                       capture_output=True, text=True, timeout=120)
    return (r.stderr.strip(), r.returncode)


def video_pts(url_or_file):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts",
                          "-of", "csv=p=0", str(url_or_file)], capture_output=True, text=True, timeout=120).stdout
    # Side data (such as the encoder's SEI) may follow the PTS as more fields.
    return [int(line.split(",")[0]) for line in out.splitlines() if line.split(",")[0].isdigit()]


def frame_count(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames", "-of", "csv=p=0", str(path)],
                         capture_output=True, text=True, timeout=60).stdout
    return int(out.split()[0])  # the stream is listed again under its program


@pytest.fixture
def vod(mirla):
    m = mirla()
    m.write_server_conf()
    m.add_app("vod", segment_duration=2000)
    m.add_app("cdn", segment_duration=2000, cdn_origin=True)
    for name in ("baseline.mp4", "bframes.mp4", "video_only.mp4", "audio_only.mp4"):
        m.add_media("vod", name)
        m.add_media("cdn", name)
    m.start()
    return m


def playlist(m, path, query=""):
    status, headers, body = m.request(path + ("?" + query if query else ""))
    return status, headers, body.decode()


def test_playlist_text_and_headers(vod):
    status, headers, text = playlist(vod, "/vod/baseline.mp4/playlist.m3u8")
    assert status == 200
    assert headers["Content-Type"] == "application/vnd.apple.mpegurl"
    assert headers["Cache-Control"] == "no-cache"
    assert not text.endswith("\n") and text.endswith("\r\n#EXT-X-ENDLIST")
    lines = text.split("\r\n")
    assert lines[:4] == ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:2", "#EXT-X-MEDIA-SEQUENCE:0"]
    sids = set()
    for i, (extinf, uri) in enumerate(zip(lines[4:-1:2], lines[5:-1:2])):
        assert extinf == "#EXTINF:2,"  # 6 s at 1 s GOPs in 2 s segments
        m = re.fullmatch(r"media_(\d+)\.ts\?sid=(\d{10}[0-9A-Za-z]{22})", uri)
        assert m and int(m.group(1)) == i, uri
        sids.add(m.group(2))
    assert len(lines) == 4 + 2 * 3 + 1 and len(sids) == 1
    log = vod.log()
    assert "the hls playback will have a session : " + sids.pop() in log
    assert "success get meta data and segments info from the file : " in log

    # Every request opens its own session.
    _, _, again = playlist(vod, "/vod/baseline.mp4/playlist.m3u8")
    assert again != text


@pytest.mark.parametrize("movie", ["baseline.mp4", "bframes.mp4", "video_only.mp4"])
@pytest.mark.parametrize("app", ["vod", "cdn"])
def test_ffmpeg_plays_the_whole_playlist(vod, movie, app):
    assert ffmpeg_errors(vod.url(f"/{app}/{movie}/playlist.m3u8")) == ("", 0)


def test_bframe_movie_presents_pictures_in_order(vod):
    pts = video_pts(vod.url("/vod/bframes.mp4/playlist.m3u8"))
    assert len(pts) == 150
    steps = {b - a for a, b in zip(pts, pts[1:])}
    assert steps == {3600}, steps


def test_later_segment_decodes_on_its_own(vod, tmp_path):
    _, _, text = playlist(vod, "/cdn/bframes.mp4/playlist.m3u8")
    assert "media_2.ts" in text
    status, headers, body = vod.request("/cdn/bframes.mp4/media_2.ts")
    assert status == 200 and headers["Content-Type"] == "video/MP2T"
    assert headers["Cache-Control"] == "max-age=3600"
    seg = tmp_path / "seg2.ts"
    seg.write_bytes(body)
    assert ffmpeg_errors(seg) == ("", 0)
    assert frame_count(seg) == 50


def test_audio_only_movie_is_published(vod):
    status, _, text = playlist(vod, "/vod/audio_only.mp4/playlist.m3u8")
    assert status == 200
    assert text.count("#EXTINF") == 2 and text.endswith("#EXT-X-ENDLIST")  # 4 s in 2 s segments
    assert ffmpeg_errors(vod.url("/vod/audio_only.mp4/playlist.m3u8")) == ("", 0)


def test_cdn_origin_needs_no_session_and_is_cacheable(vod):
    status, headers, text = playlist(vod, "/cdn/baseline.mp4/playlist.m3u8")
    assert status == 200 and headers["Cache-Control"] == "max-age=1"
    assert "media_0.ts\r\n" in text and "sid=" not in text
    assert "will have a session" not in vod.log()


def test_cdn_segment_before_any_playlist_is_built_on_demand(vod):
    status, _, body = vod.request("/cdn/video_only.mp4/media_1.ts")
    assert status == 200 and len(body) % 188 == 0 and body[0] == 0x47


def test_session_rules_of_segment_requests(vod):
    _, _, text = playlist(vod, "/vod/baseline.mp4/playlist.m3u8")
    sid = re.search(r"sid=(\w+)", text).group(1)
    assert vod.request(f"/vod/baseline.mp4/media_0.ts?sid={sid}")[0] == 200
    assert vod.request(f"/vod/baseline.mp4/media_0.ts?x=1&sid={sid}&sid=zzz")[0] == 200
    assert vod.request("/vod/baseline.mp4/media_0.ts")[:2] == (404, {**vod.request("/vod/baseline.mp4/media_0.ts")[1]})
    assert vod.request("/vod/baseline.mp4/media_0.ts?sid=nope")[0] == 404
    assert vod.request(f"/vod/baseline.mp4/media_3.ts?sid={sid}")[0] == 500  # beyond the plan
    # Sequence numbers are 32 bits wide (a day-long movie in 1 s segments has 86400); beyond that the name is invalid.
    assert vod.request(f"/vod/baseline.mp4/media_65536.ts?sid={sid}")[0] == 500  # beyond the plan
    assert vod.request(f"/vod/baseline.mp4/media_4294967296.ts?sid={sid}")[0] == 404
    log = vod.log("vod-error.log")
    assert "the sid in the query paramter is missing" in log
    assert "the sid in the url is invalid : nope" in log
    assert "the segment sequence in the url is invalid : /vod/baseline.mp4/media_4294967296.ts" in log
    assert "the segment sequence in the url is invalid : /vod/baseline.mp4/media_65536.ts" not in log


def test_head_of_a_segment_announces_its_length(vod):
    get = vod.request("/cdn/baseline.mp4/media_1.ts")
    head = vod.request("/cdn/baseline.mp4/media_1.ts", method="HEAD")
    assert head[0] == 200 and head[2] == b""
    assert head[1]["Content-Length"] == str(len(get[2]))


class KeyServer:
    def __init__(self, key):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", "16")
                self.end_headers()
                self.wfile.write(key)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/key.bin"

    def close(self):
        self.httpd.shutdown()


@pytest.fixture
def key_server():
    key = bytes(range(16))
    s = KeyServer(key)
    yield key, s.url
    s.close()


@pytest.mark.parametrize("app", ["vod", "cdn"])
def test_aes128_movie_plays_and_decrypts_to_the_plain_segment(mirla, key_server, tmp_path, app):
    key, url = key_server
    m = mirla()
    m.write_server_conf()
    m.add_app(app, segment_duration=2000, cdn_origin=(app == "cdn"))
    m.add_app("plain", segment_duration=2000, cdn_origin=True)
    m.add_media(app, "bframes.mp4")
    m.add_media("plain", "bframes.mp4")
    m.add_key(app, "bframes.mp4", key.hex(), url)
    m.start()

    status, _, text = playlist(m, f"/{app}/bframes.mp4/playlist.m3u8")
    assert status == 200
    assert f'#EXT-X-KEY:METHOD=AES-128,URI="{url}"\r\n' in text
    assert f"the media need encrypted by AES : conf/{app}/keys/bframes.mp4.key" in m.log()
    assert key.hex() not in m.log()
    assert ffmpeg_errors(m.url(f"/{app}/bframes.mp4/playlist.m3u8")) == ("", 0)

    segment_uri = text.split("\r\n")[8]  # after the key line and segment 0
    assert segment_uri.startswith("media_1.ts")
    _, _, encrypted = m.request(f"/{app}/bframes.mp4/{segment_uri}")
    _, _, plain = m.request("/plain/bframes.mp4/media_1.ts")
    assert len(encrypted) % 16 == 0 and 1 <= len(encrypted) - len(plain) <= 16
    enc_file = tmp_path / "enc.ts"
    enc_file.write_bytes(encrypted)
    decrypted = subprocess.run(["openssl", "aes-128-cbc", "-d", "-K", key.hex(), "-iv", "%032x" % 1,
                                "-in", str(enc_file)], capture_output=True, check=True).stdout
    assert hashlib.sha256(decrypted).digest() == hashlib.sha256(plain).digest()
