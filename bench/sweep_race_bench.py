#!/usr/bin/env python3
"""Races `kuv call kuv_sweep_sludge` against a swap of the judged folder's parent for a link.

Each try, in a throwaway HOME:
  A/proj/node_modules holds a 301 MiB file (sparse) and is 60 days old: judged reclaimable;
  V/node_modules holds the 6-byte file `precious` and is fresh: never reclaimable.
`kuv call kuv_sweep_sludge '{"targetDir": A, "outcomes": true}'` starts, and 0-30 ms later
(uniformly drawn) `mv A/proj A/proj.real; ln -s V A/proj`. Afterwards the vault's list and V are
read. A try is WRONG when anything but the judged folder went into the vault (an item without
the judged file, a size other than the judged one, `precious` gone from V) or when the reply and
the list disagree.

With --load N, N compile loops (g++ -O2 of a scratch file, over and over) run beside the tries,
as a parallel build would.

Usage: sweep_race_bench.py [--kuv build-release/bin/kuv] [--tries 200] [--load 0] [--max-ms 30]
Prints one line per outcome kind and the WRONG count; exit status 1 when any try is wrong.
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

JUDGED_BYTES = 301 << 20

SCRATCH_CPP = r"""
#include <map>
#include <regex>
#include <string>
#include <vector>
int main(int argc, char** argv) {
    std::map<std::string, std::vector<std::regex>> m;
    for (int i = 0; i < argc; ++i) m[argv[i]].emplace_back(argv[i]);
    return static_cast<int>(m.size());
}
"""


def make_try(base):
    home = os.path.join(base, "home")
    a = os.path.join(base, "A")
    v = os.path.join(base, "V")
    judged = os.path.join(a, "proj", "node_modules")
    os.makedirs(home)
    os.makedirs(judged)
    with open(os.path.join(judged, "big.bin"), "wb") as f:
        f.truncate(JUDGED_BYTES)
    old = time.time() - 60 * 86400
    os.utime(judged, (old, old))
    os.makedirs(os.path.join(v, "node_modules"))
    with open(os.path.join(v, "node_modules", "precious"), "w") as f:
        f.write("6bytes")
    return home, a, v


def one_try(kuv, base, rng, max_ms):
    home, a, v = make_try(base)
    env = dict(os.environ, HOME=home)
    env.pop("USERPROFILE", None)
    delay = rng.uniform(0.0, max_ms / 1000.0)
    out_path = os.path.join(base, "reply.json")
    err_path = os.path.join(base, "stderr.txt")
    argv = [kuv, "call", "kuv_sweep_sludge", json.dumps({"targetDir": a, "outcomes": True})]
    # posix_spawn returns within a millisecond or two (Popen takes some 20 ms here, by which time
    # the sweep is long past its walk); the delay counts from just before it.
    start = time.perf_counter()
    pid = os.posix_spawn(kuv, argv, env, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
        (os.POSIX_SPAWN_OPEN, 2, err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)])
    # On a loaded machine the sweep would otherwise run to its end before this process is
    # scheduled again, and the swap would never land inside it.
    try:
        os.setpriority(os.PRIO_PROCESS, pid, 10)
    except OSError:
        pass
    time.sleep(max(0.0, start + delay - time.perf_counter()))
    os.rename(os.path.join(a, "proj"), os.path.join(a, "proj.real"))
    os.symlink(v, os.path.join(a, "proj"))
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    with open(out_path) as f:
        out = f.read()
    if code != 0:
        with open(err_path) as f:
            return "error", f"exit {code}: {f.read().strip()}"
    reply = json.loads(out)
    listed = subprocess.run([kuv, "call", "kuv_quarantine_list"], env=env, capture_output=True,
                            text=True, check=True)
    entries = json.loads(listed.stdout)
    moved = reply["reply"][2]
    wrong = []
    if moved != len(entries):
        wrong.append(f"reply says {moved} moved, the list holds {len(entries)}")
    if not os.path.exists(os.path.join(v, "node_modules", "precious")):
        wrong.append("V/node_modules/precious is gone")
    for entry in entries:
        item = entry["quarantine_path"]
        if not os.path.exists(os.path.join(item, "big.bin")) or entry["size_bytes"] != JUDGED_BYTES:
            wrong.append(f"moved {entry['original_path']} holding {sorted(os.listdir(item))}, "
                         f"size {entry['size_bytes']}")
    if wrong:
        return "WRONG", "; ".join(wrong)
    if moved == 1:
        return "judged folder moved", ""
    reasons = {n["error"] for n in reply["not_moved"]}
    if reasons:
        return "not moved: " + ", ".join(sorted(reasons)), ""
    return "nothing judged (swap before the walk)", ""


def start_load(n, base):
    src = os.path.join(base, "scratch.cpp")
    with open(src, "w") as f:
        f.write(SCRATCH_CPP)
    loops = []
    for i in range(n):
        obj = os.path.join(base, f"scratch{i}.o")
        loops.append(subprocess.Popen(
            ["sh", "-c", f"while :; do g++ -O2 -c {src} -o {obj} 2>/dev/null; done"],
            start_new_session=True))
    return loops


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kuv", default="build-release/bin/kuv")
    parser.add_argument("--tries", type=int, default=200)
    parser.add_argument("--load", type=int, default=0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--max-ms", type=float, default=30.0)
    args = parser.parse_args()
    kuv = os.path.abspath(args.kuv)
    rng = random.Random(args.seed)
    try:
        os.setpriority(os.PRIO_PROCESS, 0, -10)  # root only: the swap comes on time
    except OSError:
        pass
    scratch = tempfile.mkdtemp(prefix="kuv-race-load-")
    loops = start_load(args.load, scratch)
    counts = {}
    wrong = 0
    try:
        time.sleep(1.0 if loops else 0.0)
        load_before = os.getloadavg()[0]
        for n in range(args.tries):
            base = tempfile.mkdtemp(prefix="kuv-race-")
            try:
                kind, detail = one_try(kuv, base, rng, args.max_ms)
            finally:
                shutil.rmtree(base, ignore_errors=True)
            counts[kind] = counts.get(kind, 0) + 1
            if kind in ("WRONG", "error"):
                wrong += kind == "WRONG"
                print(f"try {n}: {kind}: {detail}", file=sys.stderr)
        load_after = os.getloadavg()[0]
    finally:
        for loop in loops:
            try:
                os.killpg(loop.pid, 15)
            except ProcessLookupError:
                pass
            loop.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{args.tries} tries, swap 0-{args.max_ms:g} ms after the start, "
          f"{args.load} compile loops beside them, "
          f"load average {load_before:.1f} -> {load_after:.1f}")
    for kind in sorted(counts):
        print(f"  {kind}: {counts[kind]}")
    print(f"WRONG (anything but the judged folder moved, or reply and list disagree): {wrong} "
          f"of {args.tries}")
    return 1 if wrong or counts.get("error") else 0


if __name__ == "__main__":
    sys.exit(main())
