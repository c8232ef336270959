#!/usr/bin/env bash
# False alarms on what Debian packages really ship: the autostart entries, user units and D-Bus
# session services of common desktop and developer packages, copied into a throwaway home folder
# and enabled as a user would, then judged by the sentinel. The packages are unpacked (not
# installed) into a temporary root; their programs are looked up there and dpkg's file lists for
# them are written from the packages' contents, so nothing on this machine changes.
#
#   bench/sentinel_packages.sh [BUILD]      (BUILD defaults to build-release, else build)
#
# Needs apt-get (download only), dpkg-deb and python3. Prints every job and its verdict, then
# the number flagged (the figure: 0).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
[ -x "$build/bin/security_tests" ] || build=build
tests="$build/bin/security_tests"
[ -x "$tests" ] || { echo "no $tests: build the security_tests target" >&2; exit 1; }
packages=(pipewire pipewire-bin pipewire-pulse wireplumber pulseaudio gnome-keyring syncthing flatpak pipx
  xdg-desktop-portal xdg-desktop-portal-gtk at-spi2-core xdg-user-dirs dconf-service gpg-agent
  openssh-client gvfs-daemons tracker-miner-fs speech-dispatcher evolution-data-server
  geoclue-2.0 mpd dbus-user-session blueman network-manager-gnome)
cache=${KUV_DEB_CACHE:-/tmp/kuv-sentinel-debs}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$cache" "$work/root" "$work/lists" "$work/home"
(cd "$cache" && for p in "${packages[@]}"; do
  ls "$p"_*.deb >/dev/null 2>&1 || apt-get download -q "$p" >/dev/null 2>&1 || echo "no package $p" >&2
done)
for deb in "$cache"/*.deb; do
  name=$(dpkg-deb -f "$deb" Package)
  dpkg-deb -x "$deb" "$work/root"
  dpkg-deb -c "$deb" | awk -v root="$work/root" '{ p = $6; sub(/^\./, "", p); if (p != "/") print root p }' |
    sed 's:/$::' >"$work/lists/bench-$name.list"
done
for list in /var/lib/dpkg/info/*.list; do ln -s "$list" "$work/lists/"; done

python3 - "$work/root" "$work/home" <<'PY'
import os, re, shutil, sys
root, home = sys.argv[1], sys.argv[2]
def rewrite(text):
    # A path the unpacked packages hold points into the temporary root.
    def one(m):
        p = m.group(0)
        return root + p if os.path.lexists(root + p) else p
    return re.sub(r'(?<![\w/.])/(?:usr|etc|bin|lib)/[^\s"\';]+', one, text)
def copy(src_dir, dst_dir, suffixes):
    if not os.path.isdir(src_dir): return []
    os.makedirs(dst_dir, exist_ok=True)
    out = []
    for name in sorted(os.listdir(src_dir)):
        src = os.path.join(src_dir, name)
        if not name.endswith(suffixes) or not os.path.isfile(src): continue
        with open(src, encoding="utf-8", errors="replace") as f: text = f.read()
        with open(os.path.join(dst_dir, name), "w") as f: f.write(rewrite(text))
        out.append(name)
    return out
copy(os.path.join(root, "etc/xdg/autostart"), os.path.join(home, ".config/autostart"), (".desktop",))
units = os.path.join(home, ".config/systemd/user")
for name in copy(os.path.join(root, "usr/lib/systemd/user"), units, (".service", ".socket", ".timer", ".path")):
    if "@." in name: continue
    with open(os.path.join(units, name)) as f: text = f.read()
    for target in re.findall(r'^WantedBy=(.+)$', text, re.M):
        for t in target.split():
            os.makedirs(os.path.join(units, t + ".wants"), exist_ok=True)
            link = os.path.join(units, t + ".wants", name)
            if not os.path.lexists(link): os.symlink("../" + name, link)
copy(os.path.join(root, "usr/share/dbus-1/services"), os.path.join(home, ".local/share/dbus-1/services"), (".service",))
PY
echo "packages: $(ls "$cache"/*.deb | wc -l) unpacked; jobs: $(find "$work/home" -type f | wc -l) files"
KUV_PACKAGE_JOBS="$work" "$tests" --gtest_filter='LinuxPackages.*' --gtest_brief=0 2>&1 |
  grep -E '^(job|flagged|\[  (FAILED|PASSED|SKIPPED))' || true
