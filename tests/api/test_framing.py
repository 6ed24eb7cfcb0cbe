"""How the server reads the frame of a request (header block, Host, Transfer-Encoding,
Content-Length, chunked trailers, bodies that end early), over raw sockets: a proxy in front of
it must never see two requests where the server saw one, and no request may stop the server."""
import socket
import threading

import pytest
import requests

SMUGGLED = b"GET /sw.js HTTP/1.1\r\nHost: x\r\n\r\n"


def exchange(server, data, shut_write=False):
    """Sends data on a new connection and answers everything the server sends until it closes
    the connection."""
    host, port = server.address.rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=20) as sock:
        sock.sendall(data)
        if shut_write:
            sock.shutdown(socket.SHUT_WR)
        out = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return out
            out += chunk


def flood(server, writes):
    """Sends the writes from a thread of its own while it reads what the server sends until it
    closes the connection: a server that refuses early closes before it has taken everything."""
    host, port = server.address.rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=20) as sock:
        def send():
            try:
                for data in writes:
                    sock.sendall(data)
            except OSError:
                pass  # the server closed the connection
        sender = threading.Thread(target=send)
        sender.start()
        out = b""
        try:
            while chunk := sock.recv(65536):
                out += chunk
        except ConnectionResetError:
            pass
        sender.join()
        return out


