"""Applications and their settings through the console, checked on disk and on the streaming side."""
import json
import os
import re
import urllib.parse

import pytest

from conftest import app_conf
from console_client import PASSWORD_FILE, Console, tree

TEMPLATE = app_conf("media/new", segment_duration=6000, version=4, cross_domain=False, shared_key="ünï")
SETTING = {"cdn_origin": True, "storage_dir": "media/vod", "segment_duration": 4000,
           "ip_white_list": "", "ip_black_list": "10.9.9.9", "token_protect": True,
           "shared_key": "k3y", "callback_url": ""}


@pytest.fixture
def web(mirla):
    m = mirla()
    m.write_server_conf()
    m.add_app("vod")
    m.add_media("vod", "baseline.mp4", "a.mp4")
    (m.conf / "vod" / "application.json").write_text(json.dumps(dict(app_conf(m.dir / "media" / "vod"),
                                                                      created="20240601000000")))
    m.add_app("live")
    (m.conf / "live" / "application.json").write_text(json.dumps(dict(app_conf(m.dir / "media" / "live"),
                                                                       created="20230601000000")))
    (m.conf / "application.json").write_text(json.dumps(TEMPLATE))
    (m.conf / "empty").mkdir()
    (m.conf / "admin.password").write_text(PASSWORD_FILE)
    m.start()
    m.console = Console(m)
    assert m.console.login()[0] == 200
    return m


def test_list_is_oldest_first_without_template_or_empty_directories(web):
    assert web.console.call("GET", "/apps")[::2] == (
        200, b'{"code":200,"list":[{"name":"live","created":"20230601000000"},'
             b'{"name":"vod","created":"20240601000000"}]}')


def test_creation_copies_the_template_in_the_written_form(web):
    assert web.console.json("POST", "/app", {"app_name": "new"}) == (200, {"code": 200, "message": "add app success"})
    text = (web.conf / "new" / "application.json").read_text()
    stored = json.loads(text)
    assert re.fullmatch(r"\d{14}", stored["created"])
    assert text == json.dumps(dict(TEMPLATE, created=stored["created"]), indent=2, ensure_ascii=False)
    names = [e["name"] for e in web.console.json("GET", "/apps")[1]["list"]]
    assert names == ["live", "vod", "new"]
    assert web.console.json("POST", "/app", {"app_name": "new"}) == (
        500, {"code": 500, "message": "Application is already exist!"})
    assert " - INFO - mirla::web_admin::apps - creat new application success : new\n" in web.log()
    # Not known to the streaming side until its first playlist request: the browser cannot list it yet.
    assert web.console.json("GET", "/apps/new/files/1?dir=") == (
        404, {"code": 404, "message": "can not get app info,maybe it is not exist"})


def test_creation_without_template_leaves_only_the_directory(web):
    (web.conf / "application.json").unlink()
    assert web.console.json("POST", "/app", {"app_name": "x"}) == (500, {"code": 500, "message": "add app fail"})
    assert (web.conf / "x").is_dir() and not any((web.conf / "x").iterdir())


@pytest.mark.parametrize("name", ["..", ".", "", "a/b", "../x", "a\\b", "..\\x", "/tmp", "application.json",
                                  "server.json"])
def test_bad_names_change_nothing(web, name):
    before = tree(web.dir)
    assert web.console.json("POST", "/app", {"app_name": name})[1]["message"] in ("add app fail",)
    if name:
        quoted = urllib.parse.quote(name, safe="")
        assert web.console.json("DELETE", f"/apps/{quoted}") == (500, {"code": 500, "message": "delete app fail"})
        assert web.console.json("GET", f"/apps/{quoted}/setting/read") == (
            404, {"code": 404, "message": "the app name refered is not exist"})
        assert web.console.json("POST", f"/apps/{quoted}/setting/save", SETTING) == (
            500, {"code": 500, "message": "save app setting fail"})
    assert tree(web.dir) == before
    assert web.console.json("GET", "/apps")[0] == 200


def test_delete_removes_the_directory_but_the_streaming_side_keeps_serving(web):
    assert web.console.json("DELETE", "/apps/vod") == (200, {"code": 200, "message": "delete app success"})
    assert not (web.conf / "vod").exists()
    assert (web.dir / "media" / "vod" / "a.mp4").exists()
    assert web.request("/vod/a.mp4/playlist.m3u8")[0] == 200
    assert web.console.json("DELETE", "/apps/none") == (500, {"code": 500, "message": "delete app fail"})
    errors = web.log("vod-error.log")
    assert " - ERROR - mirla::web_admin::apps - delete application fail : none\n" in errors
    assert " - ERROR - mirla::web_admin::apps - No such file or directory\n" in errors


def test_settings_save_changes_eight_members_and_the_streaming_side(web):
    status, read = web.console.json("GET", "/apps/vod/setting/read")
    assert status == 200 and read["data"] == json.loads((web.conf / "vod" / "application.json").read_text())
    assert web.request("/vod/a.mp4/playlist.m3u8")[0] == 200

    setting = dict(SETTING, storage_dir=str(web.dir / "media" / "vod"))
    assert web.console.json("POST", "/apps/vod/setting/save", setting) == (
        200, {"code": 200, "message": "save app setting success"})
    stored = json.loads((web.conf / "vod" / "application.json").read_text())
    expected = read["data"]
    expected["storage_dir"] = setting["storage_dir"]
    expected["hls"].update(cdn_origin=True, segment_duration=4000)
    expected["security"].update(ip_black_list="10.9.9.9", token_protect=True, shared_key="k3y")
    assert stored == expected
    assert " - INFO - mirla::web_admin::setting - modify application setting success : vod\n" in web.log()

    # The streaming side took the new settings at once: a token is now demanded.
    assert web.request("/vod/a.mp4/playlist.m3u8")[0] == 403
    status, detail = web.console.json("POST", "/apps/vod/file/detail", {"file": "a.mp4", "dir": ""})
    assert status == 200
    url = urllib.parse.urlsplit(detail["url"])
    status, headers, body = web.request(f"{url.path}?{url.query}")
    assert status == 200 and body.startswith(b"#EXTM3U")
    assert "?sid=" not in body.decode()  # cdn_origin took effect too


def test_settings_save_refusals_leave_the_file(web):
    before = (web.conf / "vod" / "application.json").read_bytes()
    for body in [{k: v for k, v in SETTING.items() if k != "shared_key"},
                 dict(SETTING, segment_duration=-1), dict(SETTING, segment_duration=4294967296),
                 dict(SETTING, token_protect="yes")]:
        assert web.console.call("POST", "/apps/vod/setting/save", body)[0] == 400
    assert web.console.call("POST", "/apps/vod/setting/save", raw=b"[") [0] == 400
    assert (web.conf / "vod" / "application.json").read_bytes() == before


@pytest.mark.skipif(os.geteuid() == 0, reason="root writes into read-only directories")
def test_read_only_conf_directory(web):
    os.chmod(web.conf, 0o555)
    try:
        before = tree(web.dir)
        assert web.console.json("POST", "/app", {"app_name": "new"})[0] == 500
        assert web.console.json("DELETE", "/apps/vod")[0] == 500
        assert web.console.json("POST", "/server/tcpPort", {"http": {"ip_addr": "0.0.0.0", "port": 9000}})[0] == 500
        assert tree(web.dir) == before
    finally:
        os.chmod(web.conf, 0o755)
    assert web.console.json("GET", "/apps")[0] == 200
