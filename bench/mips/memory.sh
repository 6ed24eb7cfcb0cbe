#!/usr/bin/env bash
# Private memory of an idle server: Private_Dirty (and Rss) of /proc/PID/smaps_rollup right after
# start, and again after every file of the asset box has been fetched once (the browser
# application served in full, as a first visit does, plus the source maps). The asset box must
# not leave anything behind: the two figures should differ by no more than the allocator's
# caches. Only loopback is used.
#
#   bench/mips/memory.sh [path/to/vantry] [path/to/the/box/tree]
#   (default: build/vantry and build/web/dist)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
bin=${1:-$repo/build/vantry}
tree=${2:-$repo/build/web/dist}

work=$(mktemp -d /tmp/vantry-bench-memory-XXXXXX)
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/scope"
# A freshly linked executable's pages are still dirty in the page cache and would count as the
# process's own dirty memory: write it out first.
sync -- "$bin"
"$bin" -a 127.0.0.1 -p 0 -d "$work/vantry.db" -s "$work/scope" -l "$work/server.log" \
  > "$work/stdout" 2>&1 &
pid=$!
for _ in $(seq 1 400); do grep -q '^Listening on ' "$work/stdout" 2>/dev/null && break; sleep 0.05; done
addr=$(sed -n 's/^Listening on //p' "$work/stdout")
[[ -n "$addr" ]] || { echo "vantry did not start"; cat "$work/stdout"; exit 1; }
base="http://$addr"
for _ in $(seq 1 200); do curl -sf -o /dev/null "$base/sw.js" && break; sleep 0.05; done
sleep 1

private() { awk '/^(Rss|Private_Dirty):/ {printf "%s %6.2f MiB  ", $1, $2 / 1024}' "/proc/$pid/smaps_rollup"; }

echo "idle after start:           $(private)"
curl -sf -o /dev/null "$base/"
(cd "$tree" && find . -type f -path './static/*' | sort) | while read -r f; do
  curl -sf -o /dev/null "$base/${f#./}"
done
sleep 1
echo "idle after serving the box: $(private)"
