#!/usr/bin/env python3
"""Times `kuv call kuv_quarantine_list` over a manifest of --entries entries (default 200000),
the reply written to a file (median of --runs runs), and one more quarantine beside it.
Usage: vault_manifest_bench.py [--kuv build/bin/kuv] [--entries N] [--runs N]"""
import argparse
import json
import os
import shutil
import subprocess
import tempfile
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kuv", default=os.path.join(os.path.dirname(__file__), "..", "build",
                                                      "bin", "kuv"))
    parser.add_argument("--entries", type=int, default=200000)
    parser.add_argument("--runs", type=int, default=5, help="list runs; the median is shown")
    opts = parser.parse_args()
    home = tempfile.mkdtemp(prefix="kuv-manifest-bench-")
    try:
        vault = os.path.join(home, ".kuv", "quarantine")
        os.makedirs(vault)
        entries = [{
            "id": f"20250131_091502_node_modules~{i}",
            "original_path": f"/home/dev/projects/p{i}/node_modules",
            "quarantine_path": f"{vault}/20250131_091502_node_modules~{i}",
            "timestamp": "2025-01-31T09:15:02+00:00",
            "size_bytes": 1000 + i,
            "item_type": "npm_node_modules",
        } for i in range(opts.entries)]
        with open(os.path.join(vault, "manifest.json"), "w") as out:
            json.dump({"entries": entries}, out, indent=2)
        size = os.path.getsize(os.path.join(vault, "manifest.json"))
        env = dict(os.environ, HOME=home)
        env.pop("USERPROFILE", None)
        kuv = os.path.abspath(opts.kuv)
        # The freshly written manifest goes to disk first, so its writeback is not timed.
        os.sync()
        times = []
        out_path = os.path.join(home, "list.json")
        for _ in range(opts.runs):
            with open(out_path, "wb") as out:
                start = time.monotonic()
                subprocess.run([kuv, "call", "kuv_quarantine_list"], env=env, stdout=out,
                               check=True)
                times.append(time.monotonic() - start)
        list_seconds = sorted(times)[len(times) // 2]
        with open(out_path, "rb") as listed:
            count = len(json.load(listed))
        target = os.path.join(home, "one-more")
        os.makedirs(target)
        start = time.monotonic()
        subprocess.run([kuv, "call", "kuv_quarantine_caches", json.dumps({"paths": [target]})],
                       env=env, capture_output=True, check=True)
        add_seconds = time.monotonic() - start
        print(json.dumps({"entries": count, "manifest_bytes": size,
                          "list_seconds": round(list_seconds, 3),
                          "quarantine_one_more_seconds": round(add_seconds, 3)}))
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
