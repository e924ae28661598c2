"""Console accounts over HTTP: the password file, the cookie session, the API guard, the body extractor,
slowed guessing, and HTTPS when the operator supplies a certificate."""
import http.client
import json
import subprocess
import threading
from pathlib import Path

import pytest

from console_client import PASSWORD_FILE, Console, make_certificate, tree

GUARDED = [
    ("GET", "/apps", None),
    ("POST", "/app", {"app_name": "x"}),
    ("DELETE", "/apps/vod", None),
    ("GET", "/apps/vod/statistic", None),
    ("GET", "/server/statistic", None),
    ("GET", "/apps/vod/files/1?dir=", None),
    ("POST", "/apps/vod/file/detail", {"file": "a.mp4", "dir": ""}),
    ("GET", "/apps/vod/setting/read", None),
    ("POST", "/apps/vod/setting/save", {"cdn_origin": True, "storage_dir": "/", "segment_duration": 1,
                                        "ip_white_list": "", "ip_black_list": "", "token_protect": False,
                                        "shared_key": "", "callback_url": ""}),
    ("GET", "/server/osInfo", None),
    ("GET", "/server/tcpPort", None),
    ("POST", "/server/tcpPort", {"http": {"ip_addr": "0.0.0.0", "port": 1}}),
    ("GET", "/server/version", None),
]


@pytest.fixture
def web(mirla):
    m = mirla()
    m.write_server_conf()
    m.add_app("vod")
    (m.conf / "admin.password").write_text(PASSWORD_FILE)
    m.start()
    return m


@pytest.mark.parametrize("text,lg,pwd,status", [
    ("admin secret\n", "admin", "secret", 200),
    ("admin secret\n", "admin", "Secret", 401),
    ("admin one two\n", "admin", "two", 200),
    ("admin\n", "admin", "", 401),
    ("# admin secret\n", "admin", "secret", 401),
    ("ab\n", "ab", "", 401),
    ("admin secret\r\n", "admin", "secret", 200),
    ("   admin \t secret  \n", "admin", "secret", 200),
    ("admin\u3000secret\n", "admin", "secret", 200),
    ("root pw\nadmin secret\n", "root", "secret", 401),
])
def test_password_file_rules(web, text, lg, pwd, status):
    (web.conf / "admin.password").write_text(text)  # read at every attempt, no restart
    console = Console(web)
    code, body = console.login(lg, pwd)
    assert code == status
    if status == 200:
        assert body == {"code": 200, "message": "login success"}
        assert console.user() == lg
    else:
        assert body == {"code": 401, "message": "login name or password is not correct"}
        assert console.user() == ""


def test_missing_password_file_lets_nobody_in(web):
    (web.conf / "admin.password").unlink()
    assert Console(web).login()[0] == 401


def test_login_logout_and_exact_replies(web):
    console = Console(web)
    status, headers, body = console.call("POST", "/user/auth", {"lg": "admin", "pwd": "other"})
    assert (status, body) == (200, b'{"code":200,"message":"login success"}')
    assert headers["Content-Type"] == "application/json"
    cookie = headers["Set-Cookie"]
    assert cookie.startswith("id=") and "; Path=/; HttpOnly" in cookie and "SameSite=Lax" in cookie
    assert "Secure" not in cookie  # plain HTTP: a Secure cookie would be dropped by the browser
    assert console.call("GET", "/user")[::2] == (200, b'{"code":200,"user_name":"admin"}')
    assert console.json("GET", "/apps")[0] == 200

    status, headers, body = console.call("GET", "/logout")
    assert (status, headers["Location"], body) == (302, "/", b"")
    assert console.call("GET", "/user")[::2] == (200, b'{"code":200,"user_name":""}')
    assert console.json("GET", "/apps") == (401, {"code": 401, "message": "please login first"})
    assert web.log("vod-error.log") == ""


def test_restart_invalidates_every_cookie(web):
    console = Console(web)
    assert console.login()[0] == 200
    assert web.stop() == 0
    web.lines.clear()
    web.start()
    assert len(web.lines) == 2, web.lines
    assert console.user() == ""
    assert console.json("GET", "/apps")[0] == 401


@pytest.mark.parametrize("method,path,body", GUARDED)
def test_guard_refuses_every_api_route_without_login(web, method, path, body):
    before = tree(web.dir / "conf")
    status, data = Console(web).json(method, path, body)
    assert (status, data) == (401, {"code": 401, "message": "please login first"})
    assert tree(web.dir / "conf") == before
    assert "mirla::web_admin" not in web.log()


def test_guard_comes_before_the_body(web):
    console = Console(web)
    assert console.json("POST", "/app", raw=b"not json")[0] == 401
    console.login()
    assert console.call("POST", "/app", raw=b"not json")[0] == 400


