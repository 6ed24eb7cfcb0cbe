"""The server's own files (its database, the configuration file in use, the log file and its
rotated backups) lie inside every account's scope with the default settings. No route shows,
changes or removes them, for administrators too, nor hard or symbolic links to them."""
import datetime
import io
import json
import os
import tarfile
import time
import zipfile

import pytest
import requests

from conftest import new_user
from test_sockets import ws_exchange


def backup_name():
    """A rotated log's name from an hour ago (recent enough to be kept by the clean-up)."""
    when = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=1)
    return "server-" + when.strftime("%Y-%m-%dT%H-%M-%S.000") + ".log"


@pytest.fixture
def own(start_server, tmp_path):
    """A server with the defaults (its files in the scope), a rotated log from an earlier run,
    one ordinary file, links to the server's files and an account without any right."""
    root = tmp_path / "own"
    root.mkdir()
    backup = backup_name()
    (root / backup).write_text("an earlier run's log\n")
    srv = start_server(in_scope=True, name="own")
    # The first logged failure makes the log file.
    assert srv.session().get(srv.url("/api/resource/missing")).status_code == 404
    deadline = time.monotonic() + 10
    while not srv.log_file.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert srv.log_file.exists()
    (srv.scope / "visible.txt").write_text("anyone may read this")
    os.link(srv.db, srv.scope / "hard.bin")
    os.symlink(str(srv.db), srv.scope / "soft.bin")
    os.symlink("config.json", srv.scope / "config-link.json")
    new_user(srv, "nobody", "pw")
    srv.hidden = ["vantry.db", "config.json", "server.log", backup, "hard.bin", "soft.bin",
                  "config-link.json"]
    return srv


def sessions(srv):
    return {"admin": srv.session(), "nobody": srv.session("nobody", "pw")}


def archive_names(content):
    if content[:2] == b"PK":
        return zipfile.ZipFile(io.BytesIO(content)).namelist()
    return tarfile.open(fileobj=io.BytesIO(content)).getnames()


def scope_archive_names(content):
    """The names of an archive of the scope ".", without the leading "./"."""
    return {n.split("/", 1)[-1] for n in archive_names(content)}


def test_reads_answer_as_for_a_missing_file(own):
    for who, s in sessions(own).items():
        for name in own.hidden:
            for route in ("/api/resource/", "/api/download/", "/api/checksum/"):
                query = "?algo=sha256" if route == "/api/checksum/" else ""
                r = s.get(own.url(route + name + query))
                assert (who, route, name, r.status_code) == (who, route, name, 404)
        assert s.get(own.url("/api/download/vantry.db?inline=true")).status_code == 404
        assert s.get(own.url("/api/resource/visible.txt")).status_code == 200


def test_listings_searches_and_archives_leave_them_out(own):
    for who, s in sessions(own).items():
        items = s.get(own.url("/api/resource/")).json()["items"]
        names = {i["name"] for i in items}
        assert "visible.txt" in names and not names & set(own.hidden), who
        # No content of a server file travels inside a listing either.
        assert not [i for i in items if "AdminPassword" in i.get("content", "")], who

        for fmt in ("zip", "tar"):
            r = s.get(own.url("/api/download/?format=" + fmt))
            assert r.status_code == 200, (who, fmt)
            names = scope_archive_names(r.content)
            assert "visible.txt" in names and not names & set(own.hidden), (who, fmt, names)
        # Named one by one they are as missing as a name that does not exist.
        assert s.get(own.url("/api/download/?files=%2Fvantry.db")).status_code == 500
        assert s.get(own.url("/api/download/?files=%2Fhard.bin,%2Fvisible.txt")).status_code == 500

        token = s.headers["Authorization"].split(" ", 1)[1]
        found = [json.loads(m)["path"] for m in ws_exchange(own, "/api/search/", "case:insensitive", token)]
        assert "visible.txt" in found and not set(found) & set(own.hidden), (who, found)


