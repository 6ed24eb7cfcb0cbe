#!/usr/bin/env bash
# HTTP benchmark: requests per second and latency of an authenticated listing of a 1,000-entry
# directory and of a static asset, at 1 and 64 connections, with wrk against vantry and, beside
# it, nginx serving the same bytes as static files; resident memory of vantry idle and under
# load. Only loopback addresses are used; every run is bounded by DURATION.
#
#   bench/http/run.sh [path/to/vantry]      (default: build/vantry; DURATION=10s by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
bin=${1:-$repo/build/vantry}
duration=${DURATION:-10s}
bash "$repo/scripts/install-deps.sh" bench
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/vantry-bench-http-XXXXXX)
vantry_pid=""
nginx_pid=""
cleanup() {
  [[ -n "$vantry_pid" ]] && kill "$vantry_pid" 2>/dev/null || true
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/scope/big" "$work/www/static/img/icons"
for i in $(seq -w 1 1000); do printf 'line of text number %s\n' "$i" > "$work/scope/big/file-$i.txt"; done
echo '{"AdminPassword": "bench-password"}' > "$work/config.json"

"$bin" -a 127.0.0.1 -p 0 -d "$work/vantry.db" -s "$work/scope" -l "$work/server.log" \
  -c "$work/config.json" > "$work/stdout" 2>&1 &
vantry_pid=$!
for _ in $(seq 1 200); do grep -q '^Listening on ' "$work/stdout" 2>/dev/null && break; sleep 0.05; done
addr=$(sed -n 's/^Listening on //p' "$work/stdout")
[[ -n "$addr" ]] || { echo "vantry did not start"; cat "$work/stdout"; exit 1; }
base="http://$addr"
for _ in $(seq 1 200); do curl -sf -o /dev/null "$base/sw.js" && break; sleep 0.05; done

token=$(curl -sf -X POST -d '{"username":"admin","password":"bench-password"}' "$base/api/auth/get")
listing="/api/resource/big/"
asset="/static/img/icons/android-chrome-192x192.png"
curl -sf -H "Authorization: Bearer $token" "$base$listing" -o "$work/www/listing.json"
curl -sf "$base$asset" -o "$work/www$asset"
echo "listing: $(stat -c %s "$work/www/listing.json") bytes; asset: $(stat -c %s "$work/www$asset") bytes"

nport=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  types { application/json json; image/png png; }
  server {
    listen 127.0.0.1:$nport;
    root $work/www;
  }
}
CONF
"$nginx_bin" -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 1 100); do curl -sf -o /dev/null "http://127.0.0.1:$nport/listing.json" && break; sleep 0.05; done

rss() { awk '/^VmRSS/ {print $2}' "/proc/$vantry_pid/status"; }
idle_rss=$(rss)
peak_rss=$idle_rss

# wrk's summary: requests per second and the average latency.
run() {  # name url connections [header]
  local name=$1 url=$2 conns=$3 threads=1 out
  (( conns > 1 )) && threads=4
  shift 3
  out=$(wrk -t "$threads" -c "$conns" -d "$duration" --latency "$@" "$url" &
        wpid=$!
        while kill -0 "$wpid" 2>/dev/null; do
          r=$(rss); (( r > peak_rss )) && peak_rss=$r; echo "$peak_rss" > "$work/peak"; sleep 0.2
        done; wait "$wpid")
  [[ -f "$work/peak" ]] && peak_rss=$(cat "$work/peak")
  local rps lat
  rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
  lat=$(awk '/^    Latency/ {print $2}' <<<"$out")
  printf '%-28s %4s conn  %12s req/s  avg latency %s\n' "$name" "$conns" "$rps" "$lat"
  echo "$rps" > "$work/rps-$name-$conns"
}

echo
for c in 1 64; do
  run vantry-listing "$base$listing" "$c" -H "Authorization: Bearer $token"
  run nginx-listing "http://127.0.0.1:$nport/listing.json" "$c"
  run vantry-static "$base$asset" "$c"
  run nginx-static "http://127.0.0.1:$nport$asset" "$c"
done
echo
for c in 1 64; do
  for what in listing static; do
    v=$(cat "$work/rps-vantry-$what-$c"); n=$(cat "$work/rps-nginx-$what-$c")
    printf 'ratio vantry/nginx %-8s %2s conn: %s\n' "$what" "$c" "$(awk -v a="$v" -v b="$n" 'BEGIN {printf "%.3f", a/b}')"
  done
done
echo "vantry RSS idle: ${idle_rss} kB; peak under load: ${peak_rss} kB"
