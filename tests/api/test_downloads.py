"""Downloads, archives and checksums against the running server, read back with Python's own
zipfile, tarfile and hashlib."""
import hashlib
import io
import os
import shutil
import subprocess
import tarfile
import zipfile

import pytest

TREE = {
    "reports/a.txt": b"alpha " * 50,
    "reports/photo.JPG": b"\xff\xd8 not really a jpeg " * 20,
    "reports/sub/b.txt": b"beta",
    "reports/private/secret.txt": b"hidden",
    "reports/\u00fcml\u00e4ut.txt": b"utf-8 name",
}


def put_tree(server):
    for rel, data in TREE.items():
        p = server.scope / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)


def test_single_file_attachment_and_inline(server):
    put_tree(server)
    s = server.session()
    r = s.get(server.url("/api/download/reports/a.txt"))
    assert r.status_code == 200
    assert r.content == TREE["reports/a.txt"]
    assert r.headers["Content-Disposition"] == 'attachment; filename="a.txt"'
    r = s.get(server.url("/api/download/reports/a.txt?inline=true"))
    assert r.headers["Content-Disposition"] == "inline"


def test_inline_answers_are_sandboxed(server):
    (server.scope / "page.html").write_bytes(b"<!DOCTYPE html><script>alert(document.cookie)</script>")
    s = server.session()
    link = s.post(server.url("/api/share/page.html")).json()
    for url in ("/api/download/page.html?inline=true", "/share/%s?dl=1&inline=true" % link["hash"]):
        r = s.get(server.url(url))
        assert r.status_code == 200, url
        assert r.headers["Content-Type"] == "text/html; charset=utf-8", url
        assert r.headers["Content-Security-Policy"] == "sandbox", url
        assert r.headers["X-Content-Type-Options"] == "nosniff", url
    # An attachment is never shown, so it keeps its plain headers.
    r = s.get(server.url("/api/download/page.html"))
    assert "Content-Security-Policy" not in r.headers


# Files without an extension, so that both the resource API and the download name their type
# from the content: the download's media type and the resource's class come from one sniffer.
SNIFFED = [
    # name, first bytes, download's Content-Type, the resource's "type"
    ("font-ttf", b"\x00\x01\x00\x00\x00\x0e\x00\x80", "font/ttf", "blob"),
    ("font-otf", b"OTTO\x00\x0b\x00\x80", "font/otf", "blob"),
    ("font-ttc", b"ttcf\x00\x01\x00\x00", "font/collection", "blob"),
    ("tune", b"MThd\x00\x00\x00\x06\x00\x01\x00\x01", "audio/midi", "audio"),
    ("sound", b"FORM\x00\x00\x10\x00AIFFCOMM", "audio/aiff", "audio"),
    ("clip", b"\x00\x00\x00\x14ftypisom\x00\x00\x02\x00mp41", "video/mp4", "video"),
    # An ISO box without an mp4 brand is no MP4.
    ("movie", b"\x00\x00\x00\x14ftypqt  \x20\x05\x03\x00qt  ", "application/octet-stream",
     "blob"),
]


@pytest.mark.parametrize("name,head,media_type,kind", SNIFFED, ids=[c[0] for c in SNIFFED])
def test_download_names_the_type_that_type_detection_finds(server, name, head, media_type, kind):
    (server.scope / name).write_bytes(head + b"\x00" * 200)
    s = server.session()
    assert s.get(server.url("/api/resource/" + name)).json()["type"] == kind
    r = s.get(server.url("/api/download/" + name))
    assert r.status_code == 200
    assert r.headers["Content-Type"] == media_type


def test_zip_layout_and_compression(server):
    put_tree(server)
    r = server.session().get(server.url("/api/download/reports"))
    assert r.status_code == 200
    assert r.headers["Content-Disposition"] == 'attachment; filename="reports.zip"'
    assert r.headers["Content-Type"] == "application/zip"
    z = zipfile.ZipFile(io.BytesIO(r.content))
    names = z.namelist()
    assert names[0] == "reports/"
    assert names == sorted(names, key=lambda n: n.encode())  # byte order, depth first
    assert set(names) == {"reports/", "reports/a.txt", "reports/photo.JPG", "reports/sub/",
                          "reports/sub/b.txt", "reports/private/",
                          "reports/private/secret.txt", "reports/\u00fcml\u00e4ut.txt"}
    info = {i.filename: i for i in z.infolist()}
    assert info["reports/photo.JPG"].compress_type == zipfile.ZIP_STORED
    assert info["reports/a.txt"].compress_type == zipfile.ZIP_DEFLATED
    assert info["reports/\u00fcml\u00e4ut.txt"].flag_bits & 0x800  # UTF-8 name flag
    assert info["reports/sub/"].external_attr >> 16 & 0o170000 == 0o040000
    assert info["reports/sub/"].external_attr & 0x10  # MS-DOS directory flag
    for rel, data in TREE.items():
        assert z.read(rel) == data


