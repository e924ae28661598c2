"""Movies as encoders really write them (ffmpeg, GStreamer's qtmux and mp4mux), played through the server and
decoded by ffmpeg from the playlist: every frame and every channel of the source must come out."""
import json
import re
import subprocess

import pytest

from conftest import MEDIA_DIR, Mirla


def probe(url_or_file, *options):
    """The video and audio streams as ffprobe decodes them: frames read, and the audio's channels and rate."""
    out = subprocess.run(["ffprobe", "-v", "error", *options, "-count_frames", "-show_entries",
                          "stream=index,codec_type,nb_read_frames,channels,sample_rate", "-of", "json",
                          str(url_or_file)], capture_output=True, text=True, timeout=120).stdout
    streams = {s["index"]: s for s in json.loads(out or "{}").get("streams", [])}  # listed again per program
    found = {}
    for s in streams.values():
        kind = s["codec_type"]
        if kind in ("video", "audio") and kind not in found:  # the first of each kind, as players take it
            found[kind] = {"frames": int(s.get("nb_read_frames", 0)), "channels": s.get("channels"),
                           "rate": int(s["sample_rate"]) if "sample_rate" in s else None}
    return found


def decode_errors(url_or_file):
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(url_or_file), "-f", "null", "-"],
                       capture_output=True, text=True, timeout=180)
    return r.stderr.strip(), r.returncode


