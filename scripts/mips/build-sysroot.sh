#!/usr/bin/env bash
# Builds the static C and C++ libraries that the 32-bit MIPS executables link, for both byte
# orders, from Debian's source packages:
#   build-mips-sysroot/<arch>/{include,lib}   arch = mips (big-endian), mipsel (little-endian)
# Debian has no big-endian mips port, and its mipsel binary packages cannot be installed beside
# the host's newer security updates, so everything is compiled here with the cross compilers.
# Boost and toml++ are header-only for us and come from the host (linked into include/).
# GoogleTest is there so that the tests cross-build too (the benchmarks are not cross-built:
# timings under an emulator mean nothing).
#
# Usage: scripts/mips/build-sysroot.sh [mips|mipsel ...]   (default: both)
# A finished sysroot is recorded in a stamp keyed on this script, the pinned versions and the
# compiler version; a second run with the same key returns at once.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
top=${VANTRY_SYSROOT_DIR:-$root/build-mips-sysroot}
jobs=${JOBS:-$(nproc)}
# Up to seven packages per byte order build at once, and both byte orders together: each gets
# half the jobs, which keeps the two long ones (OpenSSL, libarchive) busy without flooding memory.
jobs=$(((jobs + 1) / 2))

# Source packages and the versions built. A pinned version that the mirror no longer serves falls
# back to the other versions apt knows, newest first (the stamp records what was really built):
# the security mirror answers 404 for some files of versions that the package lists still name.
packages=(
  "zlib=1:1.2.13.dfsg-1"
  "bzip2=1.0.8-5"
  "xz-utils=5.4.1-1+deb12u2"
  "openssl=3.0.20-1~deb12u2"
  "libxcrypt=1:4.4.33-2"
  "re2=20220601+dfsg-1"
  "yaml-cpp=0.7.0+dfsg-8"
  "libarchive=3.6.2-1+deb12u5"
  "googletest=1.12.1-0.2"
)

