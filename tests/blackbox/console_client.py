"""A browser-like client of the web manager server: a cookie jar, no automatic redirects."""
import http.cookiejar
import json
import ssl
import subprocess
import urllib.error
import urllib.request

PASSWORD_FILE = "admin secret other\n"


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


class Console:
    def __init__(self, mirla, scheme="http", cafile=None):
        self.m = mirla
        self.jar = http.cookiejar.CookieJar()
        handlers = [urllib.request.HTTPCookieProcessor(self.jar), _NoRedirect()]
        if scheme == "https":
            handlers.append(urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=str(cafile))))
        self.opener = urllib.request.build_opener(*handlers)
        self.base = f"{scheme}://127.0.0.1:{mirla.web_port}"

    def call(self, method, path, body=None, raw=None, content_type="application/json"):
        """(status, headers, body bytes) of one request; `body` goes as JSON, `raw` as it is."""
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        req = urllib.request.Request(self.base + path, data=data, method=method)
        if data is not None and content_type:
            req.add_header("Content-Type", content_type)
        try:
            with self.opener.open(req, timeout=30) as r:
                return r.status, dict(r.headers), r.read()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), e.read()

    def json(self, method, path, body=None, raw=None, content_type="application/json"):
        status, _, data = self.call(method, path, body, raw, content_type)
        return status, json.loads(data)

    def login(self, lg="admin", pwd="secret"):
        return self.json("POST", "/user/auth", {"lg": lg, "pwd": pwd})

    def user(self):
        return self.json("GET", "/user")[1]["user_name"]


def make_certificate(directory):
    """A self-signed certificate for 127.0.0.1 as web.crt and web.key in `directory`."""
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", str(directory / "web.key"), "-out", str(directory / "web.crt")],
                   check=True, capture_output=True)
    return directory / "web.crt"


def tree(directory):
    """Every file below `directory` but the logs with its bytes, for 'nothing changed' checks."""
    return {str(p.relative_to(directory)): (p.read_bytes() if p.is_file() else None)
            for p in sorted(directory.rglob("*")) if p.relative_to(directory).parts[0] != "logs"}
