"""End-to-end checks of the two static 32-bit MIPS executables, run under qemu-user:

- each byte order refuses the other's database file with "invalid database" and leaves it as it
  was, while reopening its own file still works;
- the password hash and the token that each build makes are the standard forms, checked here by
  the host's own libcrypt and HMAC, so they verify in any build;
- a 3 GiB file (sparse, so it costs no disk) is listed, checksummed and downloaded in full.

The executables come from VANTRY_MIPS_BIN and VANTRY_MIPSEL_BIN, else build-mips/vantry and
build-mipsel/vantry; a missing one skips its cases. Run by `make test-mips`.
Addresses are numeric: a static glibc cannot load the resolver's modules.
"""
import base64
import functools
import hashlib
import hmac
import json
import os
import re
import shutil
import time
import warnings

import pytest

from vantry_server import ADMIN_PASSWORD, REPO, Server, decode_segment

with warnings.catch_warnings():
    # The host's libcrypt is the independent bcrypt checker here; the module is deprecated only.
    warnings.simplefilter("ignore", DeprecationWarning)
    import crypt

# Emulated start-up includes hashing the first administrator's password.
START_TIMEOUT = 90
ARCHS = ("mips", "mipsel")


def executable(arch):
    path = os.environ.get("VANTRY_%s_BIN" % arch.upper()) or str(REPO / ("build-%s" % arch) / "vantry")
    if not os.path.isfile(path):
        pytest.skip("no %s executable at %s" % (arch, path))
    emulator = shutil.which("qemu-%s-static" % arch)
    if not emulator:
        pytest.skip("qemu-%s-static is not installed" % arch)
    return [emulator, path]


@pytest.fixture
def start(tmp_path):
    started = []

    def run(arch, root=None):
        """The executable of arch under qemu, in its own directory (default tmp_path/arch) with
        the log file <arch>.log; not yet waited for."""
        srv = Server(root or tmp_path / arch, command=executable(arch), log_name="%s.log" % arch,
                     start_timeout=START_TIMEOUT, ready=False)
        started.append(srv)
        return srv

    yield run
    for srv in started:
        srv.stop()


@pytest.mark.parametrize("writer,reader", [("mips", "mipsel"), ("mipsel", "mips")])
def test_database_of_other_byte_order_is_refused(start, tmp_path, writer, reader):
    root = tmp_path / "shared"
    first = start(writer, root).wait_ready()
    first.sign_in()
    first.stop()
    written = first.db.read_bytes()

    other = start(reader, root)
    status = other.wait_exit()
    assert status == 1, "the %s build opened a %s database (status %r)" % (reader, writer, status)
    assert "invalid database" in other.log()
    assert first.db.read_bytes() == written, "the refused open changed the file"

    # The file is sound: its own byte order still opens it, accounts and all.
    again = start(writer, root).wait_ready()
    again.sign_in()


BCRYPT = re.compile(rb"\$2a\$10\$[./A-Za-z0-9]{53}")
# The signing key: 64 bytes stored as a JSON string of their padded standard Base64 form.
SIGNING_KEY = re.compile(rb'"([A-Za-z0-9+/]{86}==)"')


@pytest.mark.parametrize("arch", ARCHS)
def test_password_hash_and_token_verify_outside_the_build(start, arch):
    srv = start(arch).wait_ready()
    token = srv.sign_in()
    srv.stop()
    stored = srv.db.read_bytes()

    hashes = BCRYPT.findall(stored)
    assert hashes, "no bcrypt hash in the database"
    for h in hashes:
        assert crypt.crypt(ADMIN_PASSWORD, h.decode()) == h.decode()
        assert crypt.crypt("wrong" + ADMIN_PASSWORD, h.decode()) != h.decode()

    keys = {base64.b64decode(k) for k in SIGNING_KEY.findall(stored)}
    assert len(keys) == 1, "expected one signing key in the database"
    key = keys.pop()
    assert len(key) == 64
    header, payload, signature = token.split(".")
    want = hmac.new(key, (header + "." + payload).encode(), hashlib.sha256).digest()
    assert hmac.compare_digest(decode_segment(signature), want)
    assert json.loads(decode_segment(header)) == {"alg": "HS256", "typ": "JWT"}
    claims = json.loads(decode_segment(payload))
    assert claims["iss"] == "Vantry"
    # 64-bit time: the expiry is a day after now, not wrapped at 2038 or cut to 32 bits.
    assert abs(claims["exp"] - (time.time() + 86400)) < 600


BIG_SIZE = 3 * 1024 ** 3
TAIL = b"end of a file past 2 GiB"


def make_big_file(path):
    """A sparse file of BIG_SIZE bytes: a head, zeros, and a tail that sits past 2 and 3 GiB - 1."""
    with open(path, "wb") as f:
        f.write(b"head")
        f.seek(BIG_SIZE - len(TAIL))
        f.write(TAIL)
    return big_file_md5()


@functools.cache
def big_file_md5():
    digest = hashlib.md5(b"head")
    zeros = bytes(1 << 20)
    left = BIG_SIZE - len(TAIL) - 4
    while left:
        n = min(left, len(zeros))
        digest.update(zeros[:n])
        left -= n
    digest.update(TAIL)
    return digest.hexdigest()


@pytest.mark.parametrize("arch", ARCHS)
def test_file_over_2gib_is_listed_checksummed_and_downloaded(start, arch):
    srv = start(arch)
    md5 = make_big_file(srv.scope / "big.bin")
    s = srv.wait_ready().session()

    r = s.get(srv.url("/api/resource/"), timeout=120)
    assert r.status_code == 200, r.text
    items = {i["name"]: i for i in r.json()["items"]}
    assert items["big.bin"]["size"] == BIG_SIZE

    r = s.get(srv.url("/api/resource/big.bin"), timeout=120)
    assert r.status_code == 200, r.text
    assert r.json()["size"] == BIG_SIZE

    r = s.get(srv.url("/api/checksum/big.bin"), params={"algo": "md5"}, timeout=600)
    assert r.status_code == 200, r.text
    assert r.text.strip() == md5

    digest = hashlib.md5()
    count = 0
    last = b""
    with s.get(srv.url("/api/download/big.bin"), stream=True, timeout=600) as r:
        assert r.status_code == 200
        if "Content-Length" in r.headers:
            assert int(r.headers["Content-Length"]) == BIG_SIZE
        for chunk in r.iter_content(chunk_size=1 << 20):
            digest.update(chunk)
            count += len(chunk)
            last = (last + chunk)[-len(TAIL):]
    assert count == BIG_SIZE
    assert last == TAIL
    assert digest.hexdigest() == md5
