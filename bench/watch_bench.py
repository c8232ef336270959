#!/usr/bin/env python3
"""Figures of the watching sentinel, through `kuv watch --json` (the watcher the tray app runs).

  bench/watch_bench.py latency [--kuv build/bin/kuv] [--tries 20]
      A user unit planted in a temp home and linked into default.target.wants: seconds from
      the link to the alert line.
  bench/watch_bench.py quiet [--kuv ...] [--apt PACKAGE]
      In the real home: 500 editor-style saves (a swap file written, then renamed over the
      file) in a folder of the home, then, with --apt and as root, `apt-get install --reinstall`
      of a package shipping user units and autostart entries (at-spi2-core does). Counts alerts.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import queue


def start_watch(kuv, env):
    proc = subprocess.Popen([kuv, 'watch', '--json'], stdout=subprocess.PIPE, env=env, text=True)
    lines = queue.Queue()

    def pump():
        for line in proc.stdout:
            lines.put((time.monotonic(), json.loads(line)))
    threading.Thread(target=pump, daemon=True).start()
    stamp, first = lines.get(timeout=60)
    assert first['event'] == 'watching', first
    return proc, lines


def stop(proc):
    proc.terminate()
    proc.wait(timeout=10)
    return proc.returncode


def latency(args):
    home = tempfile.mkdtemp(prefix='kuv-watch-bench-')
    try:
        hidden = os.path.join(home, '.cache/.u')
        os.makedirs(hidden)
        program = os.path.join(hidden, 'run')
        with open(program, 'w') as f:
            f.write('#!/bin/sh\n')
        os.chmod(program, 0o755)
        units = os.path.join(home, '.config/systemd/user')
        wants = os.path.join(units, 'default.target.wants')
        os.makedirs(wants)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, '.config'),
                   XDG_DATA_HOME=os.path.join(home, '.local/share'))
        proc, lines = start_watch(args.kuv, env)
        times = []
        for i in range(args.tries):
            name = f'updater{i}.service'
            with open(os.path.join(units, name), 'w') as f:
                f.write(f'[Service]\nExecStart={program}\n[Install]\nWantedBy=default.target\n')
            time.sleep(1.0)  # the unit alone is no alert; let its batch pass
            t0 = time.monotonic()
            os.symlink(f'../{name}', os.path.join(wants, name))
            deadline = t0 + 10
            took = None
            while time.monotonic() < deadline:
                try:
                    stamp, event = lines.get(timeout=max(0.01, deadline - time.monotonic()))
                except queue.Empty:
                    break
                if event['event'] == 'alert' and event['path'].endswith(name):
                    took = stamp - t0
                    break
            times.append(took)
            print(f'try {i + 1:2}: {"none" if took is None else f"{took:.3f} s"}', flush=True)
        code = stop(proc)
        ok = [t for t in times if t is not None and t <= 2.0]
        got = sorted(t for t in times if t is not None)
        print(f'alerted within 2 s: {len(ok)}/{args.tries}; median {got[len(got) // 2]:.3f} s, '
              f'slowest {got[-1]:.3f} s; kuv watch ended with {code}')
    finally:
        shutil.rmtree(home, ignore_errors=True)


def quiet(args):
    home = os.environ['HOME']
    env = dict(os.environ)
    proc, lines = start_watch(args.kuv, env)
    folder = tempfile.mkdtemp(prefix='kuv-watch-edits-', dir=home)
    try:
        for i in range(500):
            target = os.path.join(folder, f'file{i}.ts')
            swap = os.path.join(folder, f'.file{i}.ts.swp')
            with open(swap, 'w') as f:
                f.write(f'export const n = {i};\n')
            os.replace(swap, target)
        if args.apt:
            subprocess.run(['apt-get', 'install', '--reinstall', '-y', '-q', args.apt], check=True,
                           stdout=subprocess.DEVNULL)
        time.sleep(3)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    code = stop(proc)
    events = []
    while not lines.empty():
        events.append(lines.get()[1])
    alerts = [e for e in events if e['event'] == 'alert']
    checked = [e for e in events if e['event'] == 'checked']
    print(f'500 editor saves{" + apt-get install --reinstall " + args.apt if args.apt else ""}: '
          f'{len(alerts)} alerts, {len(checked)} evaluations, '
          f'{sum(len(e["changed"]) for e in checked)} changed paths seen; kuv watch ended with {code}')
    for e in alerts:
        print('  ALERT', e)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('mode', choices=['latency', 'quiet'])
    parser.add_argument('--kuv', default='build/bin/kuv')
    parser.add_argument('--tries', type=int, default=20)
    parser.add_argument('--apt', default=None)
    args = parser.parse_args()
    (latency if args.mode == 'latency' else quiet)(args)


if __name__ == '__main__':
    sys.exit(main())
