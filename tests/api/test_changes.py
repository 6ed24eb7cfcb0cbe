"""Uploads, saves, new directories, moves, copies and deletions with their hooks, against the
running server. Every hook appends its event, FILE and DESTINATION to a marker file."""
import os
import socket
import stat
import threading
import time

import pytest

from descriptors import LIST_FDS, child_descriptors, inheritable_descriptor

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


def test_hook_gets_the_standard_descriptors_and_the_posix_search_path(start_server):
    inherited = inheritable_descriptor()
    try:
        server = start_server(pass_fds=(inherited,), env={"PATH": ":" + os.environ["PATH"]})
    finally:
        os.close(inherited)
    # The server's working directory, found through the empty entry as the shell would.
    tool = server.root / "hook-tool"
    tool.write_text("#!/bin/sh\necho \"$TRIGGER\" > hook-tool.ran\n")
    tool.chmod(0o755)
    listing = server.root / "fds"
    s = server.session()
    r = s.put(server.url("/api/settings/"), json={
        "what": "settings", "which": "commands",
        "data": {"commands": {"after_upload": ["sh -c '%s > %s'" % (LIST_FDS, listing),
                                               "hook-tool"]}}})
    assert r.status_code == 200
    assert s.post(server.url("/api/resource/a.txt"), data=b"x").status_code == 200
    fds = child_descriptors(listing.read_text())
    assert fds.keys() == {0, 1, 2}, fds
    assert fds[1] == str(listing)
    assert (server.root / "hook-tool.ran").read_text() == "after_upload\n"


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


def raw_upload(server, token, method, path, announced, parts, headers=""):
    """Sends a request announcing `announced` body bytes, then each of `parts` (a callable part
    is called instead, to wait between sends), then shuts its side; answers the status line."""
    host, port = server.address.rsplit(":", 1)
    sock = socket.create_connection((host, int(port)), timeout=20)
    sock.sendall(("%s /api/resource%s HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n"
                  "Content-Length: %d\r\n%s\r\n" % (method, path, server.address, token, announced,
                                                     headers)).encode())
    for part in parts:
        if callable(part):
            part()
        else:
            sock.sendall(part)
    sock.shutdown(socket.SHUT_WR)
    answer = b""
    while chunk := sock.recv(4096):
        answer += chunk
    sock.close()
    return answer.split(b"\r\n", 1)[0].decode()


def test_cut_upload_keeps_the_old_file(server):
    token = server.sign_in()
    up = server.scope / "up"
    up.mkdir()
    good = up / "good.txt"
    rows = [
        # method, headers, whether the file existed
        ("PUT", "", True),
        ("POST", "Action: override\r\n", True),
        ("PUT", "", False),
        ("POST", "", False),
    ]
    for method, headers, existed in rows:
        if existed:
            good.write_bytes(b"the good old content\n")
        elif good.exists():
            good.unlink()
        status = raw_upload(server, token, method, "/up/good.txt", 1000, [b"0123456789"], headers)
        assert not status.endswith(" 200 OK"), (method, status)
        if existed:
            assert good.read_bytes() == b"the good old content\n", method
        else:
            assert not good.exists(), method
        assert sorted(p.name for p in up.iterdir()) == (["good.txt"] if existed else []), method

    # The whole body replaces the file in one step.
    good.write_bytes(b"old")
    assert raw_upload(server, token, "PUT", "/up/good.txt", 3, [b"new"]).endswith(" 200 OK")
    assert good.read_bytes() == b"new"
    assert [p.name for p in up.iterdir()] == ["good.txt"]


def test_replaced_file_keeps_its_mode_and_links_are_written_through(server):
    s = server.session()
    f = server.scope / "f.txt"
    f.write_bytes(b"old")
    os.chmod(f, 0o640)
    assert s.put(server.url("/api/resource/f.txt"), data=b"new").status_code == 200
    assert (f.read_bytes(), stat.S_IMODE(os.stat(f).st_mode)) == (b"new", 0o640)
    assert s.post(server.url("/api/resource/f.txt"), headers={"Action": "override"},
                  data=b"newer").status_code == 200
    assert (f.read_bytes(), stat.S_IMODE(os.stat(f).st_mode)) == (b"newer", 0o640)

    # A new file gets 0776 less the server's umask, as before.
    umask = os.umask(0)
    os.umask(umask)
    assert s.post(server.url("/api/resource/n.txt"), data=b"n").status_code == 200
    assert stat.S_IMODE(os.stat(server.scope / "n.txt").st_mode) == 0o776 & ~umask

    # Through a symbolic link, the file it points to gets the content; the link stays.
    (server.scope / "real").mkdir()
    (server.scope / "real" / "target.txt").write_bytes(b"target")
    os.symlink("real/target.txt", server.scope / "link.txt")
    assert s.put(server.url("/api/resource/link.txt"), data=b"through").status_code == 200
    assert os.readlink(server.scope / "link.txt") == "real/target.txt"
    assert (server.scope / "real" / "target.txt").read_bytes() == b"through"


