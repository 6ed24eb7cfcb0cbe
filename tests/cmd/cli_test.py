"""Command-line behaviour of the built executable: flags, messages, exit statuses,
configuration files, log destinations and the database file."""

import calendar
import fcntl
import json
import os
import re
import socket
import stat
import subprocess
import time

import pytest
import requests

from vantry_server import Process, token_payload, vantry_bin

BIN = vantry_bin()

USAGE_HEAD = "Usage of %s:\n" % BIN


def run(args, cwd, env=None, timeout=20):
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run([BIN] + args, cwd=cwd, env=full_env, capture_output=True, text=True,
                          timeout=timeout)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listen_port(args, cwd, env=None):
    """The port that the server listens on with these arguments."""
    with Process(args + ["-a", "127.0.0.1"], cwd, env) as s:
        return s.port


# ---- flags, messages and exit statuses ----


def test_version_prints_the_line_and_touches_nothing(tmp_path):
    (tmp_path / "vantry.json").write_text("{ not json")
    for flag in ["--version", "-v"]:
        r = run([flag], tmp_path)
        assert (r.returncode, r.stdout, r.stderr) == (0, "vantry version 1.3.12\n", "")
    assert sorted(os.listdir(tmp_path)) == ["vantry.json"]


@pytest.mark.parametrize("flag", ["-h", "--help"])
def test_help_prints_usage_and_exits_2(tmp_path, flag):
    r = run([flag], tmp_path)
    assert r.returncode == 2
    assert r.stderr.startswith(USAGE_HEAD)
    assert "  -p, --port int " in r.stderr
    assert "      --view-mode string   " in r.stderr
    assert "help requested" in r.stdout
    assert not os.path.exists(tmp_path / "vantry.db")


@pytest.mark.parametrize("args,message", [
    (["--bogus"], "unknown flag: --bogus"),
    (["-x"], "unknown shorthand flag: 'x' in -x"),
    (["--port"], "flag needs an argument: --port"),
    (["-d"], "flag needs an argument: 'd' in -d"),
    (["---port"], "bad flag syntax: ---port"),
    (["-p", "eighty"],
     'invalid argument "eighty" for "-p, --port" flag: parsing "eighty": invalid syntax'),
    (["--allow-new=nope"],
     'invalid argument "nope" for "--allow-new" flag: parsing "nope": invalid syntax'),
])
def test_command_line_errors(tmp_path, args, message):
    r = run(args, tmp_path)
    assert r.returncode == 2
    assert r.stdout == message + "\n"
    assert r.stderr.startswith(message + "\n" + USAGE_HEAD)
    assert r.stderr.endswith('(default "mosaic")\n')
    assert os.listdir(tmp_path) == []


def test_usage_lists_every_flag_sorted(tmp_path):
    r = run(["-h"], tmp_path)
    names = re.findall(r"--([a-z-]+)", r.stderr)
    assert len(names) == 20
    assert names == sorted(names)


# ---- configuration files ----


def test_unparsable_file_stops_with_status_2_before_anything_opens(tmp_path):
    (tmp_path / "vantry.yaml").write_text("port: [1, 2\n")
    r = run([], tmp_path)
    assert r.returncode == 2
    assert r.stderr.startswith("While parsing config: ")
    assert r.stdout == ""
    assert sorted(os.listdir(tmp_path)) == ["vantry.yaml"]


def test_flag_beats_file_and_file_beats_default(tmp_path):
    p1, p2 = free_port(), free_port()
    (tmp_path / "vantry.toml").write_text("Port = %d\n" % p1)
    assert listen_port([], tmp_path) == p1
    assert listen_port(["-p", str(p2)], tmp_path) == p2


def test_search_order_across_directories_and_formats(tmp_path):
    work, other = tmp_path / "work", tmp_path / "etc"
    work.mkdir()
    other.mkdir()
    pa, pb, pc = free_port(), free_port(), free_port()
    (other / "conf.json").write_text('{"port": %d}' % pa)
    (other / "conf.yaml").write_text("port: %d\n" % pb)
    # The named file's own extension plays no part: json comes before yaml.
    assert listen_port(["-c", str(other / "conf.yaml")], work) == pa
    # The working directory is searched first, with every extension.
    (work / "conf.hcl").write_text("port = %d\n" % pc)
    assert listen_port(["-c", str(other / "conf.yaml")], work) == pc


def test_config_directory_expands_home_only_at_the_start(tmp_path):
    home = tmp_path / "home"
    (home / "site").mkdir(parents=True)
    work = tmp_path / "work"
    work.mkdir()
    p = free_port()
    (home / "site" / "conf.properties").write_text("port=%d\n" % p)
    assert listen_port(["--config", "$HOME/site/conf.yaml"], work, {"HOME": str(home)}) == p
    # An unset variable expands to nothing; the process still starts.
    with Process(["--config", "$NOT_SET_ANYWHERE/conf.yaml", "-a", "127.0.0.1"], work) as s:
        assert s.first_line.startswith("Listening on 127.0.0.1:")


