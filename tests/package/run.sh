#!/usr/bin/env bash
# Tests the Debian package as a user gets it: tests/package/run.sh build-release/kuv_<v>_amd64.deb
#
# Always: the package's control fields and contents (dpkg-deb). Then, where this machine lets us
# install packages (root, or sudo without a password) and KUV is not installed already: install
# an older build with apt-get, fill a vault and a login entry with it, upgrade to this package,
# use the installed programs (kuv-desktop under Xvfb), and remove it again, checking that
# neither the upgrade nor the removal touches the user's ~/.kuv.
set -euo pipefail
deb=$(realpath "$1")
work=$(mktemp -d)
installed_by_us=0
SUDO=()
[ "$(id -u)" -eq 0 ] || SUDO=(sudo -n)
APT=("${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q)

cleanup() {
  if ((installed_by_us)) && dpkg-query -W -f='${Status}' kuv 2>/dev/null | grep -q 'ok installed'; then
    "${APT[@]}" remove kuv >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "package test: FAILED: $*" >&2; exit 1; }
step() { echo "package test: $*"; }

# --- The package as built -----------------------------------------------------------------
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-deb -f "$deb" Package)" = kuv ] || fail "package name"
[ "$(basename "$deb")" = "kuv_${version}_$(dpkg-deb -f "$deb" Architecture).deb" ] || fail "file name $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6webenginecore6 libqt6widgets6 libplist libfmt libc6 qt6-qpa-plugins; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
outside=$(grep -v -e '^\./$' -e '^\./usr/' <<<"$contents" || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
for f in ./usr/bin/kuv ./usr/bin/kuv-desktop ./usr/libexec/kuv/kuv-pages \
  ./usr/share/applications/com.halvard.kuv.desktop \
  ./usr/share/icons/hicolor/scalable/apps/com.halvard.kuv.svg \
  ./usr/share/icons/hicolor/128x128/apps/com.halvard.kuv.png \
  ./usr/share/man/man1/kuv.1.gz ./usr/share/man/man1/kuv-desktop.1.gz \
  ./usr/share/bash-completion/completions/kuv ./usr/share/zsh/vendor-completions/_kuv \
  ./usr/lib/systemd/system/kuv-metrics@.service ./usr/lib/systemd/system/kuv-metrics@.timer; do
  grep -qx -- "$f" <<<"$contents" || fail "$f is not in the package"
done
step "control fields and contents of $(basename "$deb") are right"

if [ ${#SUDO[@]} -gt 0 ] && ! sudo -n true 2>/dev/null; then
  step "SKIPPED installing: neither root nor sudo without a password"
  exit 0
fi
if dpkg-query -W -f='${Status}' kuv 2>/dev/null | grep -q 'ok installed'; then
  step "SKIPPED installing: kuv is installed on this machine already; left alone"
  exit 0
fi

# Two runs of this test on one machine would install and remove under each other.
exec 9>"${TMPDIR:-/tmp}/kuv-package-test.lock"
flock 9

# --- An older version, in use -------------------------------------------------------------
# The same files under a lower version number: what a user upgrades from.
dpkg-deb -R "$deb" "$work/older"
sed -i "s/^Version: .*/Version: ${version}~older/" "$work/older/DEBIAN/control"
dpkg-deb -b --root-owner-group "$work/older" "$work/kuv_older.deb" >/dev/null
installed_by_us=1
"${APT[@]}" install "$work/kuv_older.deb" >/dev/null
[ "$(dpkg-query -W -f='${Version}' kuv)" = "${version}~older" ] || fail "older version not installed"

home="$work/home"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" NO_COLOR=1
unset XDG_DATA_HOME XDG_CACHE_HOME
project="$home/dev/app"
mkdir -p "$project/node_modules/left-pad" "$project/target"
# Sparse files: judged by size (over 300 MiB and 30 days untouched is reclaimable), costing no disk.
truncate -s 400M "$project/node_modules/left-pad/index.js"
truncate -s 2M "$project/target/app.o"
touch -d '40 days ago' "$project/node_modules/left-pad/index.js" "$project/node_modules/left-pad" \
  "$project/node_modules" "$project/target/app.o" "$project/target"
/usr/bin/kuv sludge "$home/dev" --sweep --yes >/dev/null || fail "the older kuv could not fill the vault"
[ -f "$home/.kuv/quarantine/manifest.json" ] || fail "no vault after the sweep"
/usr/bin/kuv autostart on >/dev/null || fail "kuv autostart on"
snapshot() {
  (cd "$home" && find .kuv .config/autostart -printf '%p %s %m %T@\n' | sort &&
    find .kuv .config/autostart -type f -exec sha256sum {} + | sort)
}
before=$(snapshot)

# --- Upgrade to this package --------------------------------------------------------------
"${APT[@]}" install "$deb" >/dev/null
[ "$(dpkg-query -W -f='${Version}' kuv)" = "$version" ] || fail "upgrade did not install $version"
[ "$(snapshot)" = "$before" ] || fail "the upgrade changed ~/.kuv or the login entry"
[ "$(command -v kuv)" = /usr/bin/kuv ] || fail "kuv is not /usr/bin/kuv on PATH"
[ "$(kuv --version)" = "kuv $version" ] || fail "kuv --version: $(kuv --version)"
[ "$(kuv-desktop --version)" = "kuv-desktop $version" ] || fail "kuv-desktop --version"
# The tray never loads the web engine: only kuv-pages, which it starts when a window is shown.
tray_needs=$(readelf -d /usr/bin/kuv-desktop) && pages_needs=$(readelf -d /usr/libexec/kuv/kuv-pages) ||
  fail "readelf cannot read the programs"
! grep -q 'NEEDED.*WebEngine' <<<"$tray_needs" || fail "kuv-desktop links the web engine"
grep -q 'NEEDED.*WebEngine' <<<"$pages_needs" || fail "kuv-pages lacks the web engine"
step "upgraded from ${version}~older; ~/.kuv and the login entry are untouched"

# The vault the older version filled is this version's vault.
kuv vault --json | grep -q '"original_path":"'"$project"'/node_modules"' || fail "vault list: $(kuv vault --json)"

# A scan of a fresh fixture, and the login entry rated harmless: the package owns its target.
mkdir -p "$home/dev/web/target"
truncate -s 350M "$home/dev/web/target/lib.rlib"
touch -d '40 days ago' "$home/dev/web/target/lib.rlib" "$home/dev/web/target"
scan=$(kuv scan --json "$home/dev")
grep -q "\"path\":\"$home/dev/web/target\"" <<<"$scan" || fail "scan misses the fixture: $scan"
grep -q '"security_items":\[\]' <<<"$scan" || fail "the login entry is flagged: $scan"
grep -qx 'Exec=/usr/bin/kuv-desktop --hidden' "$XDG_CONFIG_HOME/autostart/com.halvard.kuv.desktop" ||
  fail "the login entry does not start /usr/bin/kuv-desktop --hidden"
step "kuv scan --json finds the fixture; the package's login entry is not flagged"

# The metrics timer as an admin enables it: systemd reads both units without a complaint.
if command -v systemd-analyze >/dev/null; then
  units="$work/units"
  mkdir -p "$units"
  cp /usr/lib/systemd/system/kuv-metrics@.service "$units/kuv-metrics@root.service"
  cp /usr/lib/systemd/system/kuv-metrics@.timer "$units/kuv-metrics@root.timer"
  verify=$(systemd-analyze verify --man=no "$units/kuv-metrics@root.service" \
    "$units/kuv-metrics@root.timer" 2>&1) || fail "systemd-analyze verify: $verify"
  step "systemd reads the kuv-metrics@ service and timer"
fi

# The manual page and completions work from where the package put them.
zcat /usr/share/man/man1/kuv.1.gz | grep -q '^\.SS "kuv autostart"' || fail "man page lacks autostart"
completion=$(bash -c 'source /usr/share/bash-completion/completions/kuv
  COMP_WORDS=(kuv auto); COMP_CWORD=1; _kuv; echo "${COMPREPLY[*]}"
  COMP_WORDS=(kuv autostart o); COMP_CWORD=2; _kuv; echo "${COMPREPLY[*]}"')
[ "$completion" = $'autostart\non off' ] || fail "bash completion gave: $completion"
if command -v zsh >/dev/null; then zsh -n /usr/share/zsh/vendor-completions/_kuv || fail "zsh completion"; fi

# The desktop app from /usr/bin, on a virtual display, shows its Control Deck.
xvfb-run -a -s '-screen 0 1280x800x24' bash -c '
  kuv-desktop > "$1/desktop.log" 2>&1 &
  app=$!
  found=1
  for _ in $(seq 1 120); do
    if xdotool search --onlyvisible --name "Control Deck" >/dev/null 2>&1; then found=0; break; fi
    kill -0 $app 2>/dev/null || break
    sleep 0.5
  done
  kill $app 2>/dev/null; wait $app 2>/dev/null
  exit $found' _ "$work" || fail "kuv-desktop from /usr/bin showed no Control Deck: $(tail -20 "$work/desktop.log")"
step "kuv-desktop from /usr/bin shows its Control Deck under Xvfb"

# --- Removal ------------------------------------------------------------------------------
before=$(snapshot)
"${APT[@]}" remove kuv >/dev/null
installed_by_us=0
status=$(dpkg-query -W -f='${Status}' kuv 2>/dev/null || true)
case "$status" in *"ok installed"* | *config-files*) fail "after apt-get remove: $status" ;; esac
for f in /usr/bin/kuv /usr/bin/kuv-desktop /usr/libexec/kuv /usr/share/man/man1/kuv.1.gz; do
  [ ! -e "$f" ] || fail "$f is left after removal"
done
[ "$(snapshot)" = "$before" ] || fail "removing the package changed ~/.kuv or the login entry"
step "apt-get remove took every file and left ~/.kuv alone"
