"""Start-up outcomes: messages on standard output and in the log, exit status."""
import signal
import socket

import pytest


def test_missing_server_file_exits_zero_with_message(mirla):
    m = mirla()
    m.start(expect_lines=1)
    assert m.wait_exit() == 0
    assert m.lines == ["can not read server setting, exit!"]
    assert " - ERROR - mirla - can not read server setting, exit!\n" in m.log()
    assert " - ERROR - mirla - can not read server setting, exit!\n" in m.log("vod-error.log")


@pytest.mark.parametrize("text", [
    '{"server": {"hls": {"ip_addr": "127.0.0.1", "port": 8080}}}',
    '{"server": {"hls": {"ip_addr": "127.0.0.1", "port": 65536}, "web": {"ip_addr": "a", "port": 1}}}',
    '{"server": {"hls": {"ip_addr": "127.0.0.1", "port": "80"}, "web": {"ip_addr": "a", "port": 1}}}',
    'not json',
])
def test_invalid_server_file_exits_zero_with_message(mirla, text):
    m = mirla()
    m.write_server_conf(text)
    m.start(expect_lines=1)
    assert m.wait_exit() == 0
    assert m.lines == ["the setting of server is invalid, exit!"]
    assert " - ERROR - mirla - the setting of server is invalid, exit!\n" in m.log()


def test_normal_start_prints_exactly_two_lines_and_stops_cleanly(mirla):
    m = mirla()
    m.write_server_conf()
    m.start()
    assert m.lines == [
        f"web manager server bind 127.0.0.1:{m.web_port} success!",
        f"streaming server bind 127.0.0.1:{m.hls_port} success!",
    ]
    assert m.stop(signal.SIGTERM) == 0
    assert len(m.lines) == 2
    log = m.log()
    assert f" - INFO - mirla - web manager server bind 127.0.0.1:{m.web_port} success!\n" in log
    assert m.log("vod-error.log") == ""


def test_sigint_also_ends_with_status_zero(server):
    assert server.stop(signal.SIGINT) == 0


def hold_port(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen()
    return s


def test_web_port_taken(mirla):
    m = mirla()
    m.write_server_conf()
    with hold_port(m.web_port):
        m.start(expect_lines=1)
        assert m.wait_exit() == 0
    assert m.lines == [
        f"web manager server bind 127.0.0.1:{m.web_port} fail,maybe the address has already in use,exit!"]


def test_streaming_port_taken(mirla):
    m = mirla()
    m.write_server_conf()
    with hold_port(m.hls_port):
        m.start(expect_lines=2)
        assert m.wait_exit() == 0
    assert m.lines == [
        f"web manager server bind 127.0.0.1:{m.web_port} success!",
        f"streaming server bind 127.0.0.1:{m.hls_port} fail,maybe the address has already in use,exit!",
    ]


def test_unresolvable_address_is_a_bind_failure(mirla):
    m = mirla()
    m.write_server_conf('{"server": {"hls": {"ip_addr": "127.0.0.1", "port": %d}, '
                        '"web": {"ip_addr": "no-such-host.invalid", "port": %d}}}' % (m.hls_port, m.web_port))
    m.start(expect_lines=1)
    assert m.wait_exit() == 0
    assert m.lines == [f"web manager server bind no-such-host.invalid:{m.web_port} "
                       "fail,maybe the address has already in use,exit!"]


def test_log_directory_that_cannot_be_created_stops_with_an_error(mirla):
    m = mirla()
    m.write_server_conf()
    (m.dir / "logs").write_text("a file where the log directory belongs")
    m.start(expect_lines=1)
    assert m.wait_exit() != 0
    assert m.lines == []
    assert "log" in m.proc.stderr.read()


def test_existing_log_is_appended_to(mirla):
    m = mirla()
    m.write_server_conf()
    (m.dir / "logs").mkdir()
    (m.dir / "logs" / "vod-access.log").write_text("earlier line\n")
    m.start()
    m.stop()
    log = m.log()
    assert log.startswith("earlier line\n")
    assert "success!" in log
