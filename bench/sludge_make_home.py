#!/usr/bin/env python3
"""Builds a synthetic developer home for the sludge benchmark.

Projects of four kinds (Node, Rust, Python, Gradle) spread over the standard project roots, each
with its regenerable build output: deep node_modules trees with nested node_modules, Rust target
folders, Python virtual environments and bytecode caches. Some projects are git repositories.
File contents are sparse (ftruncate), so the tree costs inodes, not disk space. Deterministic for
a given seed.

    sludge_make_home.py HOME [--projects 420] [--repos 0] [--seed 1]
"""
import argparse
import os
import random
import subprocess
import sys
import time

ROOTS = ["dev", "Projects", "Code", "src", "workspace", "repos"]


class Tree:
    def __init__(self, rng):
        self.rng = rng
        self.files = 0

    def file(self, path, low=200, high=40000):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.truncate(self.rng.randint(low, high))
        self.files += 1

    def files_in(self, folder, count, ext, low=200, high=40000):
        for i in range(count):
            self.file(os.path.join(folder, f"f{i}{ext}"), low, high)


def npm_package(t, folder, depth):
    t.file(os.path.join(folder, "package.json"), 300, 2000)
    t.files_in(os.path.join(folder, "lib"), t.rng.randint(4, 14), ".js")
    t.files_in(os.path.join(folder, "dist", "esm"), t.rng.randint(2, 8), ".mjs")
    if depth < 4 and t.rng.random() < 0.35:
        nested = os.path.join(folder, "node_modules")
        for i in range(t.rng.randint(1, 4)):
            npm_package(t, os.path.join(nested, f"dep{i}"), depth + 1)


def node_project(t, project):
    t.files_in(os.path.join(project, "src"), 12, ".ts")
    modules = os.path.join(project, "node_modules")
    for i in range(t.rng.randint(25, 45)):
        npm_package(t, os.path.join(modules, f"pkg{i}"), 1)
        if i % 7 == 0:
            npm_package(t, os.path.join(modules, "@scope", f"pkg{i}"), 1)
    # One big bundle so the folder is reclaim-sized.
    t.file(os.path.join(modules, ".cache", "bundle.bin"), 310 << 20, 420 << 20)


def rust_project(t, project):
    t.files_in(os.path.join(project, "src"), 10, ".rs")
    target = os.path.join(project, "target", "debug")
    t.files_in(os.path.join(target, "deps"), t.rng.randint(150, 300), ".rlib", 10000, 400000)
    for i in range(t.rng.randint(20, 40)):
        t.files_in(os.path.join(target, "build", f"crate{i}", "out"), 4, ".o")
    for i in range(t.rng.randint(5, 10)):
        t.files_in(os.path.join(target, "incremental", f"unit{i}", "s-1"), 12, ".bin")


def python_project(t, project):
    src = os.path.join(project, "app")
    t.files_in(src, 15, ".py")
    t.files_in(os.path.join(src, "__pycache__"), 15, ".pyc", 50000, 120000)
    site = os.path.join(project, ".venv", "lib", "python3.11", "site-packages")
    for i in range(t.rng.randint(20, 40)):
        pkg = os.path.join(site, f"pkg{i}")
        t.files_in(pkg, t.rng.randint(5, 20), ".py")
        t.files_in(os.path.join(pkg, "__pycache__"), 5, ".pyc")
        t.files_in(os.path.join(pkg, "sub", "deeper"), 4, ".py")
    t.files_in(os.path.join(project, ".pytest_cache", "v", "cache"), 3, "")


def gradle_project(t, project):
    t.files_in(os.path.join(project, "src", "main", "java", "com", "example"), 20, ".java")
    t.files_in(os.path.join(project, ".gradle", "8.5", "fileHashes"), 40, ".bin")
    t.files_in(os.path.join(project, "build", "classes"), 60, ".class")


KINDS = [node_project, rust_project, python_project, gradle_project]
ARTEFACTS = {"target", "node_modules", "DerivedData", ".venv", "venv", "__pycache__", ".gradle",
             ".pytest_cache"}


def age_artefacts(project, days):
    """Dates the project's artefact folders `days` back, so some are old enough to reclaim."""
    when = time.time() - days * 86400
    for folder, subfolders, _ in os.walk(project):
        for name in list(subfolders):
            if name in ARTEFACTS:
                os.utime(os.path.join(folder, name), (when, when))
                subfolders.remove(name)


def make_repo(project):
    with open(os.path.join(project, ".gitignore"), "w") as f:
        f.write("node_modules/\ntarget/\n.venv/\n__pycache__/\n.gradle/\n.pytest_cache/\nbuild/\n")
    env = dict(os.environ, GIT_AUTHOR_DATE="@1700000000 +0000",
               GIT_COMMITTER_DATE="@1700000000 +0000")
    git = ["git", "-C", project, "-c", "user.name=Bench", "-c", "user.email=bench@example.com"]
    subprocess.run(git + ["init", "-q"], check=True)
    subprocess.run(git + ["add", "-A"], check=True, env=env)
    subprocess.run(git + ["commit", "-q", "-m", "init"], check=True, env=env)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("home")
    parser.add_argument("--projects", type=int, default=420)
    parser.add_argument("--repos", type=int, default=0, help="how many projects are git repos")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    t = Tree(rng)
    for n in range(args.projects):
        root = os.path.join(args.home, ROOTS[n % len(ROOTS)])
        project = os.path.join(root, f"group{n % 9}", f"project{n}")
        KINDS[n % len(KINDS)](t, project)
        age_artefacts(project, (n * 37) % 90)
        if n < args.repos:
            make_repo(project)
    # Tool folders right below a root are never walked.
    t.files_in(os.path.join(args.home, "dev", ".cargo", "registry", "target"), 50, ".crate")
    # Walked, but nothing in them is an artefact.
    t.files_in(os.path.join(args.home, "dev", "notes", "2024"), 200, ".md")
    print(f"{t.files} files in {args.projects} projects ({args.repos} git repositories) under "
          f"{args.home}")


if __name__ == "__main__":
    sys.exit(main())
