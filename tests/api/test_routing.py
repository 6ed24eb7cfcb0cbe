"""The routing table of the request function, against the running server."""
import json

import requests


def test_page_shell_for_client_routes(server):
    for path in ["/", "/files/notes/", "/login", "/share", "/SW.JS", "/preview/index.html", "/anything/else"]:
        r = requests.get(server.url(path))
        assert r.status_code == 200, path
        assert r.headers["Content-Type"] == "text/html; charset=utf-8"
        assert r.headers["X-Frame-Options"] == "SAMEORIGIN"
        assert r.headers["X-Content-Type-Options"] == "nosniff"
        assert r.headers["X-XSS-Protection"] == "1; mode=block"
        assert '<meta name="version" content="1.3.12">' in r.text
    # Without a site generator the generator datum is empty.
    assert '<meta name="staticgen" content="">' in requests.get(server.url("/")).text
    assert requests.delete(server.url("/login")).status_code == 200


def test_share_prefix(server):
    # "/share" without a slash is a client route; "/share/" is a share page, here of no link.
    assert '<meta name="version"' in requests.get(server.url("/share")).text
    for path in ["/share/", "/share/0123abc"]:
        r = requests.get(server.url(path))
        assert r.status_code == 404, path
        assert "404 Not Found" in r.text
        assert "X-Frame-Options" not in r.headers


def test_service_worker_and_manifest(server):
    r = requests.post(server.url("/sw.js"))
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "application/javascript; charset=utf-8"
    assert "sw-precache-v3-Vantry-" in r.text
    m = requests.get(server.url("/static/manifest.json"))
    assert m.headers["Content-Type"] == "application/json; charset=utf-8"
    assert m.json()["start_url"] == "/"
    redirect = requests.get(server.url("/static/manifest.json/"), allow_redirects=False)
    assert redirect.status_code == 301
    assert redirect.headers["Location"] == "../manifest.json"


def test_static_rules(server):
    icon = requests.get(server.url("/static/img/icons/favicon-16x16.png"))
    assert icon.status_code == 200
    assert icon.headers["Content-Type"] == "image/png"
    assert icon.headers["Last-Modified"] == "Wed, 27 Dec 2017 16:19:50 GMT"
    again = requests.get(server.url("/static/img/icons/favicon-16x16.png"),
                         headers={"If-Modified-Since": icon.headers["Last-Modified"]})
    assert again.status_code == 304
    part = requests.get(server.url("/static/img/icons/favicon-16x16.png"), headers={"Range": "bytes=0-3"})
    assert part.status_code == 206
    assert part.content == b"\x89PNG"
    assert requests.get(server.url("/static/img/icons/favicon-16x16.png"),
                        headers={"Range": "bytes=99999999-"}).status_code == 416
    for path in ["/Static/img/icons/favicon.ico", "/static/js/codemirror/mode/asciidoc/asciidoc.js"]:
        r = requests.get(server.url(path))
        assert r.status_code == 404, path
        assert r.text == "404 page not found\n"
        assert r.headers["X-Content-Type-Options"] == "nosniff"
    assert requests.head(server.url("/static/img/icons/favicon.ico")).status_code == 501
    assert requests.post(server.url("/STATIC/x")).status_code == 501
    # The share template as raw text.
    share = requests.get(server.url("/static/share/"))
    assert share.status_code == 200
    assert "{{" in share.text


def test_api_routing(server):
    r = requests.get(server.url("/api/resource/"))
    assert r.status_code == 403
    assert r.text == "Forbidden\n"
    assert r.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert requests.get(server.url("/api/auth/get/")).status_code == 403
    assert requests.get(server.url("/API/resource/")).status_code == 403
    s = server.session()
    assert s.get(server.url("/api/users")).status_code == 404
    assert s.get(server.url("/api/nothing/x")).status_code == 404
    assert s.get(server.url("/api/RESOURCE/")).status_code == 404
    missing = s.get(server.url("/api/resource/a.txt"))
    assert missing.status_code == 404
    assert missing.text == "Not Found\n"
    assert "/a.txt: 404 Not Found" in server.log()
    # A line break in a path stays inside its log line: no entry can be forged.
    forged = "2026/12/31 00:00:00 FORGED admin signed in"
    assert s.get(server.url("/api/resource/x%0A" + forged.replace(" ", "%20"))).status_code == 404
    assert not [line for line in server.log().splitlines() if line.startswith(forged)]
    assert "/x\\n" + forged + ": 404 Not Found" in server.log()


def test_base_url(start_server):
    srv = start_server(flags=["-b", "/fm"])
    r = requests.get(srv.url("/api/x"))
    assert r.status_code == 404
    assert "/api/x: 404 Not Found" in srv.log()
    shell = requests.get(srv.url("/fm/"))
    assert shell.status_code == 200
    assert '<meta name="base" content="/fm">' in shell.text
    assert requests.get(srv.url("/fm/static/manifest.json")).json()["start_url"] == "/fm/"
    auth = requests.post(srv.url("/fm/api/auth/get"),
                         json={"username": "admin", "password": "admin-test-password"})
    assert auth.status_code == 200


def test_prefix_and_base_in_pages(start_server):
    srv = start_server(flags=["-b", "/fm", "--prefixurl", "/drive"])
    shell = requests.get(srv.url("/fm/")).text
    assert '<meta name="base" content="/drive/fm">' in shell
    assert 'href="/drive/fm/static/manifest.json"' in shell
    assert requests.get(srv.url("/fm/static/manifest.json")).json()["start_url"] == "/drive/fm/"


def test_hostile_stylesheet_stays_a_string(start_server):
    srv = start_server()
    css = 'a::after{content:"</script><script>alert(1)</script>"}\n\'\\'
    s = srv.session()
    r = s.put(srv.url("/api/settings/"), json={"what": "settings", "which": "css", "data": {"css": css}})
    assert r.status_code == 200, r.text
    page = requests.get(srv.url("/")).text
    assert "<script>alert(1)</script>" not in page
    start = page.index("window.CSS = ") + len("window.CSS = ")
    end = page.index(";</script>", start)
    # The script string decodes to the stylesheet exactly (the escapes are JSON escapes, "\/" too).
    assert json.loads(page[start:end]) == css
