#!/usr/bin/env python3
"""Kills `kuv` with SIGKILL at random moments of vault moves and counts what the next command
finds wrong.

Scenarios (each --rounds times):
  same-device quarantine, cross-device quarantine (items on /dev/shm, vault in the temp folder),
  cross-device restore.
After every kill the next `kuv call kuv_quarantine_list` must leave: no byte lost (each tree is
whole at its source or in a listed vault item), no unlisted item in the vault, no listed item that
differs from what was moved, no partial folder at an original path.

Then --processes processes quarantine and restore --targets folders at once: none lost, none
listed twice or both listed and at its source.

Usage: vault_kill_bench.py [--kuv build/bin/kuv] [--rounds 200] [--targets 500] [--processes 3]
                           [--only same|cross|restore|concurrent ...]
Exit status 1 when any count is not zero.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time


def make_tree(root, files):
    os.makedirs(os.path.join(root, "sub", "deep"))
    for i in range(files):
        folder = os.path.join(root, "sub" if i % 3 else "sub/deep")
        with open(os.path.join(folder, f"f{i}.js"), "wb") as out:
            out.write((f"module {i};\n" * (40 + i % 50)).encode())
    os.link(os.path.join(root, "sub", "f1.js"), os.path.join(root, "linked.js"))
    os.symlink("sub/f1.js", os.path.join(root, "link"))
    os.makedirs(os.path.join(root, "empty"))


def tree_digest(root):
    """Names, kinds, contents and link targets under root; None when root is absent."""
    if not os.path.lexists(root):
        return None
    digest = hashlib.sha256()
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        rel = os.path.relpath(folder, root)
        digest.update(f"d {rel}\n".encode())
        for name in sorted(files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]):
            path = os.path.join(folder, name)
            if os.path.islink(path):
                digest.update(f"l {rel}/{name} {os.readlink(path)}\n".encode())
            else:
                with open(path, "rb") as f:
                    digest.update(f"f {rel}/{name} ".encode() + hashlib.sha256(f.read()).digest())
    return digest.hexdigest()


class Vault:
    def __init__(self, kuv, home):
        self.kuv = kuv
        self.env = dict(os.environ, HOME=home)
        self.env.pop("USERPROFILE", None)
        self.dir = os.path.join(home, ".kuv", "quarantine")

    def call(self, command, args=None):
        out = subprocess.run([self.kuv, "call", command, json.dumps(args or {})],
                             env=self.env, capture_output=True, text=True, check=False)
        if out.returncode != 0:
            raise RuntimeError(f"{command}: {out.stderr.strip()}")
        return json.loads(out.stdout)

    def start(self, command, args):
        return subprocess.Popen([self.kuv, "call", command, json.dumps(args)], env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def items(self):
        if not os.path.isdir(self.dir):
            return []
        return [n for n in os.listdir(self.dir)
                if not n.startswith(".") and not n.startswith("manifest.json")]


def timed(vault, command, args):
    start = time.monotonic()
    vault.call(command, args)
    return time.monotonic() - start


WINDOWS = {}


def kill_rounds(kuv, scenario, rounds, files, base, shm):
    counts = {"lost": 0, "unlisted": 0, "damaged": 0, "partial": 0, "rounds": 0, "killed": 0}
    cross = scenario != "same-device quarantine"
    for _ in range(rounds):
        home = tempfile.mkdtemp(dir=base)
        items = tempfile.mkdtemp(dir=shm if cross else base)
        vault = Vault(kuv, home)
        tree = os.path.join(items, "node_modules")
        make_tree(tree, files)
        original = tree_digest(tree)
        try:
            if scenario == "cross-device restore":
                vault.call("kuv_quarantine_caches", {"paths": [tree]})
                entry_id = vault.call("kuv_quarantine_list")[0]["id"]
                command, args = "kuv_quarantine_restore", {"id": entry_id}
            else:
                command, args = "kuv_quarantine_caches", {"paths": [tree]}
            window = WINDOWS.get(scenario)
            if window is None:
                # The kill window: how long the same work takes on a throwaway copy.
                spare_home = tempfile.mkdtemp(dir=base)
                spare_items = tempfile.mkdtemp(dir=shm if cross else base)
                spare = Vault(kuv, spare_home)
                spare_tree = os.path.join(spare_items, "node_modules")
                make_tree(spare_tree, files)
                if scenario == "cross-device restore":
                    spare.call("kuv_quarantine_caches", {"paths": [spare_tree]})
                    spare_id = spare.call("kuv_quarantine_list")[0]["id"]
                    window = timed(spare, "kuv_quarantine_restore", {"id": spare_id})
                else:
                    window = timed(spare, "kuv_quarantine_caches", {"paths": [spare_tree]})
                shutil.rmtree(spare_home, ignore_errors=True)
                shutil.rmtree(spare_items, ignore_errors=True)
                WINDOWS[scenario] = window
            child = vault.start(command, args)
            time.sleep(random.uniform(0, window * 1.2))
            child.send_signal(signal.SIGKILL)
            child.wait()
            counts["killed"] += child.returncode == -signal.SIGKILL
            # The next command completes or rolls back.
            listed = vault.call("kuv_quarantine_list")
            counts["rounds"] += 1
            names = set(vault.items())
            counts["unlisted"] += len(names - {e["id"] for e in listed})
            at_source = tree_digest(tree)
            if listed:
                in_vault = tree_digest(os.path.join(vault.dir, listed[0]["id"]))
                counts["damaged"] += in_vault != original
                counts["partial"] += at_source is not None
                counts["lost"] += in_vault != original and at_source != original
            else:
                counts["lost"] += at_source != original
                counts["partial"] += at_source is not None and at_source != original
        finally:
            shutil.rmtree(home, ignore_errors=True)
            shutil.rmtree(items, ignore_errors=True)
    return counts


def concurrent(kuv, targets, processes, base):
    home = tempfile.mkdtemp(dir=base)
    items = tempfile.mkdtemp(dir=base)
    vault = Vault(kuv, home)
    paths = []
    for i in range(targets):
        path = os.path.join(items, f"p{i}", "target")
        os.makedirs(path)
        with open(os.path.join(path, "x"), "w") as out:
            out.write(str(i))
        paths.append(path)
    movers = max(1, processes - 1)
    stop = threading.Event()

    def mover(share):
        requests = "".join(json.dumps({"id": n, "cmd": "kuv_quarantine_caches",
                                       "args": {"paths": [p]}}) + "\n"
                           for n, p in enumerate(share))
        subprocess.run([kuv, "serve", "--stdio"], input=requests, env=vault.env,
                       capture_output=True, text=True, check=False)

    def restorer():
        while not stop.is_set():
            listed = vault.call("kuv_quarantine_list")
            requests = "".join(json.dumps({"id": n, "cmd": "kuv_quarantine_restore",
                                           "args": {"id": e["id"]}}) + "\n"
                               for n, e in enumerate(listed[::3]))
            subprocess.run([kuv, "serve", "--stdio"], input=requests, env=vault.env,
                           capture_output=True, text=True, check=False)
            time.sleep(0.05)

    threads = [threading.Thread(target=mover, args=(paths[i::movers],)) for i in range(movers)]
    helper = threading.Thread(target=restorer)
    for t in threads:
        t.start()
    helper.start()
    for t in threads:
        t.join()
    stop.set()
    helper.join()
    listed = vault.call("kuv_quarantine_list")
    by_origin = {}
    for entry in listed:
        by_origin[entry["original_path"]] = by_origin.get(entry["original_path"], 0) + 1
    lost = duplicated = 0
    for i, path in enumerate(paths):
        at_source = os.path.exists(os.path.join(path, "x"))
        listed_times = by_origin.get(path, 0)
        if not at_source and listed_times == 0:
            lost += 1
        if listed_times + at_source > 1:
            duplicated += 1
        for entry in listed:
            if entry["original_path"] == path:
                with open(os.path.join(vault.dir, entry["id"], "x")) as f:
                    lost += f.read() != str(i)
    unlisted = len(set(vault.items()) - {e["id"] for e in listed})
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(items, ignore_errors=True)
    return {"targets": targets, "processes": processes, "lost": lost,
            "duplicated": duplicated, "unlisted": unlisted}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kuv", default=os.path.join(os.path.dirname(__file__), "..", "build",
                                                      "bin", "kuv"))
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--files", type=int, default=300)
    parser.add_argument("--targets", type=int, default=500)
    parser.add_argument("--processes", type=int, default=3)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--only", choices=["same", "cross", "restore", "concurrent"],
                        action="append", help="run only these parts (repeatable)")
    opts = parser.parse_args()
    random.seed(opts.seed)
    base = tempfile.mkdtemp(prefix="kuv-kill-bench-")
    # A copy of its own, so a rebuild during a long run cannot pull the program away.
    kuv = os.path.join(base, "kuv")
    shutil.copy2(os.path.abspath(opts.kuv), kuv)
    parts = set(opts.only or ["same", "cross", "restore", "concurrent"])
    shm = None
    if os.path.isdir("/dev/shm") and os.stat("/dev/shm").st_dev != os.stat(base).st_dev:
        shm = tempfile.mkdtemp(prefix="kuv-kill-bench-", dir="/dev/shm")
    bad = False
    try:
        for part, scenario in (("same", "same-device quarantine"),
                               ("cross", "cross-device quarantine"),
                               ("restore", "cross-device restore")):
            if part not in parts:
                continue
            if scenario != "same-device quarantine" and shm is None:
                print(f"{scenario}: skipped, no second file system beside {base}")
                continue
            started = time.monotonic()
            counts = kill_rounds(kuv, scenario, opts.rounds, opts.files, base, shm)
            counts["seconds"] = round(time.monotonic() - started, 1)
            print(f"{scenario}: {json.dumps(counts)}")
            bad |= any(counts[k] for k in ("lost", "unlisted", "damaged", "partial"))
        if "concurrent" in parts:
            started = time.monotonic()
            result = concurrent(kuv, opts.targets, opts.processes, base)
            result["seconds"] = round(time.monotonic() - started, 1)
            print(f"concurrent: {json.dumps(result)}")
            bad |= any(result[k] for k in ("lost", "duplicated", "unlisted"))
    finally:
        shutil.rmtree(base, ignore_errors=True)
        if shm:
            shutil.rmtree(shm, ignore_errors=True)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
