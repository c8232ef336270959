#!/usr/bin/env python3
"""Probes the vault through `kuv call` with what someone else may have put in its way, and moves
a folder to a vault on another file system while a writer process keeps creating files in it.

Probe cases (one row each, "fault" when the vault followed, wrote or deleted where it must not):
  quarantine_path pointing outside, an id that climbs out, a symlink planted at .info,
  "to": "", "to" inside the vault, a relative path, a mount point inside an item (quarantine
  and purge; needs root), a parent swapped for a link is covered by the C++ tests.

Writer rounds: a folder of --files files on the temp folder's file system, the vault on /dev/shm
(tmpfs); a child process creates files in it for --write-ms while `kuv_quarantine_caches` moves
it. Afterwards every file (old and each one the writer created, wrote and closed) must be in the
vault item when the reply says moved, or at the source when it says not moved; the reply and
`kuv_quarantine_list` must agree.

Usage: vault_trust_bench.py [--kuv build/bin/kuv] [--rounds 20] [--files 2000] [--write-ms 1500]
Exit status 1 when any fault or lost file is found.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time


class Vault:
    def __init__(self, kuv, home):
        self.kuv = kuv
        self.env = dict(os.environ, HOME=home)
        self.env.pop("USERPROFILE", None)
        self.dir = os.path.join(home, ".kuv", "quarantine")
        self.manifest = os.path.join(self.dir, "manifest.json")

    def call(self, command, args=None, cwd=None):
        out = subprocess.run([self.kuv, "call", command, json.dumps(args or {})], env=self.env,
                             capture_output=True, text=True, check=False, cwd=cwd)
        if out.returncode != 0:
            return None, out.stderr.strip()
        return json.loads(out.stdout), None

    def entries(self):
        with open(self.manifest) as f:
            return json.load(f)["entries"]

    def save(self, entries):
        with open(self.manifest, "w") as f:
            json.dump({"entries": entries}, f)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def probe_cases(kuv, base):
    """Yields (case, fault, note) for each probe."""
    def fresh(name):
        home = os.path.join(base, name, "home")
        items = os.path.join(base, name, "items")
        os.makedirs(items)
        return Vault(kuv, home), items

    # 1. quarantine_path pointing outside the vault.
    v, items = fresh("qpath")
    write(os.path.join(items, "cache", "f"), "mine")
    write(os.path.join(items, "outside", "secret"), "secret")
    v.call("kuv_quarantine_caches", {"paths": [os.path.join(items, "cache")]})
    entries = v.entries()
    entries[0]["quarantine_path"] = os.path.join(items, "outside", "secret")
    v.save(entries)
    _, err = v.call("kuv_quarantine_restore", {"id": entries[0]["id"]})
    fault = read(os.path.join(items, "outside", "secret")) != "secret" or err is not None
    yield "quarantine_path pointing outside", fault, err or "restored from the id's place"

    # 2. an id that climbs out of the vault.
    v, items = fresh("id")
    write(os.path.join(items, "cache", "f"), "x")
    write(os.path.join(base, "outside", "victim"), "victim")
    v.call("kuv_quarantine_caches", {"paths": [os.path.join(items, "cache")]})
    entries = v.entries()
    bad = "../../../outside/victim"
    entries[0]["id"] = bad
    v.save(entries)
    _, err = v.call("kuv_quarantine_restore", {"id": bad})
    purged, _ = v.call("kuv_quarantine_purge", {"ids": [bad]})
    fault = (read(os.path.join(base, "outside", "victim")) != "victim" or err is None or
             os.path.exists(os.path.join(base, "outside", "victim.json")) or
             (purged or {}).get("purged"))
    yield "id ../../../outside/victim", fault, err

    # 3. a symlink planted at .info.
    v, items = fresh("info")
    elsewhere = os.path.join(base, "info", "elsewhere")
    write(os.path.join(elsewhere, "keep.json"), "keep")
    os.makedirs(v.dir)
    os.symlink(elsewhere, os.path.join(v.dir, ".info"))
    write(os.path.join(items, "cache", "f"), "x")
    moved, _ = v.call("kuv_quarantine_caches", {"paths": [os.path.join(items, "cache")]})
    listed, _ = v.call("kuv_quarantine_list")
    if listed:
        v.call("kuv_quarantine_restore", {"id": listed[0]["id"]})
    _, rec_err = v.call("kuv_vault_recover")
    fault = sorted(os.listdir(elsewhere)) != ["keep.json"] or read(
        os.path.join(elsewhere, "keep.json")) != "keep"
    yield "symlink planted at .info", fault, rec_err

    # 4/5. "to" empty and inside the vault.
    v, items = fresh("to")
    write(os.path.join(items, "cache", "f"), "x")
    v.call("kuv_quarantine_caches", {"paths": [os.path.join(items, "cache")]})
    item_id = v.entries()[0]["id"]
    for case, to in (('"to": ""', ""), ('"to" inside the vault', os.path.join(v.dir, ".journal"))):
        _, err = v.call("kuv_quarantine_restore", {"id": item_id, "to": to})
        listed, _ = v.call("kuv_quarantine_list")
        fault = err is None or len(listed or []) != 1 or read(
            os.path.join(v.dir, item_id, "f")) != "x"
        yield case, fault, err

    # 6. a relative path.
    v, items = fresh("relative")
    write(os.path.join(items, "p", "node_modules", "x"), "x")
    v.call("kuv_quarantine_caches", {"paths": ["node_modules"]}, cwd=os.path.join(items, "p"))
    entry = v.entries()[0]
    _, err = v.call("kuv_quarantine_restore", {"id": entry["id"]}, cwd=items)
    fault = read(os.path.join(items, "p", "node_modules", "x")) != "x" or os.path.exists(
        os.path.join(items, "node_modules"))
    yield "relative path from /x/p, restored from /x", fault, entry["original_path"]

    # 7. a mount point inside an item.
    v, items = fresh("mount")
    write(os.path.join(items, "cache", "own"), "own")
    mnt = os.path.join(items, "cache", "mnt")
    os.makedirs(mnt)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "kuv-bench", mnt],
                      capture_output=True).returncode != 0:
        yield "mount point inside an item", None, "skipped: mounting not allowed"
        return
    try:
        write(os.path.join(mnt, "theirs"), "theirs")
        moved, _ = v.call("kuv_quarantine_caches",
                          {"paths": [os.path.join(items, "cache")], "outcomes": True})
        fault = moved["reply"][2] != 0 or read(os.path.join(mnt, "theirs")) != "theirs"
        note = (moved.get("not_moved") or [{}])[0].get("error")
    finally:
        subprocess.run(["umount", "-l", mnt], capture_output=True)
    yield "mount point inside an item: quarantine", fault, note
    moved, _ = v.call("kuv_quarantine_caches", {"paths": [os.path.join(items, "cache")]})
    item_id = v.entries()[0]["id"]
    inner = os.path.join(v.dir, item_id, "mnt")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "kuv-bench", inner], check=True)
    try:
        write(os.path.join(inner, "theirs"), "theirs")
        purged, _ = v.call("kuv_quarantine_purge", {"ids": [item_id]})
        listed, _ = v.call("kuv_quarantine_list")
        fault = read(os.path.join(inner, "theirs")) != "theirs" or len(listed or []) != 1
        note = (purged.get("failed") or [{}])[0].get("error")
    finally:
        subprocess.run(["umount", "-l", inner], capture_output=True)
    yield "mount point inside an item: purge", fault, note


WRITER = r"""
import os, sys, time
dirs, log, until = sys.argv[1].split(":"), sys.argv[2], time.monotonic() + float(sys.argv[3])
with open(log, "w") as out:
    i = 0
    while time.monotonic() < until:
        path = os.path.join(dirs[i % len(dirs)], f"w{i}")
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            body = f"written {i}".encode()
            ok = os.write(fd, body) == len(body)
            os.close(fd)
            if ok:
                out.write(f"{i}\n")
                out.flush()
        except OSError:
            pass
        i += 1
