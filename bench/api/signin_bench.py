#!/usr/bin/python3
"""Answer times of failed sign-ins through the running server (not part of the test suite): a
wrong password for an existing account against a name that no account has. Both should cost one
bcrypt run, so that the time does not tell which names exist.

Usage: bench/api/signin_bench.py [path/to/vantry]   (default: build/vantry)
"""
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import requests

REPO = pathlib.Path(__file__).resolve().parents[2]
ROUNDS = 20


def start_vantry(binary, root):
    (root / "config.json").write_text(json.dumps({"AdminPassword": "bench-password"}))
    proc = subprocess.Popen([binary, "-a", "127.0.0.1", "-p", "0", "-d", str(root / "v.db"),
                             "-s", str(root), "-l", str(root / "log"),
                             "-c", str(root / "config.json")],
                            cwd=root, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = proc.stdout.readline().decode()
    base = "http://" + line.split("Listening on ", 1)[1].strip()
    for _ in range(200):
        try:
            requests.get(base + "/sw.js", timeout=5)
            break
        except requests.ConnectionError:
            time.sleep(0.05)
    return proc, base


def median_ms(session, url, username, password):
    times = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        r = session.post(url, json={"username": username, "password": password})
        times.append((time.perf_counter() - start) * 1000)
        assert r.status_code == 403, r.status_code
    return statistics.median(times)


def main():
    binary = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else str(REPO / "build" / "vantry")
    root = pathlib.Path(tempfile.mkdtemp(prefix="vantry-signin-"))
    try:
        proc, base = start_vantry(binary, root)
        try:
            s = requests.Session()
            url = base + "/api/auth/get"
            median_ms(s, url, "admin", "warm-up")
            wrong = median_ms(s, url, "admin", "wrong password")
            unknown = median_ms(s, url, "nobody", "wrong password")
            print("failed sign-in, median of %d   wrong password %.1f ms   unknown name %.1f ms"
                  "   ratio %.2f" % (ROUNDS, wrong, unknown, unknown / wrong))
        finally:
            proc.terminate()
            proc.wait()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
