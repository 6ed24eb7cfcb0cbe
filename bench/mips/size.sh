#!/usr/bin/env bash
# Size report of the two static MIPS executables: total size, the share of the asset box, of
# text, read-only data and data, and the libraries that contribute most (from the linker's map,
# which the build writes beside the executable).
#
#   bench/mips/size.sh                      builds both (make mips mipsel), then reports
#   bench/mips/size.sh DIR...               reports on DIR/vantry (stripped) and DIR/vantry.map
# Options through the environment: TOP=N libraries listed (default 12).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
dirs=("$@")
if ((${#dirs[@]} == 0)); then
  make -C "$repo" --no-print-directory mips mipsel JOBS="${JOBS:-4}" >&2
  dirs=("$repo/build-mips" "$repo/build-mipsel")
fi
limit=$((8 * 1024 * 1024))
for dir in "${dirs[@]}"; do
  exe=$dir/vantry
  [[ -f $exe && -f $exe.map ]] || { echo "$dir: no vantry with vantry.map (make mips mipsel)" >&2; exit 1; }
  if readelf -S "$exe" | grep -q '\.symtab'; then
    echo "$exe is not stripped (make mips mipsel strips it)" >&2
    exit 1
  fi
  python3 "$here/size_report.py" --top "${TOP:-12}" "$exe" "$exe.map"
  size=$(stat -c %s "$exe")
  if ((size <= limit)); then
    echo "  within 8 MiB, $(((limit - size) / 1024)) KiB to spare"
  else
    echo "  OVER 8 MiB by $(((size - limit) / 1024)) KiB"
  fi
  echo
done