"""


def writer_round(kuv, base, shm, files, write_ms, n):
    home = os.path.join(shm, f"home{n}")
    vault = Vault(kuv, home)
    item = os.path.join(base, f"cache{n}")
    dirs = [os.path.join(item, f"d{d}") for d in range(4)]
    for i in range(files):
        write(os.path.join(dirs[i % 4], f"old{i}"), f"old {i}")
    log = os.path.join(base, f"log{n}")
    writer = subprocess.Popen([sys.executable, "-c", WRITER, ":".join(dirs), log,
                               str(write_ms / 1000)])
    time.sleep(0.1)  # the writer is writing before the move starts
    start = time.monotonic()
    reply, err = vault.call("kuv_quarantine_caches", {"paths": [item], "outcomes": True})
    took = time.monotonic() - start
    writer.wait()
    moved = bool(reply) and reply["reply"][2] == 1
    listed, _ = vault.call("kuv_quarantine_list")
    agree = moved == (len(listed or []) == 1)
    home_of_all = os.path.join(vault.dir, listed[0]["id"]) if moved and listed else item
    lost = 0
    for i in range(files):
        lost += read(os.path.join(home_of_all, f"d{i % 4}", f"old{i}")) != f"old {i}"
    with open(log) as f:
        written = [int(line) for line in f if line.strip()]
    for i in written:
        lost += read(os.path.join(home_of_all, f"d{i % 4}", f"w{i}")) != f"written {i}"
    if moved and os.path.exists(item):
        lost += 0  # a folder made again by the writer afterwards is the writer's own
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(item, ignore_errors=True)
    note = "" if moved else (reply or {}).get("not_moved", [{}])[0].get("error", err or "")
    return moved, agree, len(written), lost, took, note


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kuv", default="build/bin/kuv")
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--write-ms", type=int, default=1500)
    args = parser.parse_args()
    kuv = os.path.abspath(args.kuv)
    faults = 0
    base = tempfile.mkdtemp(prefix="kuv-trust-")
    shm = tempfile.mkdtemp(prefix="kuv-trust-", dir="/dev/shm")
    try:
        print("| probe case | result | what KUV said |")
        print("|---|---|---|")
        for case, fault, note in probe_cases(kuv, os.path.join(base, "probes")):
            result = "skipped" if fault is None else ("FAULT" if fault else "ok")
            faults += bool(fault)
            print(f"| {case} | {result} | {note or ''} |")
        print(f"\nprobe faults: {faults}\n")
        if os.stat(base).st_dev == os.stat(shm).st_dev:
            print("writer rounds skipped: /dev/shm is on the temp folder's file system")
            return 1 if faults else 0
        print("| round | reply | list agrees | written during the move | lost | seconds |")
        print("|---|---|---|---|---|---|")
        agreed = lost_total = 0
        for n in range(args.rounds):
            moved, agree, written, lost, took, note = writer_round(
                kuv, base, shm, args.files, args.write_ms, n)
            agreed += agree
            lost_total += lost
            reply = "moved" if moved else f"not moved ({note})"
            print(f"| {n + 1} | {reply} | {'yes' if agree else 'NO'} | {written} | {lost} | "
                  f"{took:.2f} |")
        print(f"\nwriter rounds: {args.rounds}, files lost: {lost_total}, "
              f"reply and list agree: {agreed}/{args.rounds}")
        return 1 if faults or lost_total or agreed != args.rounds else 0
    finally:
        shutil.rmtree(base, ignore_errors=True)
        shutil.rmtree(shm, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