def test_zip_times_are_utc_and_read_only_is_marked(start_server):
    srv = start_server(env={"TZ": "Asia/Tokyo"})
    put_tree(srv)
    os.utime(srv.scope / "reports" / "a.txt", (1514764800, 1514764800))  # 2018-01-01 00:00 UTC
    os.chmod(srv.scope / "reports" / "sub" / "b.txt", 0o444)
    r = srv.session().get(srv.url("/api/download/reports"))
    info = {i.filename: i for i in zipfile.ZipFile(io.BytesIO(r.content)).infolist()}
    assert info["reports/a.txt"].date_time == (2018, 1, 1, 0, 0, 0)
    assert info["reports/sub/b.txt"].external_attr & 0x01
    assert not info["reports/a.txt"].external_attr & 0x01


@pytest.mark.parametrize("fmt,ext,mode", [("tar", ".tar", "r:"), ("targz", ".tar.gz", "r:gz"),
                                          ("tarxz", ".tar.xz", "r:xz"),
                                          ("tarbz2", ".tar.bz2", "r:bz2")])
def test_tar_formats(server, fmt, ext, mode):
    put_tree(server)
    r = server.session().get(server.url("/api/download/reports?format=" + fmt))
    assert r.status_code == 200
    assert r.headers["Content-Disposition"] == 'attachment; filename="reports%s"' % ext
    t = tarfile.open(fileobj=io.BytesIO(r.content), mode=mode)
    members = t.getmembers()
    assert members[0].name == "reports" and members[0].isdir()
    for rel, data in TREE.items():
        assert t.extractfile(rel).read() == data
    assert all(m.uname == "" and m.gname == "" for m in members)
    if fmt == "targz":
        assert r.content[3] == 0  # no name in the header
        assert r.content[4:8] == b"\0\0\0\0"  # modification time 0
        assert r.content[9] == 255  # operating system unknown


@pytest.mark.parametrize("fmt", ["tar", "targz", "tarxz", "tarbz2"])
def test_tar_read_quietly_by_other_tools(server, tmp_path, fmt):
    put_tree(server)
    os.symlink("\u00fcml\u00e4ut.txt", server.scope / "reports" / "l\u00efnk")
    archive = tmp_path / ("reports." + fmt)
    archive.write_bytes(server.session().get(
        server.url("/api/download/reports?format=" + fmt)).content)
    want = {"reports", *("reports/" + p for p in ("a.txt", "photo.JPG", "sub", "sub/b.txt",
                                                   "private", "private/secret.txt",
                                                   "\u00fcml\u00e4ut.txt", "l\u00efnk"))}
    env = {**os.environ, "LC_ALL": "C.UTF-8"}
    listing = subprocess.run(["tar", "-tvf", archive], capture_output=True, env=env)
    assert (listing.returncode, listing.stderr) == (0, b"")
    assert "l\u00efnk -> \u00fcml\u00e4ut.txt" in listing.stdout.decode()
    names = subprocess.run(["tar", "-tf", archive], capture_output=True, env=env, check=True)
    assert {n.rstrip("/") for n in names.stdout.decode().splitlines()} == want
    names = subprocess.run(["bsdtar", "-tf", archive], capture_output=True, env=env, check=True)
    assert {n.rstrip("/") for n in names.stdout.decode().splitlines()} == want
    assert names.stderr == b""
    if fmt == "tar":  # 7-Zip reads no bzip2 or xz stream wrapped around a tar in one step
        seven = subprocess.run([shutil.which("7z") or "7zz", "l", "-slt", archive],
                               capture_output=True, env=env, check=True)
        paths = {line[len("Path = "):] for line in seven.stdout.decode().splitlines()
                 if line.startswith("Path = ")}
        assert want <= paths


def test_tar_name_that_is_no_utf8_keeps_its_bytes(server, tmp_path):
    (server.scope / "d").mkdir()
    (server.scope / "d" / os.fsdecode(b"\xff.txt")).write_bytes(b"x")
    archive = tmp_path / "d.tar"
    archive.write_bytes(server.session().get(server.url("/api/download/d?format=tar")).content)
    assert b"hdrcharset=BINARY" in archive.read_bytes()
    names = subprocess.run(["tar", "-tf", archive], capture_output=True, check=True).stdout
    assert names.splitlines() == [b"d/", b"d/\\377.txt"]
    assert tarfile.open(archive).getnames() == ["d", os.fsdecode(b"d/\xff.txt")]


