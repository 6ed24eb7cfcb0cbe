#!/usr/bin/env python3
"""Where the bytes of a static executable come from, read off the linker's map file.

  size_report.py EXECUTABLE MAP [--top N]

EXECUTABLE is the stripped executable (its size is the total); MAP is the map that the linker
wrote when it linked it (-Wl,-Map=...). Prints the total, the asset box, text, read-only data
and data, the rest (headers and padding), and the libraries that contribute most.
"""
import argparse
import os
import re
import sys

# Output sections by what they hold; sections that take no room in the file (.bss and the like)
# and those that strip removes are not counted.
TEXT = {".text", ".init", ".fini", ".plt", ".MIPS.stubs"}
DATA_PREFIXES = (".data", ".sdata", ".got", ".tdata", ".init_array", ".fini_array",
                 ".preinit_array", ".ctors", ".dtors", ".lit4", ".lit8")
NOBITS = {".bss", ".sbss", ".tbss", ".scommon"}
ASSET_SECTION = ".rodata.vantry_assets"
ASSET_BOX = "(the asset box)"

OUT_RE = re.compile(r"^(\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)")
OUT_NAME_RE = re.compile(r"^(\S+)$")
IN_RE = re.compile(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
IN_NAME_RE = re.compile(r"^ (\S+)$")
IN_CONT_RE = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")


def kind_of(out):
    if out in NOBITS or out.startswith((".debug", ".comment", ".symtab", ".strtab", ".gnu.attributes",
                                        ".mdebug", ".pdr", ".gnu.warning", ".stab", ".note.gnu.build")):
        return None
    if out in TEXT:
        return "text"
    if out.startswith(DATA_PREFIXES):
        return "data"
    return "rodata"


def origin(path):
    """The library (archive) or object file that an input section came from."""
    m = re.match(r"^(.*?)\((.*)\)$", path)
    if m:
        return os.path.basename(m.group(1))
    return os.path.basename(path)


def parse(map_path):
    """Bytes by library (the asset box on its own) and kind. Merged strings and constants take
    less than their inputs: they are scaled so that each output section adds up to its size."""
    per_out = {}  # output section -> {library: bytes of its inputs}
    real = {}  # output section -> its size in the executable
    out = None
    pending_in = None
    pending_out = None
    in_map = False
    with open(map_path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not in_map:
                in_map = line.startswith("Linker script and memory map")
                continue
            if pending_out is not None:
                m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", line)
                name = pending_out
                pending_out = None
                if m:
                    out = name
                    real[out] = real.get(out, 0) + int(m.group(2), 16)
                    continue
            if pending_in is not None:
                m = IN_CONT_RE.match(line)
                name = pending_in
                pending_in = None
                if m:
                    account(per_out, out, name, int(m.group(2), 16), m.group(3))
                    continue
            if not line:
                continue
            if not line.startswith(" "):
                m = OUT_RE.match(line)
                if m:
                    out = m.group(1)
                    real[out] = real.get(out, 0) + int(m.group(3), 16)
                    continue
                m = OUT_NAME_RE.match(line)
                if m:
                    pending_out = m.group(1)
                    continue
                out = None
                continue
            if out is None:
                continue
            m = IN_RE.match(line)
            if m:
                account(per_out, out, m.group(1), int(m.group(3), 16), m.group(4))
                continue
            m = IN_NAME_RE.match(line)
            if m and m.group(1) != "*fill*":
                pending_in = m.group(1)
                continue
            m = re.match(r"^ \*fill\*\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", line)
            if m:
                account(per_out, out, "*fill*", int(m.group(2), 16), "(alignment)")
    per_lib = {}  # library -> {"text": n, "rodata": n, "data": n}
    for o, libs in per_out.items():
        # What merging saved comes off the mergeable inputs (strings, constants) alone.
        fixed = sum(n for (lib, mergeable), n in libs.items() if not mergeable)
        merged = sum(n for (lib, mergeable), n in libs.items() if mergeable)
        scale = (real.get(o, fixed + merged) - fixed) / merged if merged else 1.0
        for (lib, mergeable), n in libs.items():
            v = per_lib.setdefault(lib, {"text": 0, "rodata": 0, "data": 0})
            v[kind_of(o)] += round(n * scale) if mergeable else n
    return per_lib


def account(per_out, out, name, size, path):
    if kind_of(out or "") is None or size == 0 or path.startswith("load address"):
        return
    libs = per_out.setdefault(out, {})
    lib = origin(path.strip())
    if name == ASSET_SECTION:
        lib = ASSET_BOX
    elif out == ".got":
        lib = "(global offset table)"  # made by the linker, listed under the first object
    elif ".ltrans" in lib:
        # With link-time optimisation our code comes out of the link's own partitions.
        lib = "(our code, optimised at the link)"
    key = (lib, name.startswith((".rodata.str", ".rodata.cst")))
    libs[key] = libs.get(key, 0) + size


def mib(n):
    return "%7.2f MiB" % (n / 1048576)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("executable")
    ap.add_argument("map")
    ap.add_argument("--top", type=int, default=12)
    args = ap.parse_args()
    total = os.path.getsize(args.executable)
    per_lib = parse(args.map)
    assets = sum(per_lib.get(ASSET_BOX, {}).values())
    sums = {k: sum(v[k] for v in per_lib.values()) for k in ("text", "rodata", "data")}
    if not any(sums.values()):
        sys.exit("no sections found in " + args.map)
    counted = sum(sums.values())

    def row(label, n):
        print("  %-28s %s  %5.1f %%" % (label, mib(n), 100.0 * n / total))

    print("%s: %d bytes (%s)" % (args.executable, total, mib(total).strip()))
    row("asset box", assets)
    row("text", sums["text"])
    row("read-only data (no box)", sums["rodata"] - assets)
    row("data", sums["data"])
    row("headers, padding", total - counted)
    print("  largest contributions (text + read-only data + data):")
    libs = sorted(per_lib.items(), key=lambda kv: -sum(kv[1].values()))
    for name, v in libs[: args.top]:
        n = sum(v.values())
        label = name
        print("    %-34s %s  %5.1f %%   text %s  rodata %s  data %s" % (
            label, mib(n), 100.0 * n / total, mib(v["text"]).strip(), mib(v["rodata"]).strip(),
            mib(v["data"]).strip()))
    rest = sum(sum(v.values()) for _, v in libs[args.top:])
    print("    %-34s %s  %5.1f %%" % ("%d others" % max(0, len(libs) - args.top), mib(rest),
                                        100.0 * rest / total))


if __name__ == "__main__":
    main()
