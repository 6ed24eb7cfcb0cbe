#!/usr/bin/env bash
# Installs web/node_modules exactly as package-lock.json says, only when the lockfile changed
# since the last install. Several build directories share web/node_modules, so the install runs
# under a lock and is skipped when another build already did it.
set -euo pipefail
web=$(cd "$(dirname "$0")/.." && pwd)
cd "$web"
want=$(sha256sum package-lock.json | cut -d' ' -f1)
exec 9>"$web/.npm-ci.lock"
flock 9
if [[ -f node_modules/.vantry-lock-sha256 && $(cat node_modules/.vantry-lock-sha256) == "$want" ]]; then
  exit 0
fi
npm ci --no-audit --no-fund
echo "$want" > node_modules/.vantry-lock-sha256