archs=("$@")
((${#archs[@]})) || archs=(mips mipsel)
for arch in "${archs[@]}"; do
  case $arch in mips | mipsel) ;; *) echo "unknown arch: $arch (mips or mipsel)" >&2; exit 2 ;; esac
done

key=$( {
  cat "$here/build-sysroot.sh" "$here/sysroot-package.sh"
  printf '%s\n' "${packages[@]}"
  mips-linux-gnu-gcc --version | head -1
  mipsel-linux-gnu-gcc --version | head -1
} | sha256sum | cut -c1-16)

all_fresh=1
for arch in "${archs[@]}"; do
  [[ -f $top/$arch/.stamp-$key ]] || all_fresh=0
done
if ((all_fresh)); then
  echo "sysroot up to date: ${archs[*]} ($top)"
  exit 0
fi

# --- sources (shared by both byte orders) ------------------------------------------------------

need_cmd() { command -v "$1" >/dev/null || { echo "missing $1: run make deps" >&2; exit 1; }; }
for c in mips-linux-gnu-g++ mipsel-linux-gnu-g++ dpkg-source autoreconf libtoolize cmake ninja localedef; do
  need_cmd "$c"
done
[[ -f /usr/share/unicode/CaseFolding.txt ]] || { echo "missing unicode-data: run make deps" >&2; exit 1; }
[[ -f /usr/share/i18n/locales/C ]] || { echo "missing locales: run make deps" >&2; exit 1; }

ensure_deb_src() {
  # grep -c reads everything: with pipefail, grep -q could fail the pipe by closing it early.
  if (($(apt-cache showsrc zlib 2>/dev/null | grep -c '^Package:' || true) > 0)); then
    return
  fi
  echo "adding deb-src entries and updating the package lists"
  local sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  . /etc/os-release
  $sudo tee /etc/apt/sources.list.d/vantry-deb-src.sources >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME $VERSION_CODENAME-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $VERSION_CODENAME-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $sudo apt-get update -qq
}

srcdir=$top/src
mkdir -p "$srcdir"
declare -A dsc_of version_of

fetch() {
  local name=${1%%=*} pin=${1#*=}
  local candidates=("$pin") v
  if [[ -f "$srcdir/${name}_${pin#*:}.dsc" ]]; then
    dsc_of[$name]="$srcdir/${name}_${pin#*:}.dsc"
    version_of[$name]=$pin
    return
  fi
  ensure_deb_src
  for v in $(apt-cache showsrc "$name" 2>/dev/null | sed -n 's/^Version: //p' | sort -u); do
    [[ $v == "$pin" ]] || candidates+=("$v")
  done
  # Newest first after the pin.
  local sorted=() c
  for c in "${candidates[@]:1}"; do
    local i=0
    while ((i < ${#sorted[@]})) && dpkg --compare-versions "${sorted[$i]}" gt "$c"; do ((i += 1)); done
    sorted=("${sorted[@]:0:$i}" "$c" "${sorted[@]:$i}")
  done
  candidates=("$pin" "${sorted[@]}")
  for v in "${candidates[@]}"; do
    local dsc="$srcdir/${name}_${v#*:}.dsc" # file names carry no epoch
    if [[ ! -f $dsc ]]; then
      (cd "$srcdir" && apt-get source --download-only -qq "$name=$v" >>"$srcdir/$name.fetch.log" 2>&1) || {
        echo "$name $v not served, trying the next version"
        continue
      }
    fi
    dsc_of[$name]=$dsc
    version_of[$name]=$v
    return
  done
  echo "no version of $name could be fetched; see $srcdir/$name.fetch.log" >&2
  exit 1
}
for p in "${packages[@]}"; do fetch "$p"; done

# --- one byte order ----------------------------------------------------------------------------

build_arch() {
  local arch=$1 prefix=$top/$1 work=$top/work/$1
  rm -rf "$prefix" "$work"
  mkdir -p "$prefix/include" "$prefix/lib" "$work"
  ln -s /usr/include/boost "$prefix/include/boost"
  ln -s /usr/include/toml++ "$prefix/include/toml++"
  # A C.UTF-8 locale in the target's byte order, for programs run under qemu (LOCPATH): the
  # host's compiled locales are little-endian, which a big-endian glibc cannot load.
  local order=--little-endian
  [[ $arch == mips ]] && order=--big-endian
  mkdir -p "$prefix/locale"
  localedef "$order" -i C -f UTF-8 "$prefix/locale/C.utf8"

  # Independent chains run side by side; each step logs to work/<step>.log.
  # Each package builds in a fresh shell: errexit does not work inside a function that is
  # called as a condition.
  step() {
    local name=$1
    if ! bash "$here/sysroot-package.sh" "$arch" "$name" "${dsc_of[$name]}" "$prefix" "$work" \
      "$jobs" >"$work/$name.log" 2>&1; then
      echo "[$arch] $name failed; last lines of $work/$name.log:" >&2
      tail -30 "$work/$name.log" >&2
      return 1
    fi
    echo "[$arch] $name done"
  }
  codecs_then_libarchive() {
    local p=() ok=1 pid
    step zlib & p+=($!)
    step bzip2 & p+=($!)
    step xz-utils & p+=($!)
    for pid in "${p[@]}"; do wait "$pid" || ok=0; done
    ((ok)) && step libarchive
  }
  local pids=()
  codecs_then_libarchive & pids+=($!)
  step openssl & pids+=($!)
  step libxcrypt & pids+=($!)
  step re2 & pids+=($!)
  step yaml-cpp & pids+=($!)
  step googletest & pids+=($!)
  local failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  ((failed == 0)) || return 1

  {
    for name in "${!version_of[@]}"; do echo "$name ${version_of[$name]}"; done | sort
    "$arch-linux-gnu-g++" --version | head -1
  } >"$prefix/.stamp-$key"
  rm -rf "$work"
  rmdir --ignore-fail-on-non-empty "$top/work"
  echo "[$arch] sysroot ready in $prefix"
}

start=$(date +%s)
pids=()
for arch in "${archs[@]}"; do
  if [[ -f $top/$arch/.stamp-$key ]]; then
    echo "[$arch] up to date"
    continue
  fi
  (build_arch "$arch") & pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
((failed == 0)) || { echo "sysroot build failed" >&2; exit 1; }
echo "sysroot built in $(($(date +%s) - start)) s"
