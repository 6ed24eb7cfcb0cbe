#!/usr/bin/env bash
# HTTP benchmark, with wrk against vantry and, beside it, nginx serving the same bytes as static
# files:
#   - 10 KiB downloads one after another on one kept-alive connection (time per download);
#   - an authenticated listing of 16 entries (8 small text files) at 64 connections: requests
#     per second, and the server's CPU time per request (utime + stime of the process over the
#     run, divided by the requests; for nginx the same summed over its workers), with the system
#     calls one listing costs when strace is there;
#   - an authenticated listing of a 1,000-entry directory and a static asset, at 1 and 64
#     connections;
#   - resident memory of vantry idle and under load.
# Given several executables (the build before a change and after it), each runs the same rows in
# turn, with nginx measured again beside each, and the table shows them side by side. Only
# loopback addresses are used; every run is bounded by DURATION.
#
#   bench/http/run.sh [path/to/vantry ...]   (default: build/vantry; DURATION=10s by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
bins=("$@")
((${#bins[@]})) || bins=("$repo/build/vantry")
duration=${DURATION:-10s}
bash "$repo/scripts/install-deps.sh" bench
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
ticks=$(getconf CLK_TCK)

work=$(mktemp -d /tmp/vantry-bench-http-XXXXXX)
# nginx's workers run as an account of their own: they must be able to read what they serve.
chmod 755 "$work"
vantry_pid=""
nginx_pid=""
cleanup() {
  [[ -n "$vantry_pid" ]] && kill "$vantry_pid" 2>/dev/null || true
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
[[ -n "${KEEP:-}" ]] && trap - EXIT

mkdir -p "$work/scope/big" "$work/scope/small" "$work/www/static/img/icons" "$work/www/dl"
for i in $(seq -w 1 1000); do printf 'line of text number %s\n' "$i" > "$work/scope/big/file-$i.txt"; done
# 16 entries: 8 small text files, 4 pictures, 4 directories.
for i in 1 2 3 4 5 6 7 8; do printf 'note %s: a few words of text\n' "$i" > "$work/scope/small/note-$i.txt"; done
for i in 1 2 3 4; do printf '\xff\xd8\xff\xe0picture %s' "$i" > "$work/scope/small/photo-$i.jpg"; done
for i in 1 2 3 4; do mkdir "$work/scope/small/folder-$i"; done
head -c 10240 /dev/urandom > "$work/scope/ten.bin"
cp "$work/scope/ten.bin" "$work/www/dl/ten.bin"
echo '{"AdminPassword": "bench-password"}' > "$work/config.json"

nport=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
nbase="http://127.0.0.1:$nport"
cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  types { application/json json; image/png png; application/octet-stream bin; }
  server {
    listen 127.0.0.1:$nport;
    root $work/www;
  }
}
CONF
"$nginx_bin" -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!

listing="/api/resource/big/"
small="/api/resource/small/"
download="/api/download/ten.bin"
asset="/static/img/icons/android-chrome-192x192.png"

# The CPU time (clock ticks) of processes so far: utime + stime of each /proc/PID/stat.
cpu_ticks() {
  local total=0 pid f
  for pid in "$@"; do
    # The command name may hold blanks: the fields are counted after its closing ")".
    f=$(sed 's/.*) //' "/proc/$pid/stat")
    total=$((total + $(awk '{print $12 + $13}' <<<"$f")))
  done
  echo "$total"
}
nginx_workers() { pgrep -P "$nginx_pid" | tr '\n' ' '; }

rss() { awk '/^VmRSS/ {print $2}' "/proc/$vantry_pid/status"; }

# One wrk run; leaves requests per second, the request count and the CPU time per request of the
# given processes (microseconds) in $work/<key>.{rps,n,cpu}.
run() {  # key url connections pids... -- [wrk header args]
  local key=$1 url=$2 conns=$3 threads=1 out pids=()
  shift 3
  while [[ $1 != -- ]]; do pids+=("$1"); shift; done
  shift
  (( conns > 1 )) && threads=4
  local before after
  before=$(cpu_ticks "${pids[@]}")
  out=$(wrk -t "$threads" -c "$conns" -d "$duration" "$@" "$url" &
        wpid=$!
        while kill -0 "$wpid" 2>/dev/null; do
          if [[ -n "$vantry_pid" ]]; then
            r=$(rss); (( r > peak_rss )) && peak_rss=$r; echo "$peak_rss" > "$work/peak"
          fi
          sleep 0.2
        done; wait "$wpid")
  after=$(cpu_ticks "${pids[@]}")
  [[ -f "$work/peak" ]] && peak_rss=$(cat "$work/peak")
  local n
  n=$(awk '/requests in/ {print $1}' <<<"$out")
  awk '/^Requests\/sec/ {print $2}' <<<"$out" > "$work/$key.rps"
  echo "$n" > "$work/$key.n"
  awk -v t="$((after - before))" -v hz="$ticks" -v n="$n" \
    'BEGIN {printf "%.1f", (n > 0 ? t * 1e6 / hz / n : 0)}' > "$work/$key.cpu"
  if grep -q 'Non-2xx' <<<"$out"; then echo "$key: wrk saw failed answers" >&2; exit 1; fi
}

# The system calls of one request on a kept-alive connection: strace counts them over 200
# requests of one curl run (one connection), less the connection's own.
syscalls() {  # key url [curl args]
  local key=$1 url=$2
  shift 2
  command -v strace >/dev/null || { echo "-" > "$work/$key.sys"; return; }
  local urls=() i
  for i in $(seq 1 200); do urls+=(-o /dev/null "$url"); done
  strace -f -c -o "$work/$key.strace" -p "$vantry_pid" 2>/dev/null &
  local spid=$!
  sleep 0.5
  curl -sf -o /dev/null "$@" "$url"
  sleep 0.2
  kill -INT "$spid"; wait "$spid" 2>/dev/null || true
  local one
  one=$(awk '$NF == "total" {print $4}' "$work/$key.strace")
  strace -f -c -o "$work/$key.strace" -p "$vantry_pid" 2>/dev/null &
  spid=$!
  sleep 0.5
  curl -sf "$@" "${urls[@]}"
  sleep 0.2
  kill -INT "$spid"; wait "$spid" 2>/dev/null || true
  local many
  many=$(awk '$NF == "total" {print $4}' "$work/$key.strace")
  awk -v a="$one" -v b="$many" 'BEGIN {printf "%.0f", (b - a) / 199}' > "$work/$key.sys"
}

peak_rss=0
for b in "${!bins[@]}"; do
  bin=${bins[$b]}
  rm -rf "$work/state" "$work/peak"
  mkdir -p "$work/state"
  "$bin" -a 127.0.0.1 -p 0 -d "$work/state/vantry.db" -s "$work/scope" -l "$work/state/server.log" \
    -c "$work/config.json" > "$work/state/stdout" 2>&1 &
  vantry_pid=$!
  for _ in $(seq 1 200); do grep -q '^Listening on ' "$work/state/stdout" 2>/dev/null && break; sleep 0.05; done
  addr=$(sed -n 's/^Listening on //p' "$work/state/stdout")
  [[ -n "$addr" ]] || { echo "$bin did not start"; cat "$work/state/stdout"; exit 1; }
  base="http://$addr"
  for _ in $(seq 1 200); do curl -sf -o /dev/null "$base/sw.js" && break; sleep 0.05; done
  token=$(curl -sf -X POST -d '{"username":"admin","password":"bench-password"}' "$base/api/auth/get")
  auth=(-H "Authorization: Bearer $token")
  if ((b == 0)); then
    curl -sf "${auth[@]}" "$base$listing" -o "$work/www/listing.json"
    curl -sf "${auth[@]}" "$base$small" -o "$work/www/small.json"
    curl -sf "$base$asset" -o "$work/www$asset"
    echo "listing: $(stat -c %s "$work/www/listing.json") bytes; 16 entries: $(stat -c %s "$work/www/small.json") bytes;" \
      "asset: $(stat -c %s "$work/www$asset") bytes"
    for _ in $(seq 1 100); do curl -sf -o /dev/null "$nbase/listing.json" && break; sleep 0.05; done
  fi
  peak_rss=0
  idle_rss=$(rss)
  peak_rss=$idle_rss
  workers=$(nginx_workers)
  # shellcheck disable=SC2086
  {
    run "$b-download-v" "$base$download" 1 "$vantry_pid" -- "${auth[@]}"
    run "$b-download-n" "$nbase/dl/ten.bin" 1 $workers --
    run "$b-small-v" "$base$small" 64 "$vantry_pid" -- "${auth[@]}"
    run "$b-small-n" "$nbase/small.json" 64 $workers --
    for c in 1 64; do
      run "$b-listing-$c-v" "$base$listing" "$c" "$vantry_pid" -- "${auth[@]}"
      run "$b-listing-$c-n" "$nbase/listing.json" "$c" $workers --
      run "$b-static-$c-v" "$base$asset" "$c" "$vantry_pid" --
      run "$b-static-$c-n" "$nbase$asset" "$c" $workers --
    done
  }
  syscalls "$b-small" "$base$small" "${auth[@]}"
  echo "$idle_rss" > "$work/$b.idle"
  echo "$peak_rss" > "$work/$b.peak"
  kill "$vantry_pid"; wait "$vantry_pid" 2>/dev/null || true
  vantry_pid=""
done

# The table: per executable, vantry's figure, nginx's beside it in the same run, the ratio.
val() { cat "$work/$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
ms_each() { awk -v r="$1" 'BEGIN {printf "%.3f", (r > 0 ? 1000 / r : 0)}'; }
echo
for b in "${!bins[@]}"; do
  echo "== ${bins[$b]}"
  printf '%-44s %14s %14s %8s\n' "row" "vantry" "nginx" "ratio"
  v=$(ms_each "$(val "$b-download-v.rps")"); n=$(ms_each "$(val "$b-download-n.rps")")
  printf '%-44s %14s %14s %8s\n' "10 KiB download, kept alive, ms each" "$v" "$n" "$(ratio "$v" "$n")"
  v=$(val "$b-small-v.rps"); n=$(val "$b-small-n.rps")
  printf '%-44s %14s %14s %8s\n' "listing of 16, 64 conn, req/s" "$v" "$n" "$(ratio "$v" "$n")"
  v=$(val "$b-small-v.cpu"); n=$(val "$b-small-n.cpu")
  printf '%-44s %14s %14s %8s\n' "listing of 16, 64 conn, CPU us per request" "$v" "$n" "$(ratio "$v" "$n")"
  printf '%-44s %14s\n' "listing of 16, system calls per request" "$(val "$b-small.sys")"
  for c in 1 64; do
    for what in listing static; do
      v=$(val "$b-$what-$c-v.rps"); n=$(val "$b-$what-$c-n.rps")
      printf '%-44s %14s %14s %8s\n' "$what, $c conn, req/s" "$v" "$n" "$(ratio "$v" "$n")"
    done
  done
  echo "vantry RSS idle: $(val "$b.idle") kB; peak under load: $(val "$b.peak") kB"
done
