"""Fixtures for the API tests: each test gets the real vantry executable running on 127.0.0.1 on
a free port, in a fresh temporary directory with its own database and scope directory.

    def test_something(server):
        s = server.session()                  # signed in as the first administrator
        r = s.get(server.url("/api/resource/"))

    def test_other(start_server):
        srv = start_server(flags=["--baseurl", "/fm"], config={"NoAuth": True})

    def test_defaults(own_files_server):      # the database, config and log inside the scope
        srv = own_files_server

Server is the launcher of tests/pylib/vantry_server.py: the executable comes from the
environment variable VANTRY_BIN (CTest sets it), else build/vantry of the repository.
"""
import pytest

# The launcher and token helpers; the test files import these names from here.
from vantry_server import (ADMIN_PASSWORD, REPO, START_TIMEOUT, Server,  # noqa: F401
                           decode_segment, token_payload, vantry_bin)


@pytest.fixture
def start_server(tmp_path):
    """A factory: start_server(flags=[...], config={...}, name="...") starts one more server;
    in_scope=True runs it with the default scope and database, pass_fds hands it descriptors
    (see Server)."""
    started = []

    def start(flags=(), config=None, env=None, name=None, in_scope=False, pass_fds=()):
        root = tmp_path / (name or "server%d" % len(started))
        srv = Server(root, flags=flags, config=config, env=env, in_scope=in_scope,
                     pass_fds=pass_fds)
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
