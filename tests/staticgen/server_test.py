"""The site generators through the running server, with a stand-in Hugo on the search path that
records every run (working directory and arguments)."""

import math
import os
import stat
import time

import pytest
import requests

from descriptors import LIST_FDS, child_descriptors, inheritable_descriptor
from vantry_server import Server

STAND_IN = r"""#!/bin/sh
{ printf '%s' "$(pwd)"; for a in "$@"; do printf '|%s' "$a"; done; echo; } >> "$RECORD"
dest=''; prev=''
for a in "$@"; do [ "$prev" = --destination ] && dest="$a"; prev="$a"; done
if [ -n "$dest" ]; then mkdir -p "$dest/posts"; echo '<h1>preview</h1>' > "$dest/index.html"; fi
if [ -n "$dest" ] && [ -d static ]; then cp -Rp static/. "$dest"; fi
case "$1" in undraft) grep -q draft "$2" 2>/dev/null || { echo "$2 is not a Draft"; exit 255; } ;; esac
exit 0
"""


def write_stand_in(path, extra=""):
    path.write_text(STAND_IN.replace("exit 0\n", extra + "exit 0\n"))
    path.chmod(0o755)


class Site:
    """The server with a stand-in for the tool on its search path; the site is the scope."""

    def __init__(self, tmp_path, tool, env=None, pass_fds=()):
        bin_dir = tmp_path / "bin"
        bin_dir.mkdir()
        write_stand_in(bin_dir / tool)
        self.record = tmp_path / "record"
        env = {"PATH": "%s:%s" % (bin_dir, os.environ.get("PATH", "")),
               "RECORD": str(self.record),
               "TMPDIR": str(tmp_path),  # the preview directory is never removed by the server
               **(env or {})}
        self.server = Server(tmp_path / "server", flags=["--staticgen", tool], env=env,
                             pass_fds=pass_fds)
        self.root = self.server.scope
        try:
            self.token = self.server.sign_in()
        except BaseException:
            self.server.stop()
            raise

    def api(self, method, path, **kw):
        headers = kw.pop("headers", {})
        headers["Authorization"] = "Bearer " + self.token
        return requests.request(method, self.server.url("/api" + path), headers=headers,
                                allow_redirects=False, timeout=10, **kw)

    def runs(self):
        if not self.record.exists():
            return []
        return self.record.read_text().splitlines()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.server.stop()


@pytest.fixture
def hugo(tmp_path):
    with Site(tmp_path, "hugo") as site:
        yield site


@pytest.fixture
def jekyll(tmp_path):
    with Site(tmp_path, "jekyll") as site:
        yield site


def test_hugo_new_content_from_an_archetype_sent_encoded(hugo):
    r = hugo.api("POST", "/resource/posts/a.md", headers={"Archetype": "my%20kind"})
    assert r.status_code == 200
    assert hugo.runs() == ["%s|new|posts/a.md|--kind|my%%20kind" % hugo.root]
    r = hugo.api("POST", "/resource/notes.txt", headers={"Archetype": "default"})
    assert r.status_code == 400
    assert len(hugo.runs()) == 1


def test_hugo_new_content_answer_names_the_new_route(hugo):
    r = hugo.api("POST", "/resource/posts/a.md", headers={"Archetype": "default"})
    assert r.status_code == 200
    assert r.headers.get("Location") == "/files/content/posts/a.md"


def test_hugo_preview_builds_with_drafts_and_serves_without_a_token(hugo):
    r = requests.get(hugo.server.url("/preview/"), timeout=10)
    assert r.status_code == 200
    assert r.text == "<h1>preview</h1>\n"
    run = hugo.runs()[-1].split("|")
    assert len(run) == 6
    assert run[:5] == [str(hugo.root), "--baseURL", "/preview/", "--buildDrafts",
                       "--destination"]
    assert os.path.isdir(run[5])
    assert stat.S_IMODE(os.stat(run[5]).st_mode) == 0o700
    r = requests.get(hugo.server.url("/preview/posts"), allow_redirects=False, timeout=10)
    assert (r.status_code, r.headers["Location"]) == (301, "posts/")


def http_date(seconds):
    return time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(seconds))


# Like Hugo, the stand-in copies the site's static/ into the build, times kept.
PREVIEW_REQUESTS = [
    # what, request headers, status, body (None: multipart, checked below)
    ("range", {"Range": "bytes=2-4"}, 206, b"234"),
    # The client's copy is older than the file: it gets the whole new file, never a piece of
    # the new one to splice into the old.
    ("stale if-range", {"Range": "bytes=2-4", "If-Range": http_date(1500000000)}, 200,
     b"0123456789"),
    ("current if-range", {"Range": "bytes=2-4", "If-Range": http_date(1600000000)}, 206, b"234"),
    ("changed since", {"If-Unmodified-Since": http_date(1500000000)}, 412, b""),
    ("unchanged since", {"If-Unmodified-Since": http_date(1600000000)}, 200, b"0123456789"),
    ("not modified", {"If-Modified-Since": http_date(1600000000)}, 304, b""),
    ("two ranges", {"Range": "bytes=0-1,8-9"}, 206, None),
]


@pytest.mark.parametrize("what,headers,status,body", PREVIEW_REQUESTS,
                         ids=[c[0] for c in PREVIEW_REQUESTS])
