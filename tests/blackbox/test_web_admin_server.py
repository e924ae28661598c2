"""Media browser, statistics, server information and pages through the console."""
import json
import re
import time
import urllib.parse

import pytest

from conftest import app_conf
from console_client import PASSWORD_FILE, Console


@pytest.fixture
def web(mirla):
    m = mirla()
    m.write_server_conf()
    m.add_app("vod")
    m.add_app("live")
    m.add_app("locked", storage_dir=m.dir / "media" / "vod", token_protect=True, shared_key="s3cret")
    for name in ("a.mp4", "b.mp4"):
        m.add_media("vod", "baseline.mp4", name)
    m.add_media("live", "baseline.mp4", "a.mp4")
    (m.conf / "admin.password").write_text(PASSWORD_FILE)
    static = m.dir / "static"
    static.mkdir()
    (static / "login.html").write_text("<p>login</p>")
    (static / "index.html").write_text("<p>main</p>")
    (static / "app.js").write_text("let x;")
    (m.conf / "text_zh.json").write_text('{"a":"b"}\n')
    (m.conf / "text_en.json").write_text('{"a":"english"}')
    m.start()
    m.console = Console(m)
    assert m.console.login()[0] == 200
    return m


def test_paging_of_45_entries(web):
    many = web.dir / "media" / "vod" / "many"
    many.mkdir()
    for i in range(45):
        (many / f"f{i}.mp4").write_bytes(b"x")
    pages = {}
    for page in (1, 2, 3, 9):
        status, pages[page] = web.console.json("GET", f"/apps/vod/files/{page}?dir=/many")
        assert status == 200
        assert (pages[page]["total_page"], pages[page]["total_count"]) == (3, 45)
        assert pages[page]["relative_path"] == "/many" and pages[page]["sep"] == "/"
    assert [len(pages[p]["list"]) for p in (1, 2, 3)] == [20, 20, 5]
    assert pages[9] == pages[3] and pages[3]["page"] == 3
    names = [e["name"] for p in (1, 2, 3) for e in pages[p]["list"]]
    assert sorted(names) == sorted(f"f{i}.mp4" for i in range(45))

    status, root = web.console.json("GET", "/apps/vod/files/1?dir=")
    assert status == 200 and root["relative_path"] == ""
    assert {(e["name"], e["is_directory"]) for e in root["list"]} == {
        ("a.mp4", False), ("b.mp4", False), ("many", True)}
    assert web.console.call("GET", "/apps/vod/files/1")[0] == 400  # dir is required


@pytest.mark.parametrize("target", [
    "/apps/vod/files/1?dir=/..", "/apps/vod/files/1?dir=/../..", "/apps/vod/files/1?dir=%2F..%2Flive",
    "/apps/vod/files/1?dir=%5C..", "/apps/vod/files/1?dir=/many/..%5C..", "/apps/vod/files/1?dir=..",
    "/apps/vod/files/1?dir=x", "/apps/vod/files/x?dir=", "/apps/vod/files/65536?dir=",
])
def test_listing_refusals(web, target):
    assert web.console.json("GET", target) == (404, {"code": 404, "message": "can not read file list from the directory"})


def test_detail_gives_a_signed_url_the_playlist_endpoint_accepts(web):
    status, detail = web.console.json("POST", "/apps/locked/file/detail", {"file": "a.mp4", "dir": ""})
    assert status == 200
    assert detail["size"] == (web.dir / "media" / "vod" / "a.mp4").stat().st_size
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", detail["mtime"])
    url = urllib.parse.urlsplit(detail["url"])
    assert f"{url.scheme}://{url.netloc}/" == f"http://127.0.0.1:{web.hls_port}/"
    assert url.path == "/locked/a.mp4/playlist.m3u8"
    query = urllib.parse.parse_qs(url.query)
    expiry = int(query["zemraExpiredTime"][0], 16)
    assert abs(expiry - (time.time() + 3600)) < 600
    status, _, body = web.request(f"{url.path}?{url.query}")
    assert status == 200 and body.startswith(b"#EXTM3U")
    tampered = url.query.replace(query["zemraSecurityToken"][0], "0" * 32)
    assert web.request(f"{url.path}?{tampered}")[0] == 403
    assert web.request(url.path)[0] == 403

    status, plain = web.console.json("POST", "/apps/vod/file/detail", {"file": "a.mp4", "dir": ""})
    assert plain["url"] == f"http://127.0.0.1:{web.hls_port}/vod/a.mp4/playlist.m3u8"


def test_detail_refusals(web):
    (web.dir / "media" / "secret").write_text("x")
    for body in [{"file": "../secret", "dir": ""}, {"file": "secret", "dir": ".."}, {"file": "x", "dir": "\\..\\.."}]:
        assert web.console.json("POST", "/apps/vod/file/detail", body) == (
            500, {"code": 500, "message": "can not get file detail"})
    assert web.console.json("POST", "/apps/vod/file/detail", {"file": "none.mp4", "dir": ""})[0] == 500
    assert ("meet exception when get the metadata of a file: No such file or directory (os error 2"
            in web.log("vod-error.log"))
    assert web.console.json("POST", "/apps/nope/file/detail", {"file": "a.mp4", "dir": ""})[0] == 404
    assert " - WARN - mirla::web_admin::files - an not get app info,maybe it is not exist : nope\n" in web.log()


