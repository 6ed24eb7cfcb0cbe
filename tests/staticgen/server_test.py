"""The site generators through the running server, with a stand-in Hugo on the search path that
records every run (working directory and arguments)."""

import os
import re
import select
import signal
import stat
import subprocess
import time

import pytest
import requests

BIN = os.path.abspath(os.environ.get(
    "VANTRY_BIN", os.path.join(os.path.dirname(__file__), "../../build/vantry")))

STAND_IN = r"""#!/bin/sh
{ printf '%s' "$(pwd)"; for a in "$@"; do printf '|%s' "$a"; done; echo; } >> "$RECORD"
dest=''; prev=''
for a in "$@"; do [ "$prev" = --destination ] && dest="$a"; prev="$a"; done
if [ -n "$dest" ]; then mkdir -p "$dest/posts"; echo '<h1>preview</h1>' > "$dest/index.html"; fi
case "$1" in undraft) grep -q draft "$2" 2>/dev/null || { echo "$2 is not a Draft"; exit 255; } ;; esac
exit 0
"""


class Site:
    def __init__(self, tmp_path, tool):
        self.root = tmp_path / "site"
        self.root.mkdir()
        bin_dir = tmp_path / "bin"
        bin_dir.mkdir()
        exe = bin_dir / tool
        exe.write_text(STAND_IN)
        exe.chmod(0o755)
        self.record = tmp_path / "record"
        env = dict(os.environ)
        env["PATH"] = "%s:%s" % (bin_dir, env.get("PATH", ""))
        env["RECORD"] = str(self.record)
        env["TMPDIR"] = str(tmp_path)  # the preview directory is never removed by the server
        self.proc = subprocess.Popen(
            [BIN, "-a", "127.0.0.1", "-p", "0", "-s", str(self.root), "--staticgen", tool,
             "-d", str(tmp_path / "test.db")],
            cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        line = self.proc.stdout.readline() if ready else ""
        m = re.match(r"Listening on (.*):(\d+)\n$", line)
        assert m, line
        self.url = "http://127.0.0.1:%s" % m.group(2)
        self.token = self._sign_in()

    def _sign_in(self):
        deadline = time.time() + 10
        while True:
            try:
                r = requests.post(self.url + "/api/auth/get",
                                  json={"username": "admin", "password": "qlyst"}, timeout=5)
                if r.status_code == 200:
                    return r.text
            except requests.ConnectionError:
                pass
            assert time.time() < deadline, "no sign-in"
            time.sleep(0.1)

    def api(self, method, path, **kw):
        headers = kw.pop("headers", {})
        headers["Authorization"] = "Bearer " + self.token
        return requests.request(method, self.url + "/api" + path, headers=headers,
                                allow_redirects=False, timeout=10, **kw)

    def runs(self):
        if not self.record.exists():
            return []
        return self.record.read_text().splitlines()

    def stop(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.communicate(timeout=10)


@pytest.fixture
def hugo(tmp_path):
    site = Site(tmp_path, "hugo")
    yield site
    site.stop()


@pytest.fixture
def jekyll(tmp_path):
    site = Site(tmp_path, "jekyll")
    yield site
    site.stop()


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
    r = requests.get(hugo.url + "/preview/", timeout=10)
    assert r.status_code == 200
    assert r.text == "<h1>preview</h1>\n"
    run = hugo.runs()[-1].split("|")
    assert len(run) == 6
    assert run[:5] == [str(hugo.root), "--baseURL", "/preview/", "--buildDrafts",
                       "--destination"]
    assert os.path.isdir(run[5])
    assert stat.S_IMODE(os.stat(run[5]).st_mode) == 0o700
    r = requests.get(hugo.url + "/preview/posts", allow_redirects=False, timeout=10)
    assert (r.status_code, r.headers["Location"]) == (301, "posts/")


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


def test_hugo_scheduled_publication_fires_at_its_minute(hugo):
    (hugo.root / "posts").mkdir()
    (hugo.root / "posts/s.md").write_text("old")
    when = time.strftime("%Y-%m-%dT%H:%M", time.localtime(time.time() + 60))
    r = hugo.api("PUT", "/resource/posts/s.md", data="draft: true\n",
                 headers={"Schedule": when})
    assert r.status_code == 200
    assert hugo.runs() == []
    want = ["%s|undraft|%s/posts/s.md" % (hugo.root, hugo.root), str(hugo.root)]
    deadline = time.time() + 80
    while hugo.runs() != want and time.time() < deadline:
        time.sleep(0.5)
    assert hugo.runs() == want