def test_preview_conditional_and_range_requests(hugo, what, headers, status, body):
    (hugo.root / "static").mkdir()
    page = hugo.root / "static" / "page.txt"
    page.write_bytes(b"0123456789")
    os.utime(page, (1600000000, 1600000000))
    r = requests.get(hugo.server.url("/preview/page.txt"), headers=headers, timeout=10)
    assert r.status_code == status
    if body is not None:
        assert r.content == body
        return
    kind, _, boundary = r.headers["Content-Type"].partition("; boundary=")
    assert kind == "multipart/byteranges"
    assert r.content == (
        "\r\n--{b}\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8"
        "\r\n\r\n01\r\n--{b}\r\nContent-Range: bytes 8-9/10\r\nContent-Type: text/plain; "
        "charset=utf-8\r\n\r\n89\r\n--{b}--\r\n").format(b=boundary).encode()


def test_hugo_publish_undrafts_then_builds(hugo):
    (hugo.root / "posts").mkdir()
    (hugo.root / "posts/b.md").write_text("old")
    (hugo.root / "posts/c.md").write_text("old")
    r = hugo.api("PUT", "/resource/posts/b.md", data="---\ndraft: true\n---\n",
                 headers={"Publish": "true"})
    assert r.status_code == 200
    assert hugo.runs() == ["%s|undraft|%s/posts/b.md" % (hugo.root, hugo.root), str(hugo.root)]
    # Published already: the tool says "not a Draft", and the build still runs.
    r = hugo.api("PUT", "/resource/posts/c.md", data="done", headers={"Publish": "true"})
    assert r.status_code == 200
    assert hugo.runs()[-1] == str(hugo.root)


def test_hugo_settings_path_and_listing(hugo):
    (hugo.root / "config.toml").write_text("title = 'x'\n")
    r = hugo.api("GET", "/resource/settings")
    assert r.status_code == 200
    assert r.json()["name"] == "config.toml"
    r = hugo.api("GET", "/settings/")
    names = [(o["variable"], o["name"]) for o in r.json()["staticGen"]]
    assert names == [("Root", "Website Root"), ("Public", "Public Directory"),
                     ("Exe", "Hugo Executable"), ("Args", "Hugo Arguments"),
                     ("CleanPublic", "Clean Public")]


def test_jekyll_publish_moves_the_draft(jekyll):
    (jekyll.root / "_drafts").mkdir()
    (jekyll.root / "_posts").mkdir()
    (jekyll.root / "_drafts/p.md").write_text("draft")
    r = jekyll.api("PUT", "/resource/_drafts/p.md", data="hi", headers={"Publish": "true"})
    assert r.status_code == 200
    assert not (jekyll.root / "_drafts/p.md").exists()
    assert (jekyll.root / "_posts/p.md").read_text() == "hi"
    assert jekyll.runs() == ["%s|build" % jekyll.root]
    r = jekyll.api("GET", "/resource/settings")
    assert r.status_code == 404  # "/_config.yml", which this site lacks


def test_tool_gets_only_the_standard_descriptors(tmp_path):
    inherited = inheritable_descriptor()
    try:
        site = Site(tmp_path, "hugo", pass_fds=(inherited,))
    finally:
        os.close(inherited)
    with site:
        write_stand_in(tmp_path / "bin/hugo", "%s > \"$RECORD.fds\"\n" % LIST_FDS)
        assert requests.get(site.server.url("/preview/"), timeout=10).status_code == 200
        fds = child_descriptors((tmp_path / "record.fds").read_text())
        assert fds.keys() == {0, 1, 2}, fds
        assert fds[0] == "/dev/null" and fds[2].startswith("pipe:")


def test_tool_found_through_an_empty_search_path_entry_runs_from_there(tmp_path):
    # An empty entry stands for the server's working directory; the tool found there at start
    # still runs when the build's working directory is the site.
    (tmp_path / "server").mkdir()
    write_stand_in(tmp_path / "server/hugo")
    with Site(tmp_path, "hugo", env={"PATH": ":" + os.environ["PATH"]}) as hugo:
        exe = [o["value"] for o in hugo.api("GET", "/settings/").json()["staticGen"]
               if o["variable"] == "Exe"]
        assert exe == [str(tmp_path / "server/hugo")]
        assert requests.get(hugo.server.url("/preview/"), timeout=10).status_code == 200
        assert hugo.runs()[-1].split("|")[:2] == [str(hugo.root), "--baseURL"]


# The scheduler works in the server's local time. The server's zone here is UTC plus `shift`
# seconds (a POSIX TZ, whose offset counts westward), chosen so that its local minute ends LEAD
# seconds after the start. The publication is scheduled for the first local minute that the
# request reaches at least MARGIN seconds early: it fires a few seconds later, wherever the test
# machine's clock stands in its minute (a slow start only moves it to the next minute).
LEAD, MARGIN = 5, 2


def test_hugo_scheduled_publication_fires_at_its_minute(tmp_path):
    shift = round(-(time.time() + LEAD)) % 60
    with Site(tmp_path, "hugo", env={"TZ": "VTY-00:00:%02d" % shift}) as hugo:
        (hugo.root / "posts").mkdir()
        (hugo.root / "posts/s.md").write_text("old")
        local = time.time() + shift
        minute = math.ceil((local + MARGIN) / 60) * 60
        when = time.strftime("%Y-%m-%dT%H:%M", time.gmtime(minute))
        r = hugo.api("PUT", "/resource/posts/s.md", data="draft: true\n",
                     headers={"Schedule": when})
        assert r.status_code == 200
        assert hugo.runs() == []
        want = ["%s|undraft|%s/posts/s.md" % (hugo.root, hugo.root), str(hugo.root)]
        deadline = time.time() + (minute - local) + 20
        while hugo.runs() != want and time.time() < deadline:
            time.sleep(0.1)
        assert hugo.runs() == want
