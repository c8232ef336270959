#!/usr/bin/python3
"""kuv metrics against the real parts: promtool checks what it writes, and Debian's
prometheus-node-exporter, on a loopback port with only its textfile collector, serves it.
Every KUV figure in the scrape must equal the scan's own reply (kuv metrics --json).

  metrics_e2e_test.py KUV_BINARY      exit 0 passed, 1 failed, 77 skipped
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

KUV = sys.argv[1] if __name__ == '__main__' else None
DAY = 86400
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print(f'FAIL {what}')


def skip(why):
    print(f'SKIP {why}')
    sys.exit(77)


def run(*args, env, check_exit=None):
    done = subprocess.run([KUV, *args], env=env, capture_output=True, text=True, timeout=300)
    if check_exit is not None and done.returncode != check_exit:
        raise SystemExit(f'kuv {" ".join(args)}: exit {done.returncode}\n{done.stdout}\n{done.stderr}')
    return done


def project(root, name, artefact_bytes, days_old):
    """A git project whose last commit and node_modules are `days_old` days old; node_modules
    holds one sparse file of `artefact_bytes` (its length is what the scan measures)."""
    path = os.path.join(root, name)
    os.makedirs(os.path.join(path, 'node_modules'))
    with open(os.path.join(path, 'package.json'), 'w') as f:
        f.write('{}\n')
    with open(os.path.join(path, '.gitignore'), 'w') as f:
        f.write('node_modules/\n')
    with open(os.path.join(path, 'node_modules', 'blob'), 'wb') as f:
        f.truncate(artefact_bytes)
    when = f'@{int(time.time()) - days_old * DAY} +0000'
    git_env = {**os.environ, 'GIT_AUTHOR_DATE': when, 'GIT_COMMITTER_DATE': when,
               'GIT_AUTHOR_NAME': 't', 'GIT_AUTHOR_EMAIL': 't@e', 'GIT_COMMITTER_NAME': 't',
               'GIT_COMMITTER_EMAIL': 't@e', 'HOME': root}
    for cmd in (['init', '-q'], ['add', 'package.json', '.gitignore'], ['commit', '-qm', 'init']):
        subprocess.run(['git', '-C', path, *cmd], env=git_env, check=True)
    stamp = time.time() - days_old * DAY
    for folder, _dirs, files in os.walk(os.path.join(path, 'node_modules'), topdown=False):
        for f in files:
            os.utime(os.path.join(folder, f), (stamp, stamp))
        os.utime(folder, (stamp, stamp))
    return os.path.join(path, 'node_modules')


def samples(text):
    """{series: value} of the kuv_ and node_textfile_ samples of an exposition."""
    out = {}
    for line in text.splitlines():
        if line.startswith('#') or not line.strip():
            continue
        series, value = line.rsplit(' ', 1)
        if series.startswith(('kuv_', 'node_textfile_scrape_error')):
            out[series] = float(value)
    return out


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def fixture_home(work):
    """A home below `work` with a 400 MiB node_modules to reclaim, a 2 MiB one kept for being
    small, and a Malicious autostart entry; returns (home, the environment to run kuv in, the
    entry's program)."""
    home = os.path.join(work, 'home')
    os.makedirs(os.path.join(home, 'dev'))
    env = {**os.environ, 'HOME': home, 'NO_COLOR': '1'}
    for key in ('XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME'):
        env.pop(key, None)
    project(os.path.join(home, 'dev'), 'old-app', 400 << 20, 120)
    project(os.path.join(home, 'dev'), 'small-app', 2 << 20, 120)
    os.makedirs(os.path.join(home, '.cache/.u'))
    payload = os.path.join(home, '.cache/.u/run')
    with open(payload, 'w') as f:
        f.write('#!/bin/sh\nexit 0\n')
    os.chmod(payload, 0o755)
    os.makedirs(os.path.join(home, '.config/autostart'))
    with open(os.path.join(home, '.config/autostart/helper.desktop'), 'w') as f:
        f.write(f'[Desktop Entry]\nType=Application\nName=Helper\nExec={payload}\n')
    return home, env, payload


def scrape(exporter, textfiles):
    """/metrics of node_exporter started on a free loopback port with only its textfile
    collector, reading `textfiles`; None when it never answered."""
    port = free_port()
    running = subprocess.Popen(
        [exporter, f'--web.listen-address=127.0.0.1:{port}', '--collector.disable-defaults',
         '--collector.textfile', f'--collector.textfile.directory={textfiles}'],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                with urllib.request.urlopen(f'http://127.0.0.1:{port}/metrics', timeout=5) as r:
                    return r.read().decode()
            except OSError:
                if running.poll() is not None:
                    raise SystemExit(f'node exporter exited: {running.stderr.read().decode()}')
                time.sleep(0.2)
        return None
    finally:
        running.terminate()
        running.wait(10)


def main():
    promtool = shutil.which('promtool')
    exporter = shutil.which('prometheus-node-exporter')
    if not promtool or not exporter:
        skip('promtool or prometheus-node-exporter is not installed (scripts/setup.sh installs them)')

    work = tempfile.mkdtemp(prefix='kuv-metrics-')
    try:
        textfiles = os.path.join(work, 'textfile')
        os.makedirs(textfiles)
        # Sludge to reclaim, a folder kept for being small, a Malicious entry, a vault item.
        home, env, payload = fixture_home(work)
        gone = project(os.path.join(home, 'dev'), 'gone-app', 350 << 20, 120)
        moved = json.loads(run('call', 'kuv_sweep_sludge',
                               json.dumps({'targetDir': os.path.join(home, 'dev'), 'paths': [gone]}),
                               env=env, check_exit=0).stdout)
        check(moved[0] == 350 << 20, f'the 350 MiB folder moved into the vault: {moved}')

        # Refusals, before anything is written.
        for args, code, first in (
            (['--textfile', os.path.join(work, 'missing')], 1, 'does not exist'),
            (['--textfile', payload], 1, 'is not a folder'),
            (['--textfile', textfiles, '--name', 'kuv.txt'], 2, 'must end in .prom'),
            (['--textfile', textfiles, '--name', '../kuv.prom'], 2, 'without a folder'),
        ):
            done = run('metrics', *args, env=env)
            check(done.returncode == code and first in done.stderr and done.stdout == '',
                  f'kuv metrics {args}: exit {done.returncode}, stderr {done.stderr!r}')
        check(os.listdir(textfiles) == [], 'nothing written by a refused run')

        # A stale file is replaced whole; nothing else is left in the folder.
        with open(os.path.join(textfiles, 'kuv.prom'), 'w') as f:
            f.write('kuv_stale 1\n')
        done = run('metrics', '--textfile', textfiles, '--json', env=env, check_exit=0)
        reply = json.loads(done.stdout)
        check(os.listdir(textfiles) == ['kuv.prom'], f'only kuv.prom in the folder: {os.listdir(textfiles)}')
        with open(os.path.join(textfiles, 'kuv.prom')) as f:
            written = f.read()
        check('kuv_stale' not in written, 'the stale file was replaced')
        check(os.stat(os.path.join(textfiles, 'kuv.prom')).st_mode & 0o777 == 0o644, 'kuv.prom is 0644')

        lint = subprocess.run([promtool, 'check', 'metrics'], input=written, capture_output=True, text=True)
        check(lint.returncode == 0, f'promtool check metrics: {lint.stdout}{lint.stderr}')

        scraped = scrape(exporter, textfiles)
        check(scraped is not None, 'the node exporter answered')
        if scraped is None:
            return

        got = samples(scraped)
        check(got.get('node_textfile_scrape_error') == 0.0, f'node_textfile_scrape_error 0: {got.get("node_textfile_scrape_error")}')
        check({k: v for k, v in got.items() if k.startswith('kuv_')} == samples(written),
              'the scrape serves exactly what kuv wrote')

        def bytes_of(items, kind):
            return sum(i['size_bytes'] for i in items if i['pattern_type'] == kind)

        sludge = reply['sludge_items']
        kept = reply['kept_sludge_items']
        vault = json.loads(run('call', 'kuv_quarantine_list', env=env, check_exit=0).stdout)
        expected = {
            'kuv_sludge_reclaimable_bytes{pattern_type="npm_node_modules"}': bytes_of(sludge, 'npm_node_modules'),
            'kuv_sludge_reclaimable_folders{pattern_type="npm_node_modules"}': len(sludge),
            'kuv_sludge_kept_bytes{pattern_type="npm_node_modules"}': bytes_of(kept, 'npm_node_modules'),
            'kuv_sludge_kept_folders{pattern_type="npm_node_modules"}': len(kept),
            'kuv_runaway_processes': len(reply['zombie_items']),
            'kuv_login_entries_flagged{rating="Malicious"}':
                sum(1 for s in reply['security_items'] if s['threat_level'] == 'Malicious'),
            'kuv_vault_items': len(vault),
            'kuv_vault_bytes': sum(e['size_bytes'] for e in vault),
        }
        for series, value in expected.items():
            check(got.get(series) == float(value), f'{series}: scrape {got.get(series)}, reply {value}')
        # And the fixture is what the reply says it is.
        check(bytes_of(sludge, 'npm_node_modules') == 400 << 20, f'400 MiB reclaimable: {sludge}')
        check(bytes_of(kept, 'npm_node_modules') == 2 << 20, f'2 MiB kept: {kept}')
        check(len(vault) == 1 and vault[0]['size_bytes'] == 350 << 20, f'one 350 MiB vault item: {vault}')
        check(any(s['threat_level'] == 'Malicious' for s in reply['security_items']), 'a Malicious entry')
        version = next(k for k in got if k.startswith('kuv_build_info'))
        check(got[version] == 1.0 and 'version="' in version, f'build info: {version}')
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
    print(f'metrics end to end: {len(failures)} failed')
    sys.exit(1 if failures else 0)
