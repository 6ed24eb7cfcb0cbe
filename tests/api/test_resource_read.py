"""Reading directories and files through /api/resource, against the running server."""
import os

import requests


def put_files(server):
    d = server.scope / "dir"
    (d / "sub").mkdir(parents=True)
    (d / "small.txt").write_text("a")
    (d / "Big.txt").write_text("b" * 100)
    (d / "sub" / "x.bin").write_bytes(b"\x00\x01\x02")
    (server.scope / "notes.md").write_text("---\ntitle: T\n---\nbody\n")
    old = server.scope / "dir" / "small.txt"
    os.utime(old, (1000000000, 1000000000))


def names(doc):
    return [i["name"] for i in doc["items"] or []]


def test_listing_and_sort_cookies(server):
    put_files(server)
    s = server.session()
    a = s.get(server.url("/api/resource/dir"))
    b = s.get(server.url("/api/resource/dir/"))
    assert a.status_code == b.status_code == 200
    assert a.headers["Content-Type"] == "application/json; charset=utf-8"
    assert names(a.json()) == names(b.json()) == ["sub", "Big.txt", "small.txt"]
    assert a.json()["kind"] == "listing"
    assert (a.json()["sort"], a.json()["order"]) == ("name", "asc")

    r = s.get(server.url("/api/resource/dir/?sort=size&order=desc"))
    assert names(r.json()) == ["Big.txt", "small.txt", "sub"]
    cookies = r.headers["Set-Cookie"]
    assert "sort=size; Path=/; Max-Age=31536000" in cookies
    assert "order=desc; Path=/; Max-Age=31536000" in cookies
    assert "HttpOnly" not in cookies and "Secure" not in cookies
    # The session keeps the cookies: a later listing without query uses them.
    later = s.get(server.url("/api/resource/dir/"))
    assert (later.json()["sort"], later.json()["order"]) == ("size", "desc")

    mod = requests.get(server.url("/api/resource/dir/?sort=modified"), headers=s.headers)
    assert mod.json()["sort"] == "modified"
    assert "sort=" not in mod.headers.get("Set-Cookie", "")
    assert "order=asc" in mod.headers["Set-Cookie"]
    assert names(mod.json())[0] == "small.txt"


def test_editor_and_preview(server, make_user):
    put_files(server)
    s = server.session()
    doc = s.get(server.url("/api/resource/notes.md")).json()
    assert doc["kind"] == "editor"
    assert doc["language"] == "markdown"
    assert "title: T" in doc["metadata"]
    assert "title" not in doc["content"]
    assert s.get(server.url("/api/resource/dir/sub/x.bin")).json()["kind"] == "preview"
    make_user("viewer", "viewerpass", allowEdit=False)
    v = server.session("viewer", "viewerpass")
    doc = v.get(server.url("/api/resource/dir/small.txt")).json()
    assert doc["kind"] == "preview"
    assert doc["content"] == "a"


def test_paths_never_leave_the_scope(server):
    put_files(server)
    (server.scope / "etc").mkdir()
    s = server.session()
    for path in ["/api/resource/../../etc", "/api/resource/%2e%2e/%2e%2e/etc", "/api/resource/dir/..%2f..%2f..%2fetc",
                 "/api/resource//etc"]:
        # requests would clean "..": send the path as written.
        req = requests.Request("GET", server.url("/x")).prepare()
        req.url = server.url(path)
        req.headers.update(s.headers)
        r = s.send(req)
        assert r.status_code == 200, path
        assert r.json()["path"] == str(server.scope / "etc"), path
    assert s.get(server.url("/api/resource/missing.txt")).status_code == 404
    assert s.head(server.url("/api/resource/dir/")).status_code == 501
    assert s.options(server.url("/api/resource/dir/")).status_code == 501


def test_rules_hold_with_a_trailing_slash_and_in_the_listing_of_the_folder(server, make_user):
    for rel, text in {"pub/x.env": "ENVSECRET", "pub/ok.txt": "ok", "team/secret.txt": "salary",
                      "team/notes.txt": "notes"}.items():
        (server.scope / rel).parent.mkdir(parents=True, exist_ok=True)
        (server.scope / rel).write_text(text)
    make_user("ruled", "pw", allowEdit=True, allowNew=True, rules=[
        {"regex": True, "allow": False, "path": "", "regexp": {"raw": "\\.env$"}},
        {"regex": False, "allow": False, "path": "/team/secret.txt", "regexp": {"raw": ""}}])
    s = server.session("ruled", "pw")
    # A trailing "/" names the same file: the rules refuse it all the same.
    for path in ("/pub/x.env", "/pub/x.env/", "/pub/x.env//", "/team/secret.txt/"):
        for route in ("/api/resource", "/api/download", "/api/checksum"):
            r = s.get(server.url(route + path), params={"algo": "md5"})
            assert r.status_code == 403, (route, path)
            assert b"ENVSECRET" not in r.content and b"salary" not in r.content
        r = s.patch(server.url("/api/resource" + path),
                    headers={"Destination": "/pub/leak.txt", "Action": "copy"})
        assert r.status_code == 403, path
    assert not (server.scope / "pub" / "leak.txt").exists()
    # The folder's listing leaves out what the rules refuse, and so never carries its content.
    for folder, shown in (("/team/", ["notes.txt"]), ("/pub/", ["ok.txt"])):
        r = s.get(server.url("/api/resource" + folder))
        assert r.status_code == 200
        assert names(r.json()) == shown, folder
        assert "salary" not in r.text and "ENVSECRET" not in r.text
