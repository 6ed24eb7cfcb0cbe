#!/usr/bin/python3
"""Transfers through the running server, one run each (not part of the test suite):
  - download of a 1 GiB file: vantry against nginx serving the same file on the same machine
  - peak resident memory of the server during a 2 GiB upload (PUT, streamed by curl -T)

Usage: bench/api/transfer_bench.py [path/to/vantry]   (default: build/vantry)
Needs curl and nginx (scripts/deps).
"""
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "pylib"))
from vantry_server import Server  # noqa: E402  (the tests' way of starting the server)

GIB = 1 << 30


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_file(path, size):
    chunk = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(size // len(chunk)):
            f.write(chunk)


def curl_seconds(url, extra=()):
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{time_total} %{http_code}",
                          *extra, url], check=True, capture_output=True, text=True).stdout
    seconds, code = out.split()
    assert code in ("200", "201"), code
    return float(seconds)


def peak_rss_kib(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def start_nginx(root, docroot):
    port = free_port()
    conf = root / "nginx.conf"
    conf.write_text("""daemon off; worker_processes 1; pid %s/nginx.pid; error_log %s/nginx.err;
events {} http { access_log off; sendfile on; tcp_nopush on;
  client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s; uwsgi_temp_path %s;
  scgi_temp_path %s;
  server { listen 127.0.0.1:%d; root %s; } }
""" % (root, root, root, root, root, root, root, port, docroot))
    proc = subprocess.Popen(["nginx", "-c", str(conf), "-p", str(root)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            break
        except OSError:
            time.sleep(0.05)
    return proc, "http://127.0.0.1:%d" % port


def main():
    binary = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else str(REPO / "build" / "vantry")
    root = pathlib.Path(tempfile.mkdtemp(prefix="vantry-transfer-"))
    try:
        vantry = Server(root / "vantry", config={"NoAuth": True}, command=[binary])
        vurl, scope = vantry.base, vantry.scope
        make_file(scope / "big.bin", GIB)
        nginx, nurl = start_nginx(root, scope)
        try:
            for url in (vurl + "/api/download/big.bin", nurl + "/big.bin"):
                curl_seconds(url)  # warm the page cache and both servers
            ours = min(curl_seconds(vurl + "/api/download/big.bin") for _ in range(3))
            theirs = min(curl_seconds(nurl + "/big.bin") for _ in range(3))
            print("download 1 GiB     vantry %.3f s (%.0f MiB/s)   nginx %.3f s (%.0f MiB/s)"
                  "   ratio %.2f" % (ours, 1024 / ours, theirs, 1024 / theirs, ours / theirs))

            (scope / "big.bin").unlink()
            upload = root / "upload.bin"
            make_file(upload, 2 * GIB)
            before = peak_rss_kib(vantry.proc.pid)
            seconds = curl_seconds(vurl + "/api/resource/up.bin", ["-T", str(upload)])
            after = peak_rss_kib(vantry.proc.pid)
            assert (scope / "up.bin").stat().st_size == 2 * GIB
            print("upload 2 GiB       %.3f s; server peak RSS %d MiB before, %d MiB after"
                  % (seconds, before // 1024, after // 1024))
        finally:
            vantry.stop()
            nginx.terminate()
            nginx.wait()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