def presentation_times(url_or_file, stream):
    """The presentation times of the decoded frames of one stream, in seconds, in presentation order."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "frame=pts_time",
                          "-of", "csv=p=0", str(url_or_file)], capture_output=True, text=True, timeout=120).stdout
    # Side data (such as the encoder's SEI) may follow the time as more fields.
    return [float(line.split(",")[0]) for line in out.splitlines() if re.fullmatch(r"-?[\d.]+", line.split(",")[0])]


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    m = Mirla(tmp_path_factory.mktemp("variants"))
    m.write_server_conf()
    for app, duration in (("s2", 2000), ("s4", 4000)):
        m.add_app(app, segment_duration=duration, cdn_origin=True)
        for fixture in MEDIA_DIR.glob("*.mp4"):
            m.add_media(app, fixture.name)
    m.start()
    yield m
    m.stop()


def get_playlist(m, app, movie):
    status, _, body = m.request(f"/{app}/{movie}/playlist.m3u8")
    return status, body.decode()


def segment_file(m, tmp_path, app, movie, index):
    status, _, body = m.request(f"/{app}/{movie}/media_{index}.ts")
    assert status == 200, (movie, index, status)
    path = tmp_path / f"{movie}.{index}.ts"
    path.write_bytes(body)
    return path


# (movie, application, what it exercises)
PLAYED = [
    ("baseline.mp4", "s2", "key frames every second, stereo 44.1 kHz"),
    ("long_gop.mp4", "s2", "key frames 5 s apart in 2 s segments"),
    ("one_keyframe.mp4", "s4", "a single key frame"),
    ("mono.mp4", "s2", "mono: the entry says 2 channels"),
    ("surround.mp4", "s2", "5.1: the entry says 2 channels"),
    ("rate88k.mp4", "s2", "88.2 kHz: the entry's 16-bit rate cannot hold it"),
    ("qt_ffmpeg.mp4", "s2", "ffmpeg -f mov: version 1 sound entry, esds in wave, mono"),
    ("qt_gst.mp4", "s2", "GStreamer qtmux: version 1 sound entry, esds in wave, 5.1"),
    ("mp4mux_gst.mp4", "s2", "GStreamer mp4mux"),
    ("two_audio.mp4", "s2", "an enabled stereo track and a disabled mono alternate"),
    ("audio_only.mp4", "s2", "no video track"),
    ("negative_cts.mp4", "s2", "B-frames with negative composition offsets"),
]


@pytest.mark.parametrize("movie,app,what", PLAYED, ids=[p[0] for p in PLAYED])
def test_every_frame_and_channel_of_the_source_is_served(server, tmp_path, movie, app, what):
    # The source as ffmpeg plays it. A movie of sound alone has no video to
    # end its last segment: every stored frame is sent, the encoder's priming
    # frame too, which the source's edit list hides from its decoded count.
    source = probe(MEDIA_DIR / movie, *(["-ignore_editlist", "1"] if movie == "audio_only.mp4" else []))
    url = server.url(f"/{app}/{movie}/playlist.m3u8")
    assert decode_errors(url) == ("", 0)
    served = probe(url)
    assert {kind: s["frames"] for kind, s in served.items()} == {kind: s["frames"] for kind, s in source.items()}
    if "audio" in source:
        first = probe(segment_file(server, tmp_path, app, movie, 0))
        assert (first["audio"]["channels"], first["audio"]["rate"]) == \
            (source["audio"]["channels"], source["audio"]["rate"])
    # Every EXTINF is at most the target duration.
    _, text = get_playlist(server, app, movie)
    target = int(re.search(r"#EXT-X-TARGETDURATION:(\d+)", text).group(1))
    durations = [float(d) for d in re.findall(r"#EXTINF:([\d.]+),", text)]
    assert durations and max(durations) <= target


def test_key_frames_further_apart_than_the_segment_length_raise_the_target(server):
    _, text = get_playlist(server, "s2", "long_gop.mp4")
    assert "#EXT-X-TARGETDURATION:5\r\n" in text
    assert re.findall(r"#EXTINF:([\d.]+),", text) == ["5", "5"]
    _, text = get_playlist(server, "s4", "one_keyframe.mp4")
    assert "#EXT-X-TARGETDURATION:6\r\n" in text and re.findall(r"#EXTINF:([\d.]+),", text) == ["6"]
    # Key frames within the target: the configured length, as always.
    assert "#EXT-X-TARGETDURATION:2\r\n" in get_playlist(server, "s2", "baseline.mp4")[1]


def test_a_file_cut_short_lists_and_serves_only_what_it_holds(server, tmp_path):
    # moov first, then 70 % of the data: as an upload in progress leaves it.
    whole = (MEDIA_DIR / "faststart.mp4").read_bytes()
    target = server.dir / "media" / "s2" / "cut.mp4"
    target.write_bytes(whole[:len(whole) * 7 // 10])
    status, text = get_playlist(server, "s2", "cut.mp4")
    assert status == 200
    listed = len(re.findall(r"^media_\d+\.ts\r$", text, re.M))
    assert 1 <= listed < 3  # the whole movie has 3
    assert decode_errors(server.url("/s2/cut.mp4/playlist.m3u8")) == ("", 0)
    for i in range(listed):
        assert decode_errors(segment_file(server, tmp_path, "s2", "cut.mp4", i)) == ("", 0)
    status, _, body = server.request(f"/s2/cut.mp4/media_{listed}.ts")
    assert (status, body) == (404, b"")
    assert f"ERROR - mirla::hls::media - the file does not hold the samples of segment {listed}, it is cut short : " \
        f"{target}" in server.log("vod-error.log")


REFUSED = [
    ("fragmented.mp4", "fragmented MP4 is not supported"),
    ("avc3.mp4", "video codec avc3 is not supported"),
    ("transport_stream.mp4", "not an MP4 file"),
    ("matroska.mp4", "not an MP4 file"),
]


@pytest.mark.parametrize("movie,reason", REFUSED, ids=[r[0] for r in REFUSED])
def test_a_refused_file_says_why(server, movie, reason):
    path = server.dir / "media" / "s2" / movie
    assert server.request(f"/s2/{movie}/playlist.m3u8")[0] == 500
    log = server.log("vod-error.log")
    assert f"ERROR - mirla::hls::playlist - can not get the meta data of the file : {path}\n" in log
    assert f"ERROR - mirla::hls::playlist - {reason} : {path}\n" in log
    assert server.request(f"/s2/{movie}/media_0.ts")[0] == 500
    assert f"ERROR - mirla::hls::media - {reason} : {path}\n" in server.log("vod-error.log")


@pytest.mark.parametrize("movie,codec", [("mp3_audio.mp4", "mp3"), ("ac3_audio.mp4", "ac-3")])
def test_sound_that_is_not_aac_is_left_out_with_a_warning(server, tmp_path, movie, codec):
    url = server.url(f"/s2/{movie}/playlist.m3u8")
    assert decode_errors(url) == ("", 0)
    served = probe(url)
    assert set(served) == {"video"}
    assert served["video"]["frames"] == probe(MEDIA_DIR / movie)["video"]["frames"]
    assert set(probe(segment_file(server, tmp_path, "s2", movie, 0))) == {"video"}
    path = server.dir / "media" / "s2" / movie
    assert "WARN - mirla::hls::file_format::mp4::moov - the audio track is left out, " \
        f"codec {codec} is not supported : {path}\n" in server.log("vod-error.log")


def test_a_movie_of_sound_alone_is_published_with_an_audio_program(server, tmp_path):
    status, text = get_playlist(server, "s2", "audio_only.mp4")
    assert status == 200
    assert re.findall(r"#EXTINF:([\d.]+),", text)[:1] == ["2.020136"]  # 87 AAC frames at 44.1 kHz
    segment = segment_file(server, tmp_path, "s2", "audio_only.mp4", 1)
    assert set(probe(segment)) == {"audio"}
    assert decode_errors(segment) == ("", 0)


def test_negative_composition_offsets_keep_pictures_in_order_and_sound_in_sync(server):
    url = server.url("/s2/negative_cts.mp4/playlist.m3u8")
    video = presentation_times(url, "v:0")
    assert len(video) == 100
    assert {round(b - a, 4) for a, b in zip(video, video[1:])} == {0.04}  # one picture every 40 ms, in order
    # The sound moves with the pictures: their first times lie as far apart as in the source.
    source = MEDIA_DIR / "negative_cts.mp4"
    source_gap = presentation_times(source, "v:0")[0] - presentation_times(source, "a:0")[0]
    served_gap = video[0] - presentation_times(url, "a:0")[0]
    assert abs(served_gap - source_gap) < 0.03, (served_gap, source_gap)  # within an AAC frame