def test_no_settings_from_environment_variables(tmp_path):
    p = free_port()
    port = listen_port(["-p", str(p)], tmp_path, {"PORT": "1", "VANTRY_PORT": "1"})
    assert port == p


# ---- log destinations ----


def test_listen_failure_is_logged_to_the_destination(tmp_path):
    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen(1)
    port = busy.getsockname()[1]
    try:
        args = ["-a", "127.0.0.1", "-p", str(port)]
        r = run(args, tmp_path)
        assert r.returncode == 1
        # The line names the address that was asked for.
        assert re.match(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d listen tcp 127.0.0.1:%d: bind: "
                        r"Address already in use\n$" % port, r.stdout), r.stdout
        assert r.stderr == ""

        r = run(args + ["-l", "stderr"], tmp_path)
        assert (r.returncode, r.stdout) == (1, "")
        assert re.match(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .+\n$", r.stderr), r.stderr

        r = run(args + ["-l", ""], tmp_path)
        assert (r.returncode, r.stdout, r.stderr) == (1, "", "")

        # Any other value names a file; its directory is made.
        (tmp_path / "vantry.yaml").write_text("logger: logs/site/server.log\n")
        r = run(args, tmp_path)
        assert (r.returncode, r.stdout, r.stderr) == (1, "", "")
        text = (tmp_path / "logs/site/server.log").read_text()
        assert re.match(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .+\n$", text), text

        # The comparison is exact: "STDOUT" is a file name.
        r = run(args + ["-l", "STDOUT"], tmp_path)
        assert (r.returncode, r.stdout) == (1, "")
        assert (tmp_path / "STDOUT").exists()
    finally:
        busy.close()


@pytest.mark.parametrize("args,config,message", [
    (["-p", "-1"], None, "invalid port"),
    (["-p", "65536"], None, "invalid port"),
    ([], "port: abc\n", "unknown port abc"),
    ([], "port: ' 80'\n", "unknown port  80"),
    (["-a", "127.0.0.1", "-p", "99999"], None, "invalid port"),
    (["-a", "127.0.0.1"], "port: '-1'\n", "invalid port"),
])
def test_a_port_out_of_range_or_unknown_stops_the_start(tmp_path, args, config, message):
    if config is not None:
        (tmp_path / "vantry.yaml").write_text(config)
    r = run(args, tmp_path)
    assert r.returncode == 1, r.stdout
    assert "Listening on" not in r.stdout
    assert re.match(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d listen tcp .*: %s\n$" % message,
                    r.stdout), r.stdout
    assert not os.path.exists(tmp_path / "vantry.db")


def test_log_file_near_the_limit_is_rotated_before_the_line(tmp_path):
    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen(1)
    port = busy.getsockname()[1]
    log = tmp_path / "server.log"
    with open(log, "wb") as f:
        f.truncate(100 * 1024 * 1024 - 10)  # sparse
    try:
        before = time.time()
        r = run(["-a", "127.0.0.1", "-p", str(port), "-l", str(log)], tmp_path)
        assert r.returncode == 1
    finally:
        busy.close()
    backups = [n for n in os.listdir(tmp_path) if n.startswith("server-")]
    assert len(backups) == 1, os.listdir(tmp_path)
    m = re.match(r"server-(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d)\.\d{3}\.log$", backups[0])
    assert m, backups[0]
    stamp = calendar.timegm(time.strptime(m.group(1), "%Y-%m-%dT%H-%M-%S"))
    assert before - 2 <= stamp <= time.time() + 1  # UTC time of the rotation
    assert os.path.getsize(tmp_path / backups[0]) == 100 * 1024 * 1024 - 10
    assert log.read_text().endswith("\n")


# ---- database and start-up ----


def wait_for(predicate, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def test_database_is_created_with_mode_0600(tmp_path):
    with Process([], tmp_path) as s:
        assert re.match(r"Listening on \[::\]:\d+\n$", s.first_line), s.first_line
        db = tmp_path / "vantry.db"
        assert wait_for(db.exists)
        assert stat.S_IMODE(os.stat(db).st_mode) == 0o600


def test_locked_database_times_out_after_about_a_second(tmp_path):
    db = tmp_path / "vantry.db"
    with open(db, "wb") as holder:
        fcntl.flock(holder, fcntl.LOCK_EX)
        start = time.time()
        r = run(["-a", "127.0.0.1"], tmp_path)
        elapsed = time.time() - start
        assert r.returncode == 1
        lines = r.stdout.splitlines()
        assert lines[0].startswith("Listening on 127.0.0.1:")
        assert re.match(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d timeout$", lines[-1]), r.stdout
        assert 0.9 <= elapsed < 10

        # With the empty destination nothing but the listening line is printed.
        r = run(["-a", "127.0.0.1", "-l", ""], tmp_path)
        assert r.returncode == 1
        assert re.match(r"Listening on 127\.0\.0\.1:\d+\n$", r.stdout), r.stdout
        assert r.stderr == ""


def test_default_start_keeps_serving(tmp_path):
    with Process([], tmp_path) as s:
        assert wait_for((tmp_path / "vantry.db").exists)
        with socket.create_connection(("127.0.0.1", s.port), timeout=5) as c:
            c.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            assert c.recv(12).startswith(b"HTTP/1.1 200")
        assert s.proc.poll() is None


def test_second_server_on_the_same_database_times_out(tmp_path):
    with Process(["-a", "127.0.0.1"], tmp_path) as first:
        assert wait_for((tmp_path / "vantry.db").exists)
        start = time.time()
        r = run(["-a", "127.0.0.1"], tmp_path)
        elapsed = time.time() - start
        assert r.returncode == 1
        assert r.stdout.splitlines()[-1].endswith(" timeout"), r.stdout
        assert 0.9 <= elapsed < 10
        assert first.proc.poll() is None


def test_generator_name_is_exact_and_a_missing_tool_stops_the_start(tmp_path):
    env = {"PATH": "/nonexistent"}
    r = run(["-a", "127.0.0.1", "--staticgen", "hugo"], tmp_path, env)
    assert r.returncode == 1
    assert '"hugo"' in r.stdout.splitlines()[-1], r.stdout
    # Any other spelling attaches nothing: the server starts and keeps serving.
    with Process(["-a", "127.0.0.1", "--staticgen", "Hugo", "-d", "other.db"], tmp_path, env) as s:
        assert s.first_line.startswith("Listening on")
        time.sleep(1.5)
        assert s.proc.poll() is None


# ---- the template of new accounts ----


def sign_in(s, password="qlyst"):
    """The answer to the first administrator's sign-in (the built-in password by default)."""
    s.wait_ready()
    return requests.post(s.url("/api/auth/get"), json={"username": "admin", "password": password},
                         timeout=5)


def test_first_administrator_copies_the_configured_template(tmp_path):
    (tmp_path / "vantry.yml").write_text("commands: [ls, git]\nlocale: fr\nviewmode: list\n")
    with Process(["-a", "127.0.0.1", "-s", "/srv/x"], tmp_path) as s:
        r = sign_in(s)
        assert r.status_code == 200, r.text
        user = token_payload(r.text)
        assert user["username"] == "admin"
        assert user["filesystem"] == "/srv/x"
        assert user["commands"] == ["ls", "git"]
        assert user["locale"] == "fr"
        assert user["viewMode"] == "list"
        assert user["rules"] == []
        assert user["admin"] is True
        assert all(user[k] for k in ["allowNew", "allowEdit", "allowCommands", "allowPublish"])


def test_admin_password_comes_from_the_configuration_file_only(tmp_path):
    (tmp_path / "vantry.toml").write_text("AdminPassword = 'other secret'\n")
    with Process(["-a", "127.0.0.1"], tmp_path) as s:
        assert sign_in(s).status_code == 403
        assert sign_in(s, "other secret").status_code == 200
    r = run(["--admin-password", "x"], tmp_path)
    assert (r.returncode, r.stdout) == (2, "unknown flag: --admin-password\n")


def test_an_admin_password_with_nul_stops_the_first_start(tmp_path):
    # bcrypt would read it only up to the NUL, so the administrator would sign in with "".
    (tmp_path / "vantry.json").write_text(json.dumps({"AdminPassword": "\u0000TopSecret"}))
    r = run(["-a", "127.0.0.1"], tmp_path)
    assert r.returncode == 1
    assert r.stdout.startswith("Listening on ")
    assert r.stdout.splitlines()[1].endswith(
        " setup: AdminPassword: password contains a NUL byte"), r.stdout


@pytest.mark.parametrize("flags,code", [([], 200), (["--allow-new=false"], 403)])
def test_allow_new_flag_reaches_the_acting_default_user(tmp_path, flags, code):
    scope = tmp_path / "scope"
    scope.mkdir()
    with Process(["-a", "127.0.0.1", "--no-auth", "-s", str(scope)] + flags, tmp_path) as s:
        r = requests.post(s.wait_ready().url("/api/resource/newdir/"), timeout=5)
        assert r.status_code == code
        assert (scope / "newdir").is_dir() == (code == 200)


def test_old_and_surplus_log_backups_are_removed_while_serving(tmp_path):
    logs = tmp_path / "logs"
    logs.mkdir()
    now = time.time()
    names = []
    for hours in range(1, 13):
        t = time.gmtime(now - hours * 3600)
        names.append(time.strftime("server-%Y-%m-%dT%H-%M-%S.000.log", t))
    old = time.strftime("server-%Y-%m-%dT%H-%M-%S.000.log", time.gmtime(now - 15 * 86400))
    for n in names + [old]:
        (logs / n).write_text("x\n")
    with Process(["-a", "127.0.0.1", "-l", str(logs / "server.log")], tmp_path) as s:
        requests.get(s.url("/api/nothing"), timeout=5)  # logs a line
        expected = set(names[:10]) | {"server.log"}
        assert wait_for(lambda: set(os.listdir(logs)) == expected), sorted(os.listdir(logs))
        assert "/nothing" in (logs / "server.log").read_text()