def test_two_uploads_at_once_do_not_meet(server):
    token = server.sign_in()
    first_half_sent = threading.Event()
    second_done = threading.Event()
    statuses = {}

    def first():
        statuses["first"] = raw_upload(server, token, "PUT", "/same.txt", 8, [
            b"AAAA", first_half_sent.set, lambda: second_done.wait(10), b"AAAA"])

    t = threading.Thread(target=first)
    t.start()
    assert first_half_sent.wait(10)
    statuses["second"] = raw_upload(server, token, "PUT", "/same.txt", 8, [b"BBBB", b"BBBB"])
    second_done.set()
    t.join(20)
    assert statuses == {"first": "HTTP/1.1 200 OK", "second": "HTTP/1.1 200 OK"}
    # The upload that ended last wins whole; no temporary file stays behind.
    assert (server.scope / "same.txt").read_bytes() == b"AAAAAAAA"
    assert [p.name for p in server.scope.iterdir()] == ["same.txt"]


def test_running_upload_is_out_of_reach_of_other_accounts(server, make_user):
    """While one account's upload runs, its temporary file beside the target exists for nobody:
    an account whose rules refuse the target can neither see it nor write, read, move or
    remove it under its own name, and the upload ends with the uploader's content."""
    pub = server.scope / "pub"
    pub.mkdir()
    target = pub / "target.bin"
    target.write_bytes(b"old")
    make_user("carol", "pw", allowEdit=True, allowNew=True)
    make_user("dave", "pw", allowEdit=True, allowNew=True, rules=[
        {"regex": False, "allow": False, "path": "/pub/target.bin", "regexp": {"raw": ""}}])
    dave = server.session("dave", "pw")
    assert dave.put(server.url("/api/resource/pub/target.bin"), data=b"x").status_code == 403

    half_sent = threading.Event()
    attacked = threading.Event()
    statuses = []
    carol = server.sign_in("carol", "pw")
    t = threading.Thread(target=lambda: statuses.append(raw_upload(
        server, carol, "PUT", "/pub/target.bin", 13, [
            b"CAROL-", half_sent.set, lambda: attacked.wait(20), b"CONTENT"])))
    t.start()
    try:
        assert half_sent.wait(10)
        temps = []
        for _ in range(200):
            temps = [n for n in os.listdir(pub) if n.startswith(".vantry-upload-")]
            if temps:
                break
            time.sleep(0.05)
        assert len(temps) == 1, os.listdir(pub)
        temp = "/pub/" + temps[0]

        for who, s in (("dave", dave), ("admin", server.session())):
            items = s.get(server.url("/api/resource/pub")).json()["items"] or []
            names = [i["name"] for i in items]
            assert temps[0] not in names, (who, names)
        rows = [
            # method, path, headers, body, status: each as for a missing name
            ("PUT", temp, {}, b"DAVE-WAS-HERE", 404),
            ("POST", temp, {"Action": "override"}, b"DAVE-WAS-HERE", 404),
            ("GET", temp, {}, b"", 404),
            ("PATCH", temp, {"Destination": "/pub/stolen.bin"}, b"", 410),
            ("PATCH", temp, {"Destination": "/pub/stolen.bin", "Action": "copy"}, b"", 410),
            ("DELETE", temp, {}, b"", 410),
            # The folder would take the file along.
            ("PATCH", "/pub", {"Destination": "/moved"}, b"", 403),
            ("DELETE", "/pub", {}, b"", 403),
        ]
        for method, path, headers, body, status in rows:
            r = dave.request(method, server.url("/api/resource" + path), headers=headers,
                             data=body)
            assert (method, path, headers, r.status_code) == (method, path, headers, status)
        assert sorted(os.listdir(pub)) == sorted(["target.bin", temps[0]])
    finally:
        attacked.set()
        t.join(20)
    assert statuses == ["HTTP/1.1 200 OK"]
    assert target.read_bytes() == b"CAROL-CONTENT"
    assert os.listdir(pub) == ["target.bin"]
    assert not (server.scope / "moved").exists()