@pytest.mark.parametrize("raw,content_type,status", [
    (b'{"lg":"admin"}', "application/json", 400),
    (b'{"lg":"admin","pwd":5}', "application/json", 400),
    (b'{"lg":"admin","pwd":"secret","pwd":"secret"}', "application/json", 400),
    (b"not json", "application/json", 400),
    (b'{"lg":"admin","pwd":"secret"}', "text/plain", 400),
    (b'{"lg":"admin","pwd":"secret"}', None, 400),
    (b'{"lg":"admin","pwd":"' + b"x" * 2_097_152 + b'"}', "application/json", 413),
], ids=["missing member", "wrong type", "repeated member", "not json", "text/plain", "no content type",
        "over 2 MiB"])
def test_body_extractor_refusals(web, raw, content_type, status):
    console = Console(web)
    assert console.call("POST", "/user/auth", raw=raw, content_type=content_type)[0] == status
    assert console.user() == ""
    assert console.login()[0] == 200  # and the server keeps serving


def test_unknown_routes_and_methods(web):
    console = Console(web)
    console.login()
    for method, path in [("DELETE", "/apps"), ("PUT", "/server/tcpPort"), ("GET", "/nowhere"),
                         ("POST", "/server/version"), ("GET", "/apps/vod/files")]:
        assert console.call(method, path)[::2] == (404, b""), (method, path)


def test_guessing_is_slowed_without_holding_workers(web):
    """After five failures the address's failures are answered late (1, 2, 4, then 8 s). Twelve failures
    waiting their 8 s at once must not hold the handler threads: a correct pair and an API call are answered
    while every one of them still waits."""
    bad = json.dumps({"lg": "admin", "pwd": "guess"}).encode()
    for _ in range(5):
        assert Console(web).call("POST", "/user/auth", raw=bad)[0] == 401

    def fail(results, i):
        results[i] = Console(web).call("POST", "/user/auth", raw=bad)[::2]

    def in_parallel(n):
        results = [None] * n
        threads = [threading.Thread(target=fail, args=(results, i)) for i in range(n)]
        for t in threads:
            t.start()
        return threads, results

    threads, results = in_parallel(3)  # answered after 1, 2 and 4 s
    for t in threads:
        t.join(30)
    threads, results = in_parallel(12)  # 8 s each
    console = Console(web)
    assert console.login() == (200, {"code": 200, "message": "login success"})
    assert console.json("GET", "/server/version")[0] == 200
    assert all(t.is_alive() for t in threads), "a delayed failure was answered before the correct login"
    for t in threads:
        t.join(30)
    assert results == [(401, b'{"code":401,"message":"login name or password is not correct"}')] * 12


def test_https_with_the_operators_certificate(mirla):
    m = mirla()
    m.write_server_conf()
    (m.conf / "admin.password").write_text(PASSWORD_FILE)
    cert = make_certificate(m.conf)
    m.start()
    assert m.lines == [f"web manager server bind 127.0.0.1:{m.web_port} success!",
                       f"streaming server bind 127.0.0.1:{m.hls_port} success!"]
    console = Console(m, scheme="https", cafile=cert)
    status, headers, _ = console.call("POST", "/user/auth", {"lg": "admin", "pwd": "secret"})
    assert status == 200
    assert "; Secure" in headers["Set-Cookie"]
    assert console.user() == "admin"
    assert console.json("GET", "/apps")[0] == 200
    # Plain HTTP on the same port gets no HTTP answer.
    conn = m.connect(m.web_port, timeout=10)
    try:
        with pytest.raises((http.client.HTTPException, OSError)):
            conn.request("GET", "/user")
            conn.getresponse()
    finally:
        conn.close()


def test_unusable_certificate_ends_start_up(mirla):
    m = mirla()
    m.write_server_conf()
    (m.conf / "web.crt").write_text("not a certificate")
    m.start(expect_lines=1)
    assert m.wait_exit() == 0
    assert m.lines == ["web manager server can not use conf/web.crt and conf/web.key,exit!"]
    assert "cannot use the certificate chain conf/web.crt" in m.log("vod-error.log")


def test_hashed_password_word_from_the_script(web):
    script = Path(__file__).resolve().parents[2] / "scripts" / "hash-password"
    hashed = subprocess.run([str(script)], input="correct horse\n", capture_output=True, text=True,
                            check=True).stdout.strip()
    assert hashed.startswith("$") and " " not in hashed
    (web.conf / "admin.password").write_text(f"admin {hashed}\n")
    assert Console(web).login("admin", "correct horse")[0] == 200  # a hash may stand for a phrase with blanks
    assert Console(web).login("admin", "correct horsE")[0] == 401
    assert Console(web).login("admin", hashed)[0] == 401
