"""Starts the vantry executable for the Python tests and talks to it.

    srv = Server(tmp_path / "a")               # own database, scope, log file and configuration
    s = srv.session()                          # signed in as the first administrator

    with Process(["-a", "127.0.0.1"], tmp_path) as p:   # these flags only; no file is made
        p.port

The executable comes from VANTRY_BIN (CTest sets it; `make test-mips` names a wrapper that runs
the MIPS build under qemu), else build/vantry of the repository; `command` names another, such
as an emulator and an executable. tests/conftest.py puts this directory on the import path.
"""
import base64
import json
import os
import pathlib
import re
import selectors
import subprocess
import time

import requests

REPO = pathlib.Path(__file__).resolve().parents[2]
ADMIN_PASSWORD = "admin-test-password"
START_TIMEOUT = 20


def vantry_bin():
    return os.path.abspath(os.environ.get("VANTRY_BIN") or REPO / "build" / "vantry")


def decode_segment(seg):
    """One base64url token segment (padding optional) as bytes."""
    return base64.urlsafe_b64decode(seg + "=" * (-len(seg) % 4))


def token_payload(token):
    """The payload of a token as a dict, keys in their order."""
    return json.loads(decode_segment(token.split(".")[1]))


class Process:
    """One vantry process started with these flags in cwd, its first line of standard output read:
    it must be "Listening on ADDRESS". start_timeout bounds the wait for that line, for readiness,
    for an answer and for the end after stop. pass_fds are descriptors of ours that the process
    inherits, as from a supervisor that started it."""

    def __init__(self, flags, cwd, env=None, *, command=None, start_timeout=START_TIMEOUT,
                 pass_fds=()):
        self.start_timeout = start_timeout
        self.args = [*(command or [vantry_bin()]), *flags]
        self._stderr = None
        self.proc = subprocess.Popen(self.args, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env={**os.environ, **(env or {})}, pass_fds=pass_fds)
        self.first_line = self._first_line()
        m = re.fullmatch(r"Listening on (\S+)\n", self.first_line)
        if not m:
            self.stop()
            raise RuntimeError("vantry did not start: %r; %s" % (self.first_line, self.diagnosis()))
        self.address = m.group(1)
        self.base = "http://" + self.address

    def _first_line(self):
        """The first line with its line feed (what came of it when none comes in time)."""
        sel = selectors.DefaultSelector()
        sel.register(self.proc.stdout, selectors.EVENT_READ)
        deadline = time.monotonic() + self.start_timeout
        buf = b""
        while b"\n" not in buf and time.monotonic() < deadline:
            if not sel.select(timeout=deadline - time.monotonic()):
                break
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                break
            buf += chunk
        sel.close()
        line, newline, _ = buf.partition(b"\n")
        return (line + newline).decode(errors="replace")

    @property
    def port(self):
        return int(self.address.rsplit(":", 1)[1])

    def url(self, path):
        return self.base + path

    def wait_ready(self):
        """Waits for the first answer: the listener opens before the database and the set-up."""
        deadline = time.monotonic() + self.start_timeout
        while True:
            try:
                requests.get(self.url("/sw.js"), timeout=self.start_timeout)
                return self
            except requests.ConnectionError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("vantry ended: %s" % self.diagnosis())
                time.sleep(0.05)

    def peak_memory_kib(self):
        """The most memory the process has held so far (VmHWM), in KiB."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        raise AssertionError("no VmHWM for %d" % self.proc.pid)

    def wait_exit(self, timeout=None):
        """The exit status once the process has ended on its own (None if it does not)."""
        try:
            return self.proc.wait(timeout=self.start_timeout if timeout is None else timeout)
        except subprocess.TimeoutExpired:
            return None

    def stderr(self):
        """What the process wrote to standard error; "" while it runs."""
        if self.proc.poll() is None:
            return ""
        if self._stderr is None:
            # Only what is in the pipe: a child that inherited it may keep it open.
            os.set_blocking(self.proc.stderr.fileno(), False)
            data = b""
            try:
                while chunk := os.read(self.proc.stderr.fileno(), 65536):
                    data += chunk
            except BlockingIOError:
                pass
            self._stderr = data.decode(errors="replace")
        return self._stderr

    def diagnosis(self):
        return "stderr: %s" % self.stderr()

    def stop(self):
        """Ends the process (SIGTERM, then SIGKILL) and answers its exit status."""
        if self.proc.poll() is None:
            self.proc.terminate()
            if self.wait_exit() is None:
                self.proc.kill()
                self.proc.wait()
        self.stderr()
        for f in (self.proc.stdout, self.proc.stderr):
            f.close()
        return self.proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Server(Process):
    """vantry on 127.0.0.1, port 0, in a directory of its own (also its working directory): the
    database vantry.db, the scope scope/, the log file log_name and config.json, which sets the
    first administrator's password and the settings of config. With in_scope the scope is the
    default "." and the database the default "./vantry.db", so the server's own files lie inside
    the scope of every account, named relative to the working directory. With ready the
    constructor waits for the first answer."""

    def __init__(self, root, flags=(), config=None, env=None, in_scope=False, *, command=None,
                 log_name="server.log", start_timeout=START_TIMEOUT, ready=True, pass_fds=()):
        self.root = pathlib.Path(root)
        self.root.mkdir(parents=True, exist_ok=True)
        self.config_file = self.root / "config.json"
        self.config_file.write_text(json.dumps({"AdminPassword": ADMIN_PASSWORD, **(config or {})}))
        self.log_file = self.root / log_name
        self.db = self.root / "vantry.db"
        if in_scope:
            self.scope = self.root
            files = ["-l", log_name, "-c", self.config_file.name]
        else:
            self.scope = self.root / "scope"
            self.scope.mkdir(parents=True, exist_ok=True)
            files = ["-d", str(self.db), "-s", str(self.scope), "-l", str(self.log_file),
                     "-c", str(self.config_file)]
        super().__init__(["-a", "127.0.0.1", "-p", "0", *files, *flags], self.root, env,
                         command=command, start_timeout=start_timeout, pass_fds=pass_fds)
        if ready:
            self.wait_ready()

    def sign_in(self, username="admin", password=ADMIN_PASSWORD):
        """The token of a sign-in (fails the test unless it succeeds)."""
        r = requests.post(self.url("/api/auth/get"), timeout=self.start_timeout,
                          json={"username": username, "password": password, "recaptcha": ""})
        assert r.status_code == 200, (r.status_code, r.text)
        return r.text

    def session(self, username="admin", password=ADMIN_PASSWORD):
        """A requests session that sends the token in the Authorization header."""
        s = requests.Session()
        s.headers["Authorization"] = "Bearer " + self.sign_in(username, password)
        return s

    def log(self):
        try:
            return self.log_file.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def diagnosis(self):
        return "%s; log: %s" % (super().diagnosis(), self.log()[-4000:])
