"""Movies as muxers write them today: larger than 4 GiB (64-bit box sizes, co64 chunk offsets, version 1 headers)
and with edit lists (the B-frame delay of the pictures, the encoder delay of the sound)."""
import json
import re
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import MEDIA_DIR, Mirla

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures"))
from widen_movie import widen  # noqa: E402


def decode_errors(path):
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-f", "null", "-"],
                       capture_output=True, text=True, timeout=120)
    return r.stderr.strip(), r.returncode


def first_times(path):
    """The first presentation time of the video (the lowest PTS: B-frames come out of order) and of the audio of a
    segment, in seconds, as ffprobe reads its packets."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "packet=codec_type,pts_time", "-of", "json",
                          str(path)], capture_output=True, text=True, timeout=60).stdout
    packets = json.loads(out)["packets"]
    video = min(float(p["pts_time"]) for p in packets if p["codec_type"] == "video")
    audio = next(float(p["pts_time"]) for p in packets if p["codec_type"] == "audio")
    return video, audio


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    base = tmp_path_factory.mktemp("layouts")
    m = Mirla(base)
    m.write_server_conf()
    storage = m.add_app("cdn", segment_duration=2000, cdn_origin=True)
    for name in ("bframes.mp4", "baseline.mp4", "qt_gst.mp4"):
        m.add_media("cdn", name)
    # bframes.mp4 with its samples past a 4.5 GiB hole that is never written (a sparse file).
    m.wide_start = widen(MEDIA_DIR / "bframes.mp4", storage / "wide.mp4")
    m.start()
    yield m
    m.stop()


def segments(m, movie):
    status, _, body = m.request(f"/cdn/{movie}/playlist.m3u8")
    assert status == 200, body
    return body.decode(), re.findall(r"media_\d+\.ts", body.decode())


def test_a_movie_larger_than_4_gib_plays_from_its_first_and_its_last_segment(server, tmp_path):
    wide = server.dir / "media" / "cdn" / "wide.mp4"
    assert wide.stat().st_size > 4 << 30 and server.wide_start > 4 << 30  # every sample lies above 4 GiB
    assert wide.stat().st_blocks * 512 < 16 << 20  # and the file takes almost no disk
    text, names = segments(server, "wide.mp4")
    source_text, source_names = segments(server, "bframes.mp4")
    assert text == source_text and len(names) == 3
    for name in (names[0], names[-1]):
        status, _, body = server.request(f"/cdn/wide.mp4/{name}")
        assert status == 200
        # The same samples, tables and edits as the movie it was made from: the same segment, byte for byte.
        assert body == server.request(f"/cdn/bframes.mp4/{name}")[2], name
        segment = tmp_path / name
        segment.write_bytes(body)
        assert decode_errors(segment) == ("", 0), name


@pytest.mark.parametrize("movie, audio_rate", [("bframes.mp4", 48000), ("baseline.mp4", 44100), ("qt_gst.mp4", 48000)])
def test_edit_lists_start_pictures_and_sound_together(server, tmp_path, movie, audio_rate):
    _, names = segments(server, movie)
    segment = tmp_path / "first.ts"
    segment.write_bytes(server.request(f"/cdn/{movie}/{names[0]}")[2])
    video, audio = first_times(segment)
    # ffmpeg's AAC starts one frame (its encoder delay) before the first picture; GStreamer's with it.
    assert abs(video - audio) <= 1024 / audio_rate + 1 / 90000, (video, audio)
    assert decode_errors(segment) == ("", 0)
