#!/usr/bin/env bash
# Installs the Debian packages that are missing: those of scripts/deps/*.apt (what `make run` and
# `make test` need), plus those of scripts/deps/extra/<name>.apt for each name given (mips, fuzz,
# bench: what only those targets need). A second run finds nothing missing and returns at once.
#   scripts/install-deps.sh [extra ...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here"/deps/*.apt)
for extra in "$@"; do
  [[ -f $here/deps/extra/$extra.apt ]] || { echo "no package list deps/extra/$extra.apt" >&2; exit 2; }
  lists+=("$here/deps/extra/$extra.apt")
done
want=$(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for pkg in $want; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
