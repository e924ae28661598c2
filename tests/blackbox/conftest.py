"""Black-box fixtures: start build/mirla in a temporary working directory and talk HTTP to it."""
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BINARY = Path(os.environ.get("MIRLA_BINARY", ROOT / "build" / "mirla"))
MEDIA_DIR = Path(os.environ.get("MIRLA_TEST_MEDIA_DIR", ROOT / "build" / "test-media"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def app_conf(storage_dir, segment_duration=2000, cdn_origin=False, version=3, white="", black="",
             token_protect=False, shared_key="", callback_url="", cross_domain=True):
    return {
        "created": "20240101000000",
        "storage_dir": str(storage_dir),
        "hls": {"segment_duration": segment_duration, "cross_domain": cross_domain,
                "cdn_origin": cdn_origin, "version": version},
        "security": {"ip_white_list": white, "ip_black_list": black, "token_protect": token_protect,
                     "shared_key": shared_key, "callback_url": callback_url},
    }


class Mirla:
    """One server process in its own working directory."""

    def __init__(self, workdir: Path):
        self.dir = workdir
        self.conf = workdir / "conf"
        self.conf.mkdir(parents=True, exist_ok=True)
        self.hls_port = free_port()
        self.web_port = free_port()
        self.proc = None
        self.lines = []
        self._cv = threading.Condition()

    # --- configuration -------------------------------------------------
    def write_server_conf(self, text=None):
        if text is None:
            text = json.dumps({"server": {"hls": {"ip_addr": "127.0.0.1", "port": self.hls_port},
                                          "web": {"ip_addr": "127.0.0.1", "port": self.web_port}}})
        (self.conf / "server.json").write_text(text)

    def add_app(self, name, storage_dir=None, **settings):
        if storage_dir is None:
            storage_dir = self.dir / "media" / name
            storage_dir.mkdir(parents=True, exist_ok=True)
        d = self.conf / name
        d.mkdir(parents=True, exist_ok=True)
        (d / "application.json").write_text(json.dumps(app_conf(storage_dir, **settings)))
        return Path(storage_dir)

    def add_media(self, app, fixture, name=None):
        target = self.dir / "media" / app / (name or fixture)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(MEDIA_DIR / fixture, target)
        return target

    def add_key(self, app, media_path, key_hex, url):
        p = self.conf / app / "keys" / (media_path + ".key")
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(json.dumps({"key": key_hex, "url": url}))

    # --- process ---------------------------------------------------------
    def start(self, expect_lines=2, timeout=10, prefix=()):
        """`prefix`: a command that runs the server, e.g. prlimit with its options."""
        self.proc = subprocess.Popen([*prefix, str(BINARY)], cwd=self.dir, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._read_stdout, daemon=True).start()
        deadline = time.time() + timeout
        with self._cv:
            while len(self.lines) < expect_lines and self.proc.poll() is None:
                left = deadline - time.time()
                if left <= 0:
                    break
                self._cv.wait(min(left, 0.05))
        return self

    def _read_stdout(self):
        for line in self.proc.stdout:
            with self._cv:
                self.lines.append(line.rstrip("\n"))
                self._cv.notify_all()

    def wait_exit(self, timeout=10):
        rc = self.proc.wait(timeout)
        time.sleep(0.05)  # let the reader thread take the last lines
        return rc

    def stop(self, sig=signal.SIGTERM):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            return self.wait_exit()
        return self.proc.returncode if self.proc else None

    def log(self, name="vod-access.log"):
        p = self.dir / "logs" / name
        return p.read_text() if p.exists() else ""

    # --- HTTP --------------------------------------------------------------
    def connect(self, port=None, timeout=30):
        return http.client.HTTPConnection("127.0.0.1", port or self.hls_port, timeout=timeout)

    def request(self, target, method="GET", port=None, headers=None, body=None):
        conn = self.connect(port)
        try:
            conn.request(method, target, body=body, headers=headers or {})
            r = conn.getresponse()
            return r.status, dict(r.getheaders()), r.read()
        finally:
            conn.close()

    def url(self, path):
        return f"http://127.0.0.1:{self.hls_port}{path}"


@pytest.fixture
def mirla(tmp_path):
    servers = []

    def make():
        m = Mirla(tmp_path / f"run{len(servers)}")
        servers.append(m)
        return m

    yield make
    for m in servers:
        m.stop()


@pytest.fixture
def server(mirla):
    """A running server with a default configuration and no applications."""
    m = mirla()
    m.write_server_conf()
    m.start()
    assert len(m.lines) == 2, m.lines
    return m