def test_share_links_give_nothing(own):
    s = own.session()
    for name in ("vantry.db", "hard.bin", "soft.bin"):
        link = s.post(own.url("/api/share/" + name)).json()
        for query in ("", "?dl=1"):
            assert requests.get(own.url("/share/" + link["hash"] + query)).status_code == 404
    folder = s.post(own.url("/api/share/")).json()
    for fmt in ("zip", "tar"):
        r = requests.get(own.url("/share/%s?dl=1&format=%s" % (folder["hash"], fmt)))
        names = scope_archive_names(r.content)
        assert "visible.txt" in names and not names & set(own.hidden), (fmt, names)


def test_changes_are_refused_and_the_server_keeps_running(own):
    s = own.session()
    config_text = own.config_file.read_text()
    rows = [
        # method, path, headers, body, status
        ("PUT", "/vantry.db", {}, b"\0" * 4096, 404),
        ("PUT", "/hard.bin", {}, b"", 404),
        ("PUT", "/soft.bin", {}, b"x", 404),
        ("PUT", "/config.json", {}, b"{}", 404),
        ("POST", "/vantry.db", {"Action": "override"}, b"x", 404),
        ("POST", "/server.log", {"Action": "override"}, b"x", 404),
        ("POST", "/vantry.db/sub/", {}, b"", 404),
        ("PATCH", "/vantry.db", {"Destination": "/moved.db"}, b"", 410),
        ("PATCH", "/soft.bin", {"Destination": "/moved.db"}, b"", 410),
        ("PATCH", "/vantry.db", {"Destination": "/copy.db", "Action": "copy"}, b"", 410),
        ("PATCH", "/hard.bin", {"Destination": "/copy.db", "Action": "copy"}, b"", 410),
        ("PATCH", "/visible.txt", {"Destination": "/vantry.db"}, b"", 410),
        ("PATCH", "/visible.txt", {"Destination": "/config.json", "Action": "copy"}, b"", 410),
        ("DELETE", "/vantry.db", {}, b"", 410),
        ("DELETE", "/server.log", {}, b"", 410),
        ("DELETE", "/soft.bin", {}, b"", 410),
    ]
    for method, path, headers, body, status in rows:
        r = s.request(method, own.url("/api/resource" + path), headers=headers, data=body)
        assert (method, path, r.status_code) == (method, path, status)
    assert own.proc.poll() is None
    assert own.config_file.read_text() == config_text
    assert (own.scope / "visible.txt").read_text() == "anyone may read this"
    for name in ("vantry.db", "server.log", "hard.bin", "soft.bin"):
        assert os.path.lexists(own.scope / name), name
    for name in ("moved.db", "copy.db"):
        assert not os.path.lexists(own.scope / name), name
    # The database is whole: accounts still sign in and are listed.
    assert own.session("nobody", "pw") and s.get(own.url("/api/users/")).status_code == 200


def test_directory_holding_the_database(start_server, tmp_path):
    (tmp_path / "held" / "data").mkdir(parents=True)
    (tmp_path / "held" / "data" / "notes.txt").write_text("notes")
    srv = start_server(in_scope=True, name="held", flags=["-d", "data/vantry.db"])
    s = srv.session()
    assert s.delete(srv.url("/api/resource/data")).status_code == 403
    assert s.patch(srv.url("/api/resource/data"), headers={"Destination": "/moved"}).status_code == 403
    assert (srv.scope / "data" / "vantry.db").is_file() and not (srv.scope / "moved").exists()

    r = s.patch(srv.url("/api/resource/data"), headers={"Destination": "/copy", "Action": "copy"})
    assert r.status_code == 200
    assert sorted(os.listdir(srv.scope / "copy")) == ["notes.txt"]
    names = archive_names(s.get(srv.url("/api/download/data?format=tar")).content)
    assert names == ["data", "data/notes.txt"]
    assert srv.proc.poll() is None
