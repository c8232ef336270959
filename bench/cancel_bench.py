#!/usr/bin/env python3
"""How long Ctrl+C takes to stop a long command, measured from the signal to the process's end.

    bench/cancel_bench.py [--runs 15] [--kuv build-release/bin/kuv] [--home SLUDGE_HOME]

Two cases:
  git   `kuv scan DIR --json` over one repository whose git is a script that sleeps for a
        minute: SIGINT is sent once that git has started, so the figure includes ending the
        child (and its own child, the sleep).
  walk  `kuv sludge --json` over SLUDGE_HOME (a tree from bench/sludge_make_home.py), SIGINT
        0.3 s after the start, while it walks and sizes (skipped without --home).
Prints the median and the worst of each; the target is 300 ms.
"""
import argparse
import os
import signal
import statistics
import subprocess
import tempfile
import time


def wait_for_file(path, limit=60.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return True
        time.sleep(0.002)
    return False


def stop_after(proc, ready):
    """Sends SIGINT once ready() holds; returns seconds from the signal to the exit."""
    if not ready():
        proc.kill()
        raise SystemExit("the command never reached the point to cancel")
    sent = time.monotonic()
    proc.send_signal(signal.SIGINT)
    code = proc.wait()
    took = time.monotonic() - sent
    if code != 130:
        raise SystemExit(f"expected exit 130 after Ctrl+C, got {code}: {proc.stderr.read()}")
    return took


def git_case(kuv, runs):
    times = []
    with tempfile.TemporaryDirectory() as tmp:
        home = os.path.join(tmp, "home")
        os.makedirs(os.path.join(home, "dev/app/.git"))
        os.makedirs(os.path.join(home, "dev/app/target"))
        with open(os.path.join(home, "dev/app/target/out.bin"), "wb") as f:
            f.truncate(2 << 20)
        bin_dir = os.path.join(tmp, "bin")
        os.makedirs(bin_dir)
        marker = os.path.join(tmp, "started")
        with open(os.path.join(bin_dir, "git"), "w") as f:
            f.write(f"#!/bin/sh\necho $$ > '{marker}'\nsleep 60\n")
        os.chmod(os.path.join(bin_dir, "git"), 0o755)
        env = dict(os.environ, HOME=home, PATH=bin_dir + ":" + os.environ["PATH"])
        env.pop("USERPROFILE", None)
        for _ in range(runs):
            if os.path.exists(marker):
                os.remove(marker)
            proc = subprocess.Popen([kuv, "scan", os.path.join(home, "dev"), "--json"], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            times.append(stop_after(proc, lambda: wait_for_file(marker)))
    return times


def walk_case(kuv, runs, sludge_home):
    times = []
    env = dict(os.environ, HOME=sludge_home)
    env.pop("USERPROFILE", None)
    for _ in range(runs):
        proc = subprocess.Popen([kuv, "sludge", "--json"], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        start = time.monotonic()
        times.append(stop_after(proc, lambda: time.sleep(max(0.0, start + 0.3 - time.monotonic()))
                                or proc.poll() is None))
    return times


def report(name, times):
    ms = sorted(t * 1000 for t in times)
    print(f"{name}: median {statistics.median(ms):.0f} ms, worst {ms[-1]:.0f} ms "
          f"({len(ms)} runs: {' '.join(f'{t:.0f}' for t in ms)})")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--kuv", default=os.path.join(here, "../build-release/bin/kuv"))
    parser.add_argument("--home")
    args = parser.parse_args()
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
    report("cancel while git runs", git_case(args.kuv, args.runs))
    if args.home:
        report("cancel while walking and sizing", walk_case(args.kuv, args.runs, args.home))


if __name__ == "__main__":
    main()
