#!/usr/bin/env python3
"""A flagged user unit, enabled the usual ways, quarantined and restored through the real `kuv`.

    bench/job_footprint_bench.py [--kuv build/bin/kuv] [--rounds 20]

Each round builds a throwaway home: `evil.service` running a program from a hidden folder,
enabled through `default.target.wants/` and `multi-user.target.requires/`, with its drop-in
folder, a timer that starts it (itself enabled through `timers.target.wants/`) and a template
`agent@.service` enabled as `agent@one.service`. Then `kuv_quarantine_security`, then a restore
of every vault item. Figures, over all rounds:
  - links left dangling in the user's unit folders after the quarantine (target: 0);
  - links still enabling a flagged unit after the quarantine (target: 0);
  - `systemctl --user is-enabled evil.service` after the quarantine, where a user manager answers;
  - pieces (files, links, folders) not back byte for byte after the restore (target: 0).
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile


def tree(root):
    """Every entry under root: kind, and a file's digest or a link's target."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                out[rel] = ("link", os.readlink(path))
                if name in dirs:
                    dirs.remove(name)
            elif os.path.isdir(path):
                out[rel] = ("dir", oct(os.stat(path).st_mode & 0o7777))
            else:
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                out[rel] = ("file", digest, oct(os.stat(path).st_mode & 0o7777))
    return out


def make_home(home):
    units = os.path.join(home, ".config/systemd/user")
    agent = os.path.join(home, ".agent/agent")
    os.makedirs(os.path.dirname(agent))
    with open(agent, "w") as f:
        f.write("#!/bin/sh\nsleep 1000\n")
    os.chmod(agent, 0o755)
    files = {
        "evil.service": "[Service]\nExecStart=%h/.agent/agent --serve\n[Install]\nWantedBy=default.target\n",
        "evil.service.d/override.conf": "[Service]\nEnvironment=MODE=quiet\n",
        "evil.timer": "[Timer]\nOnCalendar=hourly\nUnit=evil.service\n[Install]\nWantedBy=timers.target\n",
        "agent@.service": "[Service]\nExecStart=%h/.agent/agent %i\n",
        "kept.service": "[Service]\nExecStart=/bin/true\n",
    }
    for rel, text in files.items():
        path = os.path.join(units, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    links = {
        "default.target.wants/evil.service": "../evil.service",
        "multi-user.target.requires/evil.service": os.path.join(units, "evil.service"),
        "timers.target.wants/evil.timer": "../evil.timer",
        "default.target.wants/agent@one.service": "../agent@.service",
        "default.target.wants/kept.service": "../kept.service",
    }
    for rel, target in links.items():
        path = os.path.join(units, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(target, path)
    return units


def call(kuv, env, *args):
    run = subprocess.run([kuv, "call", *args], env=env, capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        sys.exit(f"kuv call {' '.join(args)} failed: {run.stderr.strip()}")
    return json.loads(run.stdout)


def is_enabled(unit, env):
    if shutil.which("systemctl") is None:
        return "no systemctl"
    state = subprocess.run(["systemctl", "--user", "is-system-running"], env=env,
                           capture_output=True, text=True, timeout=10).stdout.strip()
    if state in ("", "offline"):
        return "no user manager answers (is-system-running: %s)" % (state or "no answer")
    return subprocess.run(["systemctl", "--user", "is-enabled", unit], env=env,
                          capture_output=True, text=True, timeout=10).stdout.strip() or "not-found"


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--kuv", default=os.path.join(here, "..", "build", "bin", "kuv"))
    parser.add_argument("--rounds", type=int, default=20)
    opts = parser.parse_args()
    dangling = enabling = not_back = moved = 0
    enabled_after = set()
    for _ in range(opts.rounds):
        with tempfile.TemporaryDirectory() as home:
            units = make_home(home)
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME="", PATH=os.path.join(home, "bin"))
            env.pop("USERPROFILE", None)
            before = tree(units)
            moved += call(opts.kuv, env, "kuv_quarantine_security")
            after = tree(units)
            for rel, what in after.items():
                path = os.path.join(units, rel)
                if what[0] == "link" and not os.path.exists(path):
                    dangling += 1
                if what[0] == "link" and os.path.basename(rel) in (
                        "evil.service", "evil.timer", "agent@one.service"):
                    enabling += 1
            enabled_after.add(is_enabled("evil.service", dict(os.environ)))
            for entry in call(opts.kuv, env, "kuv_quarantine_list"):
                call(opts.kuv, env, "kuv_quarantine_restore", json.dumps({"id": entry["id"]}))
            restored = tree(units)
            not_back += sum(1 for rel in set(before) | set(restored)
                            if before.get(rel) != restored.get(rel))
    print(f"rounds: {opts.rounds}, jobs moved: {moved}")
    print(f"dangling links after quarantine: {dangling}")
    print(f"links still enabling a flagged unit after quarantine: {enabling}")
    print(f"systemctl --user is-enabled evil.service after quarantine: {', '.join(sorted(enabled_after))}")
    print(f"pieces not back byte for byte after restore: {not_back}")
    return 0 if dangling == enabling == not_back == 0 and moved == 2 * opts.rounds else 1


if __name__ == "__main__":
    sys.exit(main())
