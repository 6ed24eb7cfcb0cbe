#!/usr/bin/python3
"""Private memory of an idle server: Private_Dirty and Rss of /proc/PID/smaps_rollup right after
start, and again after every file of the asset box has been fetched once (the browser
application in full, as a first visit loads it, plus the source maps). The box must leave
nothing behind: the two figures should differ by no more than the allocator keeps.

Usage: bench/mips/memory.py [path/to/vantry] [path/to/the/box/tree]
       (default: build/vantry and build/web/dist; a qemu wrapper script works too, but then the
       figures are the emulator's)
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import requests

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "pylib"))
from vantry_server import Server  # noqa: E402  (the tests' way of starting the server)


def private(pid):
    fields = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("Rss", "Private_Dirty"):
                fields[name] = int(rest.split()[0]) / 1024
    return "Rss %6.2f MiB  Private_Dirty %5.2f MiB" % (fields["Rss"], fields["Private_Dirty"])


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else REPO / "build" / "vantry")
    tree = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else REPO / "build" / "web" / "dist")
    os.environ["VANTRY_BIN"] = binary
    # A freshly linked executable's pages are still dirty in the page cache and would count as
    # the process's own dirty memory: write it out first.
    subprocess.run(["sync", "--", binary], check=True)
    files = sorted(p.relative_to(tree).as_posix() for p in (tree / "static").rglob("*") if p.is_file())
    with tempfile.TemporaryDirectory(prefix="vantry-bench-memory-") as root:
        srv = Server(root)
        try:
            time.sleep(1)
            print("idle after start:           " + private(srv.proc.pid))
            with requests.Session() as s:
                assert s.get(srv.url("/")).status_code == 200
                for f in files:
                    assert s.get(srv.url("/" + f)).status_code == 200, f
            time.sleep(1)
            print("idle after serving the box: " + private(srv.proc.pid))
            print("(%d files of %s served once)" % (len(files), tree))
        finally:
            srv.stop()


if __name__ == "__main__":
    main()
