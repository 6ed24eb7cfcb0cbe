"""Share links against the running server: the API, the public page, expiry, and links that serve
only what their maker may see now."""
import datetime
import io
import re
import tarfile
import time
import zipfile

import pytest
import requests


def names_of(content, fmt):
    if fmt == "zip":
        return zipfile.ZipFile(io.BytesIO(content)).namelist()
    return tarfile.open(fileobj=io.BytesIO(content)).getnames()


@pytest.fixture
def tree(server):
    for rel, text in (("pub/a.txt", "alpha"), ("private/secret.txt", "hidden")):
        p = server.scope / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)
    return server


def test_life_cycle(tree):
    server = tree
    s = server.session()
    r = s.post(server.url("/api/share/pub/a.txt"))
    assert r.status_code == 200
    link = r.json()
    assert len(link["hash"]) == 64 and link["expires"] is False
    assert link["expireDate"] == "0001-01-01T00:00:00Z"
    assert link["path"] == str(server.scope / "pub" / "a.txt")
    again = s.post(server.url("/api/share/pub/a.txt"))
    assert again.text == "/share/" + link["hash"]
    assert [l["hash"] for l in s.get(server.url("/api/share/pub/a.txt/")).json()] == [link["hash"]]

    page = requests_get(server, "/share/" + link["hash"])
    assert page.status_code == 200 and "a.txt" in page.text
    dl = requests_get(server, "/share/" + link["hash"] + "?dl=1")
    assert dl.content == b"alpha"
    assert dl.headers["Content-Disposition"] == 'attachment; filename="a.txt"'

    assert s.delete(server.url("/api/share/" + link["hash"])).status_code == 200
    assert s.delete(server.url("/api/share/" + link["hash"])).status_code == 404
    assert requests_get(server, "/share/" + link["hash"]).status_code == 404


def requests_get(server, path):
    return requests.get(server.url(path))


def parse_time(text):
    """An RFC 3339 time with up to nine fraction digits, as seconds since 1970."""
    text = re.sub(r"\.\d+", "", text).replace("Z", "+00:00")
    return datetime.datetime.fromisoformat(text).timestamp()


def test_expiry(tree):
    server = tree
    s = server.session()
    before = time.time()
    r = s.post(server.url("/api/share/pub/a.txt?expires=2&unit=days"))
    assert r.status_code == 200 and r.json()["expires"] is True
    assert before + 2 * 86400 - 1 <= parse_time(r.json()["expireDate"]) <= time.time() + 2 * 86400
    r = s.post(server.url("/api/share/pub/a.txt?expires=1&unit=seconds"))
    short = r.json()["hash"]
    assert s.post(server.url("/api/share/pub/a.txt?expires=abc")).status_code == 500
    time.sleep(1.2)
    assert requests_get(server, "/share/" + short).status_code == 404
    links = s.get(server.url("/api/share/pub/a.txt")).json()
    assert len(links) == 1 and links[0]["hash"] != short  # the expired one was deleted


def test_links_follow_their_makers_rules(tree, make_user):
    server = tree
    uid = make_user("sharer", "pw", filesystem=str(server.scope))
    s = server.session("sharer", "pw")
    link = s.post(server.url("/api/share/")).json()
    assert link["userID"] == uid
    for fmt in ("zip", "tar", "targz"):
        names = names_of(requests_get(server, "/share/%s?dl=1&format=%s" % (link["hash"], fmt)).content, fmt)
        assert any("private/secret.txt" in n for n in names), fmt

    # A rule the administrator adds afterwards holds from the next visit on.
    admin = server.session()
    user = admin.get(server.url("/api/users/%d" % uid)).json()
    user["rules"] = [{"regex": False, "allow": False, "path": "/private", "regexp": {"raw": ""}}]
    r = admin.put(server.url("/api/users/%d" % uid), json={"what": "user", "which": "all", "data": user})
    assert r.status_code == 200
    for fmt in ("zip", "tar", "targz"):
        names = names_of(requests_get(server, "/share/%s?dl=1&format=%s" % (link["hash"], fmt)).content, fmt)
        assert names and not any("private" in n for n in names), (fmt, names)

    # Once the account is gone, so are its links.
    assert admin.delete(server.url("/api/users/%d" % uid)).status_code == 200
    gone = requests_get(server, "/share/%s?dl=1" % link["hash"])
    assert gone.status_code == 404 and "text/html" in gone.headers["Content-Type"]


def test_accounts_see_only_their_own_links(tree, make_user):
    server = tree
    admin = server.session()
    link = admin.post(server.url("/api/share/")).json()
    make_user("limited", "pw", filesystem=str(server.scope),
              rules=[{"regex": False, "allow": False, "path": "/private", "regexp": {"raw": ""}}])
    s = server.session("limited", "pw")
    # The administrator's link of "/" would open "/private": its hash stays hidden.
    assert s.get(server.url("/api/share/")).status_code == 404
    own = s.post(server.url("/api/share/"))
    assert own.status_code == 200 and link["hash"] not in own.text
    names = names_of(requests_get(server, "/share/%s?dl=1&format=tar" % own.json()["hash"]).content,
                     "tar")
    assert names and not any("private" in n for n in names)
    assert [l["hash"] for l in admin.get(server.url("/api/share/")).json()] == [link["hash"]]
