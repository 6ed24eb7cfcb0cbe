#!/usr/bin/python3
"""Answer times of failed sign-ins through the running server (not part of the test suite): a
wrong password for an existing account against a name that no account has. Both should cost one
bcrypt run, so that the time does not tell which names exist.

Usage: bench/api/signin_bench.py [path/to/vantry]   (default: build/vantry)
"""
import os
import statistics
import sys
import tempfile
import time

import requests

from transfer_bench import REPO, Server

ROUNDS = 20


def median_ms(session, url, username, password):
    times = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        r = session.post(url, json={"username": username, "password": password})
        times.append((time.perf_counter() - start) * 1000)
        assert r.status_code == 403, r.status_code
    return statistics.median(times)


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else REPO / "build" / "vantry")
    with tempfile.TemporaryDirectory(prefix="vantry-signin-") as root:
        srv = Server(root, command=[binary])
        try:
            s = requests.Session()
            url = srv.url("/api/auth/get")
            median_ms(s, url, "admin", "warm-up")
            wrong = median_ms(s, url, "admin", "wrong password")
            unknown = median_ms(s, url, "nobody", "wrong password")
            print("failed sign-in, median of %d   wrong password %.1f ms   unknown name %.1f ms"
                  "   ratio %.2f" % (ROUNDS, wrong, unknown, unknown / wrong))
        finally:
            srv.stop()


if __name__ == "__main__":
    main()