def test_rules_selection_and_failures(server, make_user):
    put_tree(server)
    uid = make_user("ruled", "pw", filesystem=str(server.scope),
                    rules=[{"regex": False, "allow": False, "path": "/reports/private",
                            "regexp": {"raw": ""}}])
    assert uid
    s = server.session("ruled", "pw")
    r = s.get(server.url("/api/download/reports?format=tar"))
    names = tarfile.open(fileobj=io.BytesIO(r.content)).getnames()
    assert "reports/a.txt" in names
    assert not [n for n in names if "private" in n]
    assert s.get(server.url("/api/download/reports?files=%2Fprivate")).status_code == 403

    admin = server.session()
    r = admin.get(server.url("/api/download/reports?format=tar&files=%2Fa.txt,%2Fsub"))
    assert tarfile.open(fileobj=io.BytesIO(r.content)).getnames() == ["a.txt", "sub", "sub/b.txt"]
    r = admin.get(server.url("/api/download/reports?format=tar&files=%2F..%2F..%2Fa.txt"))
    assert tarfile.open(fileobj=io.BytesIO(r.content)).getnames() == ["a.txt"]
    assert admin.get(server.url("/api/download/reports?format=rar")).status_code == 501
    assert admin.get(server.url("/api/download/reports?files=%2Fnone")).status_code == 500
    assert admin.get(server.url("/api/download/reports?files=%2500")).status_code == 500
    # A name given again, in any spelling, goes in once.
    r = admin.get(server.url("/api/download/reports?format=zip&files=%2Fa.txt,a.txt,.%2Fa.txt,"
                             "%2Fsub%2F..%2Fa.txt,%2Fsub,sub%2F"))
    assert zipfile.ZipFile(io.BytesIO(r.content)).namelist() == ["a.txt", "sub/", "sub/b.txt"]


def test_checksums(server):
    put_tree(server)
    s = server.session()
    for algo in ("md5", "sha1", "sha256", "sha512"):
        r = s.get(server.url("/api/checksum/reports/a.txt?algo=" + algo))
        assert r.status_code == 200
        assert r.text == hashlib.new(algo, TREE["reports/a.txt"]).hexdigest()
    assert s.get(server.url("/api/checksum/reports/a.txt?algo=SHA256")).status_code == 400
    assert s.get(server.url("/api/checksum/reports/a.txt")).status_code == 400
    assert s.get(server.url("/api/checksum/reports?algo=md5")).status_code == 500


def test_kept_alive_downloads_keep_their_bytes(server):
    """Downloads of every size class one after another on one connection, byte for byte (less
    the Date fields): the header fields, their order, the sniffed type and the bodies."""
    import re
    import socket
    files = {
        "empty": b"",
        "notes.txt": b"plain words\n" * 40,
        "photo.JPG": b"\xff\xd8\xff\xe0" + bytes(range(256)) * 4,
        "noext": b"%PDF-1.4 not much of a document",
        "edge64k.bin": bytes(range(256)) * 256,  # exactly 64 KiB
        "big.bin": os.urandom(65537),
    }
    for name, data in files.items():
        (server.scope / name).write_bytes(data)
    token = server.sign_in()
    order = ["empty", "notes.txt", "photo.JPG", "noext", "edge64k.bin", "big.bin"]
    requests_ = b"".join(
        ("GET /api/download/%s HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n\r\n"
         % (name, token)).encode() for name in order)
    requests_ += ("HEAD /api/download/notes.txt HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n"
                  "Connection: close\r\n\r\n" % token).encode()
    host, port = server.url("/").split("//")[1].rstrip("/").rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=20) as c:
        c.sendall(requests_)
        got = b""
        while True:
            chunk = c.recv(1 << 16)
            if not chunk:
                break
            got += chunk
    got = re.sub(rb"\r\nDate: [^\r]*", b"", got)
    types = {"empty": None, "notes.txt": "text/plain; charset=utf-8", "photo.JPG": "image/jpeg",
             "noext": "application/pdf", "edge64k.bin": "application/octet-stream",
             "big.bin": "application/octet-stream"}
    want = b""
    for name in order:
        head = "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"%s\"\r\n" % name
        head += "Content-Length: %d\r\n" % len(files[name])
        if types[name]:
            head += "Content-Type: %s\r\n" % types[name]
        want += head.encode() + b"\r\n" + files[name]
    want += ("HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"notes.txt\"\r\n"
             "Content-Length: %d\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close"
             "\r\n\r\n" % len(files["notes.txt"])).encode()
    assert got == want