def read_answer(sock):
    """One answer framed by its Content-Length: its head and its body."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        assert chunk, data
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    length = int(next(line.split(b":")[1] for line in head.split(b"\r\n")
                      if line.lower().startswith(b"content-length:")))
    while len(body) < length:
        chunk = sock.recv(65536)
        assert chunk, head
        body += chunk
    assert len(body) == length, (head, body)
    return head, body


def statuses(answer):
    """The status codes of the answers in the bytes, in order."""
    return [int(line.split(b" ")[1]) for line in answer.split(b"\r\n")
            if line.startswith(b"HTTP/1.")]


def assert_still_serving(server):
    assert requests.get(server.url("/sw.js"), timeout=20).status_code == 200


def chunked(body):
    return b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body)


@pytest.mark.parametrize("fields,status", [
    # Unknown codings: the server can decode only chunked.
    ([b"Transfer-Encoding: gzip"], 501),
    ([b"Transfer-Encoding: xchunked"], 501),
    ([b"Transfer-Encoding: chunked, identity"], 501),
    ([b"Transfer-Encoding: gzip, chunked"], 501),
    ([b"Transfer-Encoding: gzip", b"Transfer-Encoding: chunked"], 501),
    # Malformed framing.
    ([b"Transfer-Encoding: chunked, chunked"], 400),
    ([b"Transfer-Encoding: "], 400),
    ([b"Transfer-Encoding: gzip", b"Content-Length: %d" % len(SMUGGLED)], 400),
    ([b"Content-Length: %d" % len(SMUGGLED), b"Transfer-Encoding: identity"], 400),
    ([b"Transfer-Encoding: chunked", b"Content-Length: 4"], 400),
])
def test_transfer_codings_other_than_chunked_are_refused_and_close(server, fields, status):
    # Taken as "no body" or framed by the length, the body would be a second request.
    head = b"POST /api/auth/get HTTP/1.1\r\nHost: x\r\n" + b"\r\n".join(fields) + b"\r\n\r\n"
    answer = exchange(server, head + SMUGGLED)
    assert statuses(answer) == [status], answer
    assert b"Connection: close\r\n" in answer
    assert_still_serving(server)


def test_chunked_is_the_only_coding_and_any_letter_case_counts(server):
    cred = b'{"username":"admin","password":"admin-test-password"}'
    for te in (b"chunked", b"Chunked"):
        answer = exchange(server, b"POST /api/auth/get HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                          + te + b"\r\nConnection: close\r\n\r\n" + chunked(cred))
        assert statuses(answer) == [200], answer
    # An HTTP/1.0 message cannot be chunked: its framing counts as faulty.
    answer = exchange(server, b"POST /api/auth/get HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"
                      + chunked(cred) + SMUGGLED)
    assert statuses(answer) == [400], answer


def test_a_trailer_field_over_64_kib_answers_and_closes(server):
    (server.scope / "t.txt").write_text("old")
    token = server.sign_in()
    for path in (b"/api/resource/t.txt", b"/api/auth/get"):
        answer = exchange(server, b"PUT " + path + b" HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                          + token.encode() + b"\r\nTransfer-Encoding: chunked\r\n\r\n"
                          b"5\r\nhello\r\n0\r\nX-Big: " + b"a" * 70000 + b"\r\n\r\n" + SMUGGLED)
        assert len(statuses(answer)) == 1 and 400 <= statuses(answer)[0] < 500, answer
        assert_still_serving(server)


def test_a_trailer_that_never_ends_is_refused(server):
    # Without a limit the server would keep the endless trailer in memory, waiting for its end.
    token = server.sign_in()
    answer = exchange(server, b"PUT /api/resource/t.txt HTTP/1.1\r\nHost: x\r\nAuthorization: "
                      b"Bearer " + token.encode() + b"\r\nTransfer-Encoding: chunked\r\n\r\n"
                      b"1\r\nx\r\n0\r\n" + b"X-A: b\r\n" * 300000)
    assert statuses(answer) == [400], answer
    assert_still_serving(server)


@pytest.mark.parametrize("fields", [
    [b"X-Big: " + b"a" * 100000],                            # one field over 64 KiB
    [b"X-F%d: %s" % (i, b"a" * 1000) for i in range(1200)],  # a block over 1 MiB
    [b"X-F%d: a" % i for i in range(1000)],                   # 1,001 fields with Host
])
def test_a_header_block_over_the_limit_answers_431(server, fields):
    answer = exchange(server, b"GET /sw.js HTTP/1.1\r\nHost: x\r\n" + b"\r\n".join(fields)
                      + b"\r\n\r\n")
    assert statuses(answer) == [431], answer[:200]
    assert answer.endswith(b"431 Request Header Fields Too Large")
    assert_still_serving(server)


@pytest.mark.parametrize("fields", [
    [b"X-F%d: a" % i for i in range(998)],                    # 1,000 fields in all
    [b"X-F%d: %s" % (i, b"a" * 10000) for i in range(104)],  # a block just under 1 MiB
])
def test_a_header_block_within_the_limits_is_served(server, fields):
    answer = exchange(server, b"GET /sw.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                      + b"\r\n".join(fields) + b"\r\n\r\n")
    assert statuses(answer) == [200], answer[:200]


EMPTY_FIELDS = b"a:\r\n" * (2 << 20)  # 8 MiB


@pytest.mark.parametrize("piece", [len(EMPTY_FIELDS), 65535], ids=["one write", "mid-field"])
def test_a_header_block_of_empty_fields_is_refused_early(server, piece):
    # The parser takes the empty fields one by one as they come, so what it holds unparsed never
    # grows: the limits have to count what it took.
    before = server.peak_memory_kib()
    for pad in range(4):  # where the reads end among the fields
        block = (b"GET /sw.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX: " + b"b" * pad
                 + b"\r\n" + EMPTY_FIELDS + b"\r\n")
        answer = flood(server, [block[i:i + piece] for i in range(0, len(block), piece)])
        assert statuses(answer) == [431], (pad, answer[:200])
        assert b"Connection: close\r\n" in answer
    assert server.peak_memory_kib() - before < 64 * 1024
    assert_still_serving(server)


@pytest.mark.parametrize("head,status", [
    (b"GET /sw.js HTTP/1.1\r\n", 400),
    (b"GET /sw.js HTTP/1.1\r\nHost: a\r\nHost: b\r\n", 400),
    (b"GET /sw.js HTTP/1.1\r\nHost: a\r\nHost: a\r\n", 400),
    (b"GET /sw.js HTTP/1.0\r\nHost: a\r\nHost: b\r\n", 400),
    (b"GET /sw.js HTTP/1.0\r\n", 200),
    (b"GET /sw.js HTTP/1.1\r\nHost:\r\n", 200),
])
def test_host_is_required_once_in_http_1_1(server, head, status):
    answer = exchange(server, head + b"Connection: close\r\n\r\n")
    assert statuses(answer) == [status], answer
    assert_still_serving(server)


def test_a_body_that_ends_early_is_an_unexpected_failure(server):
    (server.scope / "up").mkdir()
    (server.scope / "up/good.txt").write_text("good")
    token = server.sign_in()
    answer = exchange(server, b"PUT /api/resource/up/good.txt HTTP/1.1\r\nHost: x\r\n"
                      b"Authorization: Bearer " + token.encode() + b"\r\n"
                      b"Content-Length: 1000\r\n\r\n0123456789", shut_write=True)
    assert statuses(answer) == [500], answer
    log = server.log()
    assert "/up/good.txt: 500 Internal Server Error" in log, log
    assert "404" not in log and "partial message" in log, log
    assert_still_serving(server)


NEXT = b"GET /sw.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"


@pytest.mark.parametrize("fields,body,kept", [
    # A client that waits for "100 Continue" and gets a refusal instead may skip the body and
    # send its next request: read as the body, that request would be lost.
    (b"Expect: 100-continue\r\nContent-Length: 20", b"", False),
    # Too large to skip, or of a length nobody knows yet.
    (b"Content-Length: %d" % (1 << 20), b"a" * 65536, False),
    (b"Transfer-Encoding: chunked", b"5\r\nhello\r\n", False),
    # A small body that comes anyway is skipped and the connection kept.
    (b"Content-Length: 20", b"a" * 20, True),
], ids=["100-continue", "large", "chunked", "small"])
def test_a_refusal_that_leaves_the_body_unread_says_whether_the_connection_ends(
        server, fields, body, kept):
    host, port = server.address.rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=20) as sock:
        sock.sendall(b"PUT /api/resource/x.txt HTTP/1.1\r\nHost: x\r\n" + fields + b"\r\n\r\n"
                     + body)
        head, _ = read_answer(sock)
        assert statuses(head) == [403], head
        assert (b"\r\nConnection: close" in head) != kept, head
        sock.sendall(NEXT)
        rest = b""
        while chunk := sock.recv(65536):
            rest += chunk
    # Either the next request is served, or the connection ends right after the answer.
    assert statuses(rest) == ([200] if kept else []), rest[:200]
    assert_still_serving(server)