def test_audience_counts_with_filler_entries(web):
    filler = {"file_name": "---", "number": 0}
    assert web.console.json("GET", "/server/statistic") == (
        200, {"code": 200, "data": {"hls": {"number": 0, "top10": [filler] * 10}}})
    for path, times in [("/vod/a.mp4", 3), ("/vod/b.mp4", 1), ("/live/a.mp4", 2)]:
        for _ in range(times):
            assert web.request(path + "/playlist.m3u8")[0] == 200
    assert web.console.json("GET", "/apps/vod/statistic")[1]["data"]["hls"] == {
        "number": 4, "top10": [{"file_name": "a.mp4", "number": 3}, {"file_name": "b.mp4", "number": 1}] + [filler] * 8}
    assert web.console.json("GET", "/server/statistic")[1]["data"]["hls"] == {
        "number": 6, "top10": [{"file_name": "a.mp4", "number": 5}, {"file_name": "b.mp4", "number": 1}] + [filler] * 8}
    assert web.console.json("GET", "/apps/none/statistic")[1]["data"]["hls"] == {"number": 0, "top10": [filler] * 10}


def test_tcp_port_round_trip(web):
    server_file = web.conf / "server.json"
    original = json.loads(server_file.read_text())
    assert web.console.json("GET", "/server/tcpPort") == (
        200, {"code": 200, "data": {"http": {"ip_addr": "127.0.0.1", "port": web.hls_port}}})
    for bad in [65536, -1, "80", 80.5, None]:
        assert web.console.call("POST", "/server/tcpPort", {"http": {"ip_addr": "0.0.0.0", "port": bad}})[0] == 400
    assert json.loads(server_file.read_text()) == original

    assert web.console.json("POST", "/server/tcpPort", {"http": {"ip_addr": "0.0.0.0", "port": 9000}}) == (
        200, {"code": 200, "message": "save tcp port success"})
    stored = json.loads(server_file.read_text())
    assert stored["server"]["hls"] == {"ip_addr": "0.0.0.0", "port": 9000}
    assert stored["server"]["web"] == original["server"]["web"]
    assert server_file.read_text() == json.dumps(stored, indent=2)
    assert web.console.json("GET", "/server/tcpPort")[1]["data"]["http"]["port"] == 9000
    assert web.request("/vod/a.mp4/playlist.m3u8")[0] == 200  # still on the old port until restart
    assert " - INFO - mirla::web_admin::tcp_port - save server setting success!\n" in web.log()


def test_tcp_port_with_a_broken_server_file(web):
    (web.conf / "server.json").write_text('{"server": ')
    assert web.console.json("GET", "/server/tcpPort") == (500, {"code": 500, "message": "can not get tcp port info"})
    assert web.console.json("POST", "/server/tcpPort", {"http": {"ip_addr": "0.0.0.0", "port": 9000}}) == (
        500, {"code": 500, "message": "save tcp port fail"})
    errors = web.log("vod-error.log").splitlines()
    assert len([l for l in errors if "meet exception when parse server config file: " in l]) == 1
    assert len([l for l in errors if "meet exception parse server config file: " in l]) == 1
    assert (web.conf / "server.json").read_text() == '{"server": '


def test_version_and_os_information(web):
    first = web.console.json("GET", "/server/version")
    assert first[0] == 200 and first[1]["data"]["version"] == "1.0.0"
    assert abs(first[1]["data"]["start_time"] - time.time()) < 600
    assert web.console.json("GET", "/server/version") == first

    status, headers, body = web.console.call("GET", "/server/osInfo")
    info = json.loads(body)["data"]
    assert status == 200 and headers["Content-Type"] == "application/json"
    assert list(info) == ["os", "hostname", "arch", "release", "totalmem", "freemem", "avail", "buffers",
                          "cached", "swap_total", "swap_free", "cpunum", "cpuspeed", "proc_total"]
    assert info["os"] == "Linux" and info["arch"] == "x86_64"
    assert info["totalmem"] > 0 and info["cpunum"] > 0 and info["proc_total"] > 0
    assert round(info["totalmem"], 2) == info["totalmem"]


def test_pages_language_and_static_files(web):
    anonymous = Console(web)
    assert anonymous.call("GET", "/")[::2] == (200, b"<p>login</p>")
    assert anonymous.call("GET", "/resources/text")[::2] == (200, b'{"code":200,"resource":{"a":"b"}\n}')
    assert anonymous.call("GET", "/?language=en")[0] == 200
    assert anonymous.call("GET", "/resources/text")[2] == b'{"code":200,"resource":{"a":"english"}}'
    status, headers, _ = anonymous.call("GET", "/main")
    assert (status, headers["Location"]) == (302, "/")

    console = web.console
    assert console.call("GET", "/main")[::2] == (200, b"<p>main</p>")
    status, headers, body = console.call("GET", "/static/app.js")
    assert (status, body) == (200, b"let x;") and "Last-Modified" in headers
    assert console.call("GET", "/static/../conf/admin.password")[0] == 404
    assert console.call("GET", "/static/%2e%2e/conf/admin.password")[0] == 404

    console.call("GET", "/?language=fr")
    console.call("GET", "/logout")
    assert console.call("GET", "/main")[0] == 302
    assert console.call("GET", "/resources/text")[2] == b'{"code":200,"resource":{"a":"b"}\n}'

    (web.dir / "static" / "login.html").unlink()
    assert console.call("GET", "/")[::2] == (200, b"internal error")
