"""Fixtures for the API tests: each test gets the real vantry executable running on 127.0.0.1 on
a free port, in a fresh temporary directory with its own database and scope directory.

    def test_something(server):
        s = server.session()                  # signed in as the first administrator
        r = s.get(server.url("/api/resource/"))

    def test_other(start_server):
        srv = start_server(flags=["--baseurl", "/fm"], config={"NoAuth": True})

    def test_defaults(own_files_server):      # the database, config and log inside the scope
        srv = own_files_server

The executable comes from the environment variable VANTRY_BIN (CTest sets it), else
build/vantry of the repository.
"""
import base64
import json
import os
import pathlib
import selectors
import subprocess
import time

import pytest
import requests

REPO = pathlib.Path(__file__).resolve().parents[2]
ADMIN_PASSWORD = "admin-test-password"
START_TIMEOUT = 20


def vantry_bin():
    return os.environ.get("VANTRY_BIN") or str(REPO / "build" / "vantry")


def decode_segment(seg):
    """One base64url token segment (padding optional) as bytes."""
    return base64.urlsafe_b64decode(seg + "=" * (-len(seg) % 4))


def token_payload(token):
    """The payload of a token as a dict, keys in their order."""
    return json.loads(decode_segment(token.split(".")[1]))


class Server:
    """One running vantry process and helpers to talk to it."""

    def __init__(self, root, flags=(), config=None, env=None, in_scope=False):
        self.root = pathlib.Path(root)
        self.root.mkdir(parents=True, exist_ok=True)
        cfg = {"AdminPassword": ADMIN_PASSWORD}
        cfg.update(config or {})
        self.config_file = self.root / "config.json"
        self.config_file.write_text(json.dumps(cfg))
        self.log_file = self.root / "server.log"
        self.db = self.root / "vantry.db"
        if in_scope:
            # The default scope "." and the default database "./vantry.db": the server's own
            # files lie inside the scope of every account, named relative to the working
            # directory.
            self.scope = self.root
            self.args = [vantry_bin(), "-a", "127.0.0.1", "-p", "0", "-l", "server.log",
                         "-c", "config.json", *flags]
        else:
            self.scope = self.root / "scope"
            self.scope.mkdir(parents=True, exist_ok=True)
            self.args = [vantry_bin(), "-a", "127.0.0.1", "-p", "0", "-d", str(self.db),
                         "-s", str(self.scope), "-l", str(self.log_file),
                         "-c", str(self.config_file), *flags]
        self.proc = subprocess.Popen(self.args, cwd=self.root, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env={**os.environ, **(env or {})})
        line = self._first_line()
        if not line.startswith("Listening on "):
            self.stop()
            raise RuntimeError("vantry did not start: %r; stderr: %s" % (line, self.stderr()))
        self.address = line[len("Listening on "):].strip()
        self.base = "http://" + self.address
        self._wait_ready()

    def _first_line(self):
        sel = selectors.DefaultSelector()
        sel.register(self.proc.stdout, selectors.EVENT_READ)
        deadline = time.monotonic() + START_TIMEOUT
        buf = b""
        while b"\n" not in buf and time.monotonic() < deadline:
            if not sel.select(timeout=deadline - time.monotonic()):
                break
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                break
            buf += chunk
        sel.close()
        return buf.decode(errors="replace").split("\n")[0]

    def _wait_ready(self):
        # The listener is open before the database and set-up; the first answer shows it serves.
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            try:
                requests.get(self.url("/sw.js"), timeout=START_TIMEOUT)
                return
            except requests.ConnectionError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("vantry ended: %s" % self.stderr())
                time.sleep(0.05)

    def url(self, path):
        return self.base + path

    def sign_in(self, username="admin", password=ADMIN_PASSWORD):
        """The token of a sign-in (fails the test unless it succeeds)."""
        r = requests.post(self.url("/api/auth/get"),
                          json={"username": username, "password": password, "recaptcha": ""})
        assert r.status_code == 200, (r.status_code, r.text)
        return r.text

    def session(self, username="admin", password=ADMIN_PASSWORD):
        """A requests session that sends the token in the Authorization header."""
        s = requests.Session()
        s.headers["Authorization"] = "Bearer " + self.sign_in(username, password)
        return s

    def log(self):
        try:
            return self.log_file.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def stderr(self):
        if self.proc.poll() is None:
            return ""
        return self.proc.stderr.read().decode(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for f in (self.proc.stdout, self.proc.stderr):
            if f:
                f.close()


@pytest.fixture
def start_server(tmp_path):
    """A factory: start_server(flags=[...], config={...}, name="...") starts one more server;
    in_scope=True runs it with the default scope and database (see Server)."""
    started = []

    def start(flags=(), config=None, env=None, name=None, in_scope=False):
        root = tmp_path / (name or "server%d" % len(started))
        srv = Server(root, flags=flags, config=config, env=env, in_scope=in_scope)
        started.append(srv)
        return srv

    yield start
    for srv in started:
        srv.stop()


@pytest.fixture
def server(start_server):
    """A server with the default settings and the first administrator "admin"."""
    return start_server()


@pytest.fixture
def own_files_server(start_server):
    """A server with the default scope "." and database "./vantry.db", its configuration file
    and log file beside them: all inside the scope."""
    return start_server(in_scope=True)


def new_user(server, name, password, **fields):
    """Creates an account through the users API (as the first administrator) and answers its ID;
    skips the test while that API is not built."""
    s = server.session()
    data = {"username": name, "password": password, "filesystem": str(server.scope),
            "viewMode": "list", "locale": "en", **fields}
    r = s.post(server.url("/api/users/"), json={"what": "user", "which": "new", "data": data})
    if r.status_code == 501:
        pytest.skip("users API not built")
    assert r.status_code in (200, 201), (r.status_code, r.text)
    loc = r.headers.get("Location", "")
    return int(loc.rstrip("/").split("/")[-1]) if loc else None


@pytest.fixture
def make_user(server):
    """make_user(name, password, **fields): new_user on the default server."""

    def make(name, password, **fields):
        return new_user(server, name, password, **fields)

    return make