def test_hidden_entries_are_neither_copied_nor_moved_nor_deleted(server, make_user):
    tree = {"team/notes.txt": "notes", "team/private/salaries.txt": "salaries",
            "team/sub/draft.secret": "draft", "shared/private/plan.txt": "plan"}
    for rel, text in tree.items():
        (server.scope / rel).parent.mkdir(parents=True, exist_ok=True)
        (server.scope / rel).write_text(text)
    make_user("ruled", "pw", allowEdit=True, allowNew=True, rules=[
        {"regex": False, "allow": False, "path": "/team/private", "regexp": {"raw": ""}},
        {"regex": True, "allow": False, "path": "", "regexp": {"raw": "\\.secret$"}},
        {"regex": False, "allow": False, "path": "/shared/private", "regexp": {"raw": ""}}])
    s = server.session("ruled", "pw")

    def patch(src, dst, action=""):
        return s.patch(server.url("/api/resource" + src),
                       headers={"Destination": dst, "Action": action}).status_code

    # A copy leaves out what the rules hide, at the source and at the destination.
    assert patch("/team", "/copy", "copy") == 200
    copied = sorted(str(p.relative_to(server.scope / "copy")) for p in
                    (server.scope / "copy").rglob("*"))
    assert copied == ["notes.txt", "sub"]
    assert s.get(server.url("/api/resource/copy/private/salaries.txt")).status_code == 404
    (server.scope / "pub" / "private").mkdir(parents=True)
    (server.scope / "pub" / "plan.txt").write_text("overwrite")
    (server.scope / "pub" / "private" / "plan.txt").write_text("overwrite")
    assert patch("/pub", "/shared", "copy") == 200
    assert (server.scope / "shared" / "private" / "plan.txt").read_text() == "plan"
    assert (server.scope / "shared" / "plan.txt").read_text() == "overwrite"

    # A move, rename or delete of a directory holding hidden entries changes nothing.
    for status in (patch("/team", "/moved"), patch("/team", "/team2"), patch("/team/sub", "/s"),
                   s.delete(server.url("/api/resource/team")).status_code,
                   s.delete(server.url("/api/resource/team/sub/")).status_code):
        assert status == 403
    for rel, text in tree.items():
        assert (server.scope / rel).read_text() == text, rel

    # Entries without anything hidden below them move and go as before.
    assert patch("/copy", "/copy2") == 200
    assert s.delete(server.url("/api/resource/copy2")).status_code == 200
    assert not (server.scope / "copy2").exists()

    # An account without rules copies and moves everything.
    admin = server.session()
    r = admin.patch(server.url("/api/resource/team"), headers={"Destination": "/all", "Action": "copy"})
    assert r.status_code == 200 and (server.scope / "all" / "private" / "salaries.txt").exists()
    assert admin.delete(server.url("/api/resource/team")).status_code == 200


def make_chain(parent, depth):
    """Makes parent/deep/d/d/… with depth levels of "d" below "deep", through descriptors: paths
    that long name nothing."""
    fd = os.open(parent, os.O_RDONLY | os.O_DIRECTORY)
    try:
        name = "deep"
        for _ in range(depth + 1):
            os.mkdir(name, dir_fd=fd)
            sub = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd, name = sub, "d"
    finally:
        os.close(fd)


def remove_chain(top):
    """Removes what make_chain made (should the server have left it) level by level: the rest of
    the chain moves up beside top before top goes, so no path ever gets long."""
    rest = top.parent / "rest"
    while top.exists():
        if (top / "d").exists():
            os.rename(top / "d", rest)
        for entry in os.listdir(top):
            os.unlink(top / entry)
        os.rmdir(top)
        if rest.exists():
            os.rename(rest, top)


def test_deep_paths_and_trees_leave_the_server_answering(server):
    s = server.session()
    (server.scope / "f.txt").write_text("f")
    deep = "a/" * 20000
    rows = [
        # method, path, headers: each names a path far beyond what the system can make
        ("POST", "/m/" + deep, {}),
        ("PATCH", "/f.txt", {"Destination": "/c/" + deep + "x", "Action": "copy"}),
    ]
    for method, path, headers in rows:
        r = s.request(method, server.url("/api/resource" + path), headers=headers)
        assert (method, r.status_code) == (method, 500)
        assert s.get(server.url("/api/resource/")).status_code == 200
    assert sorted(p.name for p in server.scope.iterdir()) == ["f.txt"]

    make_chain(server.scope, 20000)
    try:
        assert s.delete(server.url("/api/resource/deep")).status_code == 200
        assert not (server.scope / "deep").exists()
        assert s.get(server.url("/api/resource/f.txt")).status_code == 200
    finally:
        remove_chain(server.scope / "deep")
