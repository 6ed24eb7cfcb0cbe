"""The users and settings APIs against the running server, as an administrator and as an
ordinary account."""
import requests


def change(which, data, what="user"):
    return {"what": what, "which": which, "data": data}


def test_accounts(server, make_user):
    admin = server.session()
    bob = make_user("bob", "pw", filesystem=str(server.scope))
    users = admin.get(server.url("/api/users/")).json()
    assert [u["username"] for u in users] == ["admin", "bob"]
    assert all(u["password"] == "" for u in users)
    assert admin.get(server.url("/api/users/base")).json()["ID"] == 0
    assert admin.get(server.url("/api/users/999")).status_code == 404
    assert admin.get(server.url("/api/users/abc")).status_code == 500

    s = server.session("bob", "pw")
    assert s.get(server.url("/api/users/")).status_code == 403
    assert s.get(server.url("/api/users/%d" % bob)).status_code == 403
    assert s.put(server.url("/api/users/1"), json=change("partial", {"css": "x"})).status_code == 403
    r = s.put(server.url("/api/users/%d" % bob),
              json=change("partial", {"css": "c", "locale": "de", "viewMode": "mosaic", "admin": True}))
    assert r.status_code == 200
    me = admin.get(server.url("/api/users/%d" % bob)).json()
    assert (me["css"], me["locale"], me["viewMode"], me["admin"]) == ("c", "de", "mosaic", False)
    assert s.put(server.url("/api/users/%d" % bob),
                 json=change("all", {**me, "admin": True})).status_code == 403

    assert s.put(server.url("/api/users/%d" % bob),
                 json=change("password", {"password": "new"})).status_code == 200
    server.sign_in("bob", "new")
    assert admin.post(server.url("/api/users/"), json=change("new", {
        "username": "bob", "password": "x", "filesystem": str(server.scope)})).status_code == 409
    assert admin.delete(server.url("/api/users/%d" % bob)).status_code == 200
    # The token of a deleted account stops working at once.
    assert s.get(server.url("/api/resource/")).status_code == 403


def test_settings(server, make_user):
    admin = server.session()
    r = admin.get(server.url("/api/settings/"))
    assert r.status_code == 200
    doc = r.json()
    assert list(doc) == ["css", "commands", "staticGen"]
    assert len(doc["commands"]) >= 12 and doc["staticGen"] == []

    assert admin.put(server.url("/api/settings/"),
                     json=change("css", {"css": "body{color:red}"}, "settings")).status_code == 200
    assert "body{color:red}" in requests.get(server.url("/")).text
    assert admin.put(server.url("/api/settings/"),
                     json=change("theme", {}, "settings")).status_code == 405
    assert admin.put(server.url("/api/settings/"),
                     json=change("css", {}, "user")).status_code == 400

    make_user("bob", "pw", filesystem=str(server.scope))
    s = server.session("bob", "pw")
    assert s.get(server.url("/api/settings/")).status_code == 403
    assert s.put(server.url("/api/settings/"), data=b"garbage").status_code == 403
    assert admin.get(server.url("/api/settings/")).json()["css"] == "body{color:red}"


def test_passwords_with_nul_are_refused_wherever_they_are_set(server, make_user):
    # bcrypt would read them only up to the NUL: "abc\0x" would sign in as "abc".
    admin = server.session()
    scope = str(server.scope)
    r = admin.post(server.url("/api/users/"), json=change("new", {
        "username": "eve", "password": "\u0000TopSecret", "filesystem": scope + "/eve"}))
    assert r.status_code == 400
    assert [u["username"] for u in admin.get(server.url("/api/users/")).json()] == ["admin"]
    assert not (server.scope / "eve").exists()

    bob = make_user("bob", "pw", filesystem=scope)
    me = admin.get(server.url("/api/users/%d" % bob)).json()
    s = server.session("bob", "pw")
    for session, which, data in [(s, "password", {"password": "abc\u0000x"}),
                                 (admin, "password", {"password": "\u0000"}),
                                 (admin, "all", {**me, "password": "abc\u0000x"})]:
        r = session.put(server.url("/api/users/%d" % bob), json=change(which, data))
        assert r.status_code == 400, (which, r.text)
        assert r.text == "Bad Request\n"
    assert "password contains a NUL byte" in server.log()
    server.sign_in("bob", "pw")
