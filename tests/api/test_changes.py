"""Uploads, saves, new directories, moves, copies and deletions with their hooks, against the
running server. Every hook appends its event, FILE and DESTINATION to a marker file."""
import os

import pytest

EVENTS = ["before_save", "after_save", "before_publish", "after_publish", "before_copy",
          "after_copy", "before_rename", "after_rename", "before_upload", "after_upload",
          "before_delete", "after_delete"]


@pytest.fixture
def hooked(server):
    marker = server.root / "marker"
    line = "sh -c 'echo \"$TRIGGER|$FILE|$DESTINATION|$USERNAME\" >> %s'" % marker
    s = server.session()
    r = s.put(server.url("/api/settings/"), json={
        "what": "settings", "which": "commands",
        "data": {"commands": {e: [line] for e in EVENTS}}})
    assert r.status_code == 200

    def hooks():
        if not marker.exists():
            return []
        lines = marker.read_text().splitlines()
        marker.unlink()
        return lines

    return s, hooks


def test_requests_statuses_and_hook_order(server, hooked):
    s, hooks = hooked
    real = str(server.scope) + "/a.txt"
    rows = [
        # method, path, headers, body, status, hooks
        ("POST", "/d/e/", {}, b"", 200, []),
        ("POST", "/d/e/", {}, b"", 200, []),
        ("POST", "/a.txt", {}, b"one", 200, ["before_upload|/a.txt||admin",
                                             "after_upload|/a.txt||admin"]),
        ("POST", "/a.txt", {}, b"two", 409, []),
        ("POST", "/a.txt", {"Action": "override"}, b"three", 200,
         ["before_upload|/a.txt||admin", "after_upload|/a.txt||admin"]),
        ("PUT", "/a.txt", {}, b"four", 200,
         ["before_save|%s||admin" % real, "before_upload|/a.txt||admin",
          "after_upload|/a.txt||admin", "after_save|%s||admin" % real]),
        ("PUT", "/d/", {}, b"", 405, ["before_save|%s/d||admin" % server.scope]),
        ("PATCH", "/a.txt", {"Destination": "%2Fnew%20name"}, b"", 200,
         ["before_rename|/a.txt|/new name|admin", "after_rename|/a.txt|/new name|admin"]),
        ("PATCH", "/new name", {"Destination": "/d/copy", "Action": "copy"}, b"", 200,
         ["before_copy|/new name|/d/copy|admin", "after_copy|/new name|/d/copy|admin"]),
        ("PATCH", "/gone", {"Destination": "/x", "Action": "copy"}, b"", 410,
         ["before_copy|/gone|/x|admin", "after_copy|/gone|/x|admin"]),
        ("PATCH", "/new name", {"Destination": "/"}, b"", 403, []),
        ("PATCH", "/new name", {"Destination": "%zz"}, b"", 500, []),
        ("DELETE", "/", {}, b"", 403, []),
        ("DELETE", "/nothing", {}, b"", 200, ["before_delete|/nothing||admin",
                                              "after_delete|/nothing||admin"]),
        ("DELETE", "/d/", {}, b"", 200, ["before_delete|/d/||admin", "after_delete|/d/||admin"]),
    ]
    for method, path, headers, body, status, want in rows:
        r = s.request(method, server.url("/api/resource" + path), headers=headers, data=body)
        assert (method, path, r.status_code) == (method, path, status)
        assert hooks() == want, (method, path)
    assert (server.scope / "new name").read_bytes() == b"four"
    assert not (server.scope / "d").exists()


def test_etag_and_body_streamed_to_disk(server):
    s = server.session()
    data = os.urandom(3 << 20)
    r = s.post(server.url("/api/resource/big.bin"), data=data)
    assert r.status_code == 200
    st = os.stat(server.scope / "big.bin")
    assert r.headers["ETag"] == '"%x%x"' % (st.st_mtime_ns, st.st_size)
    assert (server.scope / "big.bin").read_bytes() == data
    r = s.post(server.url("/api/resource/big.bin"), data=b"x")
    assert r.status_code == 409 and r.text == "Conflict\n"


def test_paths_stay_in_the_scope(server):
    s = server.session()
    (server.scope / "f.txt").write_text("f")
    for dest in ("/../../outside", "%2e%2e%2f%2e%2e%2fup", "%2F..%2F..%2Ftmp%2Fx"):
        r = s.patch(server.url("/api/resource/f.txt"), headers={"Destination": dest})
        assert r.status_code in (200, 410), dest
        moved = [p for p in server.scope.rglob("*") if p.is_file()]
        assert len(moved) == 1, dest
        # back for the next row
        rel = "/" + str(moved[0].relative_to(server.scope))
        if rel != "/f.txt":
            s.patch(server.url("/api/resource" + rel), headers={"Destination": "/f.txt"})
    assert not (server.root / "outside").exists() and not (server.root / "up").exists()


def test_rights(server, make_user):
    make_user("reader", "pw", filesystem=str(server.scope), allowNew=False, allowEdit=False,
              rules=[{"regex": False, "allow": False, "path": "/private", "regexp": {"raw": ""}}])
    (server.scope / "f.txt").write_text("f")
    s = server.session("reader", "pw")
    assert s.post(server.url("/api/resource/n.txt"), data=b"x").status_code == 403
    assert s.put(server.url("/api/resource/f.txt"), data=b"x").status_code == 403
    assert s.delete(server.url("/api/resource/f.txt")).status_code == 403
    assert s.patch(server.url("/api/resource/f.txt"), headers={"Destination": "/g"}).status_code == 403
    assert (server.scope / "f.txt").read_text() == "f"
    editor = make_user("editor", "pw", filesystem=str(server.scope), allowEdit=True,
                       rules=[{"regex": False, "allow": False, "path": "/private",
                               "regexp": {"raw": ""}}])
    assert editor
    s = server.session("editor", "pw")
    r = s.patch(server.url("/api/resource/f.txt"), headers={"Destination": "/private/f.txt"})
    assert r.status_code == 403
    assert (server.scope / "f.txt").exists()
