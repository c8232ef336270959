#!/usr/bin/python3
"""kuv metrics' figures: its cost against one `kuv scan` of the same roots, and a scrape through
a real node_exporter of a fixture home with known sludge, one runaway and one Malicious entry,
compared figure by figure with the scan's own reply.

  bench/metrics_bench.py build/bin/kuv [ROUNDS]
"""
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'cli'))
from metrics_e2e_test import fixture_home, samples, scrape  # noqa: E402

KUV = os.path.abspath(sys.argv[1])
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 20
LEAKER = os.path.join(HERE, '..', 'tests', 'e2e', 'leaked_node.py')


def timed(args, env):
    """Wall and CPU seconds (user + system, the process and its children) of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.perf_counter()
    subprocess.run([KUV, *args], env=env, stdout=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


work = tempfile.mkdtemp(prefix='kuv-metrics-bench-')
worker = None
try:
    textfiles = os.path.join(work, 'textfile')
    os.makedirs(textfiles)
    home, env, _payload = fixture_home(work)

    # Cost: alternate the two, so load changes hit both alike.
    scans, metrics = [], []
    for _ in range(ROUNDS):
        scans.append(timed(['scan'], env))
        metrics.append(timed(['metrics', '--textfile', textfiles], env))
    for kind, index in (('wall', 0), ('CPU', 1)):
        scan_ms = statistics.median(run[index] for run in scans) * 1000
        metrics_ms = statistics.median(run[index] for run in metrics) * 1000
        print(f'{kind} ({ROUNDS} rounds, load {os.getloadavg()[0]:.1f}): kuv scan median '
              f'{scan_ms:.1f} ms, kuv metrics --textfile median {metrics_ms:.1f} ms, difference '
              f'{metrics_ms - scan_ms:+.1f} ms (bar: +10 ms)')

    # The scrape against the reply, with a leaked worker spinning.
    worker = int(subprocess.run(['python3', LEAKER], capture_output=True, text=True, check=True).stdout)
    # A loaded machine may hold the worker back during a scan, and then it is rightly no
    # runaway: where allowed (root) it gets a head start over the rest of the machine, and a few
    # tries for a scan where it is listed.
    try:
        with open(f'/proc/{worker}/autogroup', 'w') as f:
            f.write('-15')
        os.setpriority(os.PRIO_PROCESS, worker, -15)
    except OSError:
        pass
    time.sleep(2)
    for attempt in range(5):
        reply = json.loads(subprocess.run([KUV, 'metrics', '--textfile', textfiles, '--json'], env=env,
                                          capture_output=True, text=True, check=True).stdout)
        if any(z['pid'] == worker for z in reply['zombie_items']):
            break
    scraped = scrape('prometheus-node-exporter', textfiles)
    got = samples(scraped)
    sludge, kept = reply['sludge_items'], reply['kept_sludge_items']
    zombies, flagged = reply['zombie_items'], reply['security_items']
    rows = [
        ('reclaimable bytes (npm)', got['kuv_sludge_reclaimable_bytes{pattern_type="npm_node_modules"}'],
         sum(i['size_bytes'] for i in sludge)),
        ('reclaimable folders (npm)', got['kuv_sludge_reclaimable_folders{pattern_type="npm_node_modules"}'], len(sludge)),
        ('kept bytes (npm)', got['kuv_sludge_kept_bytes{pattern_type="npm_node_modules"}'],
         sum(i['size_bytes'] for i in kept)),
        ('runaway processes', got['kuv_runaway_processes'], len(zombies)),
        ('runaway CPU ratio', got['kuv_runaway_cpu_ratio'], sum(z['cpu_percent'] for z in zombies) / 100),
        ('Malicious entries', got['kuv_login_entries_flagged{rating="Malicious"}'],
         sum(1 for s in flagged if s['threat_level'] == 'Malicious')),
        ('scrape error', got['node_textfile_scrape_error'], 0),
    ]
    print(f'scrape vs reply (leaked worker pid {worker}; runaway listed: {any(z["pid"] == worker for z in zombies)}):')
    equal = 0
    for name, scraped, wanted in rows:
        same = abs(scraped - wanted) < 1e-9
        equal += same
        print(f'  {name:28} scrape {scraped:<14g} reply {wanted:<14g} {"equal" if same else "DIFFERENT"}')
    print(f'{equal} of {len(rows)} figures equal')
finally:
    if worker:
        os.kill(worker, 9)
    shutil.rmtree(work, ignore_errors=True)
