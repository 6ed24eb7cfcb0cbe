"""The command console and the search over real WebSocket connections (a small client of our own:
the frames are few and simple)."""
import base64
import json
import os
import socket
import struct
import time

from conftest import new_user
from descriptors import LIST_FDS, child_descriptors, inheritable_descriptor


def ws_handshake(server, path, token):
    """Opens the socket of path: the connection, the answer's head and what came after it."""
    host, port = server.address.rsplit(":", 1)
    sock = socket.create_connection((host, int(port)), timeout=20)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nCookie: auth=%s\r\n\r\n"
                  % (path, server.address, key, token)).encode())
    buf = b""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(4096)
        assert chunk, "connection closed during the handshake"
        buf += chunk
    head, buf = buf.split(b"\r\n\r\n", 1)
    assert head.split(b"\r\n")[0].split(b" ")[1] == b"101", head
    return sock, head, buf


def ws_open(server, path, message, token):
    """Opens the WebSocket of path and sends one text message; answers the socket and the bytes
    that arrived after the handshake."""
    sock, _, buf = ws_handshake(server, path, token)
    payload = message.encode()
    mask = os.urandom(4)
    if len(payload) < 126:
        length = bytes([0x80 | len(payload)])
    elif len(payload) < 1 << 16:
        length = bytes([0x80 | 126]) + struct.pack(">H", len(payload))
    else:
        length = bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
    frame = bytes([0x81]) + length
    sock.sendall(frame + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
    return sock, buf


def ws_messages(sock, buf):
    """Yields (opcode, payload) of each message, its fragments joined, until the server closes
    the connection."""
    buf = bytearray(buf)
    message, message_opcode = bytearray(), None

    def need(n):
        while len(buf) < n:
            chunk = sock.recv(1 << 20)
            if not chunk:
                return False
            buf.extend(chunk)
        return True

    while need(2):
        fin, opcode, length = buf[0] & 0x80, buf[0] & 0x0F, buf[1] & 0x7F
        at = 2
        if length == 126:
            if not need(4):
                break
            length, at = struct.unpack(">H", buf[2:4])[0], 4
        elif length == 127:
            if not need(10):
                break
            length, at = struct.unpack(">Q", buf[2:10])[0], 10
        if not need(at + length):
            break
        if opcode == 8:
            break
        message += buf[at:at + length]
        del buf[:at + length]
        if opcode != 0:
            message_opcode = opcode
        if fin:
            yield message_opcode, bytes(message)
            message.clear()


def ws_exchange(server, path, message, token):
    """Sends one text message on the socket of path and answers the text messages that arrive
    until the server closes the connection."""
    sock, buf = ws_open(server, path, message, token)
    messages = [data.decode() for opcode, data in ws_messages(sock, buf) if opcode == 1]
    sock.close()
    return messages


def test_command_console(server, make_user):
    (server.scope / "sub").mkdir()
    (server.scope / "slow.sh").write_text(
        "for i in 1 2 3 4; do echo line$i; sleep 0.3; done\n")
    make_user("runner", "pw", filesystem=str(server.scope), allowCommands=True,
              commands=["sh", "pwd", "not-installed-anywhere"])
    make_user("plain", "pw", filesystem=str(server.scope), allowCommands=False, commands=["pwd"])
    token = server.sign_in("runner", "pw")

    messages = ws_exchange(server, "/api/command/", "sh slow.sh", token)
    assert "".join(messages) == "line1\nline2\nline3\nline4\n"
    assert len(messages) >= 3  # arrives while it runs, nothing sent twice

    assert ws_exchange(server, "/api/command/", "rm -rf /", token) == ["Command not allowed."]
    assert ws_exchange(server, "/api/command/", "not-installed-anywhere", token) == \
        ["Command not implemented."]
    assert ws_exchange(server, "/api/command/sub", "pwd", token) == [str(server.scope / "sub") + "\n"]
    assert ws_exchange(server, "/api/command/sub/../../../..", "pwd", token) == \
        [str(server.scope) + "\n"]
    assert ws_exchange(server, "/api/command/missing", "pwd", token) == []
    assert ws_exchange(server, "/api/command/", "pwd", server.sign_in("plain", "pw")) == \
        ["Command not allowed."]


def test_search(server, make_user):
    for rel in ("docs/annual-report.txt", "docs/reports/q1.txt", "REPORT.md",
                "private/report.txt", "pics/holiday.jpg", "pics/work.png", "music/song.mp3"):
        p = server.scope / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text("x")
    make_user("seeker", "pw", filesystem=str(server.scope),
              rules=[{"regex": False, "allow": False, "path": "/private", "regexp": {"raw": ""}}])
    token = server.sign_in("seeker", "pw")

    def found(text, path="/api/search/"):
        return [(m["dir"], m["path"]) for m in map(json.loads, ws_exchange(server, path, text, token))]

    assert found("report") == [(False, "docs/annual-report.txt"), (True, "docs/reports"),
                               (False, "docs/reports/q1.txt")]
    assert found("case:insensitive Report")[0] == (False, "REPORT.md")
    assert found("type:image") == [(False, "pics/holiday.jpg"), (False, "pics/work.png")]
    assert found("type:music") == found("type:audio") == [(False, "music/song.mp3")]
    assert found('"annual-report"') == [(False, "docs/annual-report.txt")]
    assert found("q1", "/api/search/docs/../../..") == [(False, "docs/reports/q1.txt")]
    assert all("private" not in p for _, p in found("case:insensitive"))
    assert found("case:insensitive")[0] == (True, "")


def test_console_output_waits_for_a_slow_client(server, make_user):
    make_user("runner", "pw", filesystem=str(server.scope), allowCommands=True, commands=["head"])
    size = 100_000_000
    before = server.peak_memory_kib()
    sock, buf = ws_open(server, "/api/command/", "head -c %d /dev/zero" % size,
                        server.sign_in("runner", "pw"))
    # The client takes its time; the program waits on its pipe meanwhile.
    time.sleep(1)
    received = messages = 0
    for opcode, data in ws_messages(sock, buf):
        assert opcode == 1 and data.count(0) == len(data)
        received += len(data)
        messages += 1
    sock.close()
    assert received == size  # nothing dropped, nothing twice
    assert messages > 1
    # A few MiB between the program and the socket, not the whole output.
    assert server.peak_memory_kib() - before < 64 * 1024


def test_console_command_line_over_the_limit_is_refused(server, make_user):
    make_user("runner", "pw", filesystem=str(server.scope), allowCommands=True, commands=["echo"])
    token = server.sign_in("runner", "pw")
    before = server.peak_memory_kib()
    # A word for every space would be millions of words: the line is refused before that.
    assert ws_exchange(server, "/api/command/", "echo" + " " * (8 << 20), token) == []
    assert server.peak_memory_kib() - before < 64 * 1024
    assert "command line of 8388612 bytes" in server.log()
    assert ws_exchange(server, "/api/command/", "echo" + " x" * 1000, token) == [
        " ".join(["x"] * 1000) + "\n"]


def test_console_program_gets_only_the_standard_descriptors(start_server):
    inherited = inheritable_descriptor()
    try:
        # In its own working directory, which is the scope, and on the search path after an
        # empty entry.
        server = start_server(in_scope=True, pass_fds=(inherited,),
                              env={"PATH": ":" + os.environ["PATH"]})
    finally:
        os.close(inherited)
    tool = server.scope / "planted"
    tool.write_text("#!/bin/sh\necho ran\n")
    tool.chmod(0o755)
    new_user(server, "runner", "pw", allowCommands=True, commands=["ls", "planted"])
    token = server.sign_in("runner", "pw")

    fds = child_descriptors("".join(ws_exchange(server, "/api/command/", LIST_FDS, token)))
    assert fds.keys() == {0, 1, 2}, fds
    assert fds[0] == "/dev/null" and fds[1] == fds[2] and fds[1].startswith("pipe:")
    # A program in the scope is never found through an empty or relative entry.
    assert ws_exchange(server, "/api/command/", "planted", token) == ["Command not implemented."]


def test_handshake_answer_carries_only_the_protocol_headers(server):
    token = server.sign_in()
    for path in ("/api/command/", "/api/search/"):
        sock, head, _ = ws_handshake(server, path, token)
        sock.close()
        names = sorted(line.split(b":")[0].lower() for line in head.split(b"\r\n")[1:])
        assert names == [b"connection", b"sec-websocket-accept", b"upgrade"], head
