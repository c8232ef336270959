#!/usr/bin/env bash
# Black-box tests of build-windows/bin/kuv.exe under Wine. Usage: tests/windows/run.sh [kuv.exe]
# Runs in a throwaway WINEPREFIX under Xvfb (the close-on-request helper owns a window) and
# skips, saying so, only when Wine itself cannot start.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
KUV_EXE=${1:-$ROOT/build-windows/bin/kuv.exe}

if [ -z "${KUV_WINE_INNER:-}" ]; then
  if ! command -v wine >/dev/null || ! command -v xvfb-run >/dev/null; then
    echo "windows tests: SKIPPED: wine or xvfb-run is not installed" >&2
    exit 0
  fi
  [ -f "$KUV_EXE" ] || { echo "windows tests: $KUV_EXE is missing: build the windows preset" >&2; exit 1; }
  WORK=$(mktemp -d /tmp/kuv-wine.XXXXXX)
  export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" KUV_WINE_WORK=$WORK
  # The first start creates the prefix (about 15 seconds).
  if ! timeout 300 wine cmd /c exit 0 >/dev/null 2>&1; then
    echo "windows tests: SKIPPED: wine cannot start here" >&2
    rm -rf "$WORK"
    exit 0
  fi
  KUV_WINE_INNER=1 timeout 600 xvfb-run -a "$0" "$KUV_EXE"
  status=$?
  wineserver -k >/dev/null 2>&1
  rm -rf "$WORK"
  exit $status
fi

WORK=$KUV_WINE_WORK
failures=0
passes=0

pass() { passes=$((passes + 1)); echo "ok   $1"; }
failed() { failures=$((failures + 1)); echo "FAIL $1"; shift; printf '     %s\n' "$@"; }

# Windows path of a Unix one, through Wine's Z: drive.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# kuv.exe with the given environment on the Windows side (Wine itself sets USERPROFILE, so it
# is changed inside cmd). Sets OUT, ERR and RC.
kuv() {
  local env_line=$1; shift
  local out_file=$WORK/out err_file=$WORK/err
  if [ -n "$env_line" ]; then
    wine cmd /c "$env_line&& $(winpath "$KUV_EXE") $*" >"$out_file" 2>"$err_file" </dev/null
  else
    wine "$KUV_EXE" "$@" >"$out_file" 2>"$err_file" </dev/null
  fi
  RC=$?
  OUT=$(tr -d '\r' <"$out_file")
  ERR=$(tr -d '\r' <"$err_file")
}

# expect <name> <exit code> <stdout> [stderr]
expect() {
  local name=$1 rc=$2 out=$3 err=${4-}
  if [ "$RC" = "$rc" ] && [ "$OUT" = "$out" ] && { [ $# -lt 4 ] || [ "$ERR" = "$err" ]; }; then
    pass "$name"
  else
    failed "$name" "exit $RC (want $rc)" "stdout: $OUT" "want:   $out" "stderr: $ERR"
  fi
}

# --- the command surface, as on every platform -------------------------------------------
kuv "" call kuv_trim_memory
expect "trim memory answers its text" 0 '"System memory trim requested."' ''

kuv "" call kuv_thaw_process '{"pid":4242}'
expect "thaw answers 0" 0 '0' ''

kuv "" call kuv_chill_process '{"pid":4242,"freezeOnly":true}'
expect "freeze answers 0" 0 '0' ''

kuv "" call kuv_activate_app '{"pid":4242}'
expect "activate answers null without PowerShell" 0 'null' ''

# Decoding errors are the same bytes as on Linux.
cases=(
  'kuv_chill_process|{"pid":"12","freezeOnly":true}'
  'kuv_chill_process|{"freezeOnly":true}'
  'kuv_thaw_process|{"pid":-1}'
  'kuv_no_such_command|{}'
  'kuv_trim_memory|[1]'
)
for case in "${cases[@]}"; do
  command=${case%%|*}; args=${case#*|}
  kuv "" call "$command" "$args"
  got="$RC|$OUT|$ERR"
  if [ -x "$ROOT/build/bin/kuv" ]; then
    want="$("$ROOT/build/bin/kuv" call "$command" "$args" 2>"$WORK/linux_err"; echo "|$?")"
    want="${want##*$'\n'}"
    want_rc=${want#|}; want_out=$("$ROOT/build/bin/kuv" call "$command" "$args" 2>/dev/null)
    want="$want_rc|$want_out|$(cat "$WORK/linux_err")"
    [ "$got" = "$want" ] && pass "decoding: $command $args" ||
      failed "decoding: $command $args" "windows: $got" "linux:   $want"
  else
    [ "$RC" = 1 ] && [ -z "$OUT" ] && [ -n "$ERR" ] && pass "decoding: $command $args" ||
      failed "decoding: $command $args" "windows: $got"
  fi
done

printf '%s\n' '{"id":1,"cmd":"kuv_trim_memory"}' 'not json' '{"id":2,"cmd":"kuv_thaw_process","args":{"pid":7}}' >"$WORK/serve_in"
wine "$KUV_EXE" serve --stdio <"$WORK/serve_in" >"$WORK/serve_out" 2>"$WORK/serve_err"
RC=$?
OUT=$(tr -d '\r' <"$WORK/serve_out" | sort)
want=$(printf '%s\n' \
  '{"id":1,"ok":true,"value":"System memory trim requested."}' \
  '{"id":2,"ok":true,"value":0}' | sort)
if [ "$RC" = 0 ] && grep -q '^{"id":1,"ok":true,"value":"System memory trim requested."}$' <<<"$OUT" &&
   grep -q '^{"id":2,"ok":true,"value":0}$' <<<"$OUT" &&
   grep -q '^{"id":null,"ok":false,"error":"malformed request: ' <<<"$OUT"; then
  pass "serve answers each line"
else
  failed "serve answers each line" "exit $RC" "$OUT"
fi

# --- the vault under USERPROFILE -----------------------------------------------------------
kuv "set HOME=&& set USERPROFILE=$(winpath "$WORK/elsewhere")" call kuv_get_quarantine_path
expect "vault path follows USERPROFILE with native separators" 0 \
  "\"$(winpath "$WORK/elsewhere" | sed 's/\\/\\\\/g')\\\\.kuv\\\\quarantine\""

# The prefix is a fresh temp folder, so its own profile is a temp USERPROFILE for the vault.
PROFILE=$(winepath -u "$(wine cmd /c echo %USERPROFILE% | tr -d '\r')" 2>/dev/null)
PROJECT="$WORK/my project"
mkdir -p "$PROJECT/node_modules/pkg"
# Sparse, so a folder big and old enough to be reclaimed costs no disk.
truncate -s 400M "$PROJECT/node_modules/pkg/blob.bin"
echo 'x' >"$PROJECT/node_modules/pkg/index.js"
touch -d '200 days ago' "$PROJECT/node_modules"
json_path() { winpath "$1" | sed 's/\\/\\\\/g'; }

kuv "" call kuv_measure_sludge "{\"targetDir\":\"$(json_path "$PROJECT")\"}"
expect "sludge measure sizes a small tree, native separators in its path" 0 \
  "{\"total_dirs_measured\":1,\"total_bytes_measured\":419430402,\"total_gb_measured\":0.39,\"items\":[{\"path\":\"$(json_path "$PROJECT/node_modules")\",\"pattern_type\":\"npm_node_modules\",\"size_bytes\":419430402,\"size_mb\":400.0,\"rationale\":\"Repository untouched for 200 days with clean working tree. Reclaims 400.0 MB.\"}]}"

kuv "" call kuv_quarantine_caches "{\"paths\":[\"$(json_path "$PROJECT/node_modules")\"]}"
if [ "$RC" = 0 ] && [ ! -e "$PROJECT/node_modules" ] &&
   ls "$PROFILE/.kuv/quarantine" 2>/dev/null | grep -q node_modules; then
  pass "quarantine moves the folder into the vault"
else
  failed "quarantine moves the folder into the vault" "exit $RC" "$OUT" "$ERR" "profile: $PROFILE"
fi
kuv "" call kuv_quarantine_list
ID=$(grep -o '"id":"[^"]*"' <<<"$OUT" | head -1 | cut -d'"' -f4)
if [ "$RC" = 0 ] && [ -n "$ID" ]; then pass "the vault lists the item"; else
  failed "the vault lists the item" "exit $RC" "$OUT" "$ERR"; fi
kuv "" call kuv_quarantine_restore "{\"id\":\"$ID\"}"
if [ "$RC" = 0 ] && [ "$(cat "$PROJECT/node_modules/pkg/index.js" 2>/dev/null)" = x ] &&
   [ "$(stat -c %s "$PROJECT/node_modules/pkg/blob.bin" 2>/dev/null)" = 419430400 ]; then
  pass "restore brings the folder back whole"
else
  failed "restore brings the folder back whole" "exit $RC" "$OUT" "$ERR"
fi

# --- links that lead out of a folder ---------------------------------------------------------
# A junction to C:\ inside a folder must never make KUV size, copy or delete anything outside
# the folder. Wine cannot create a junction (it has no reparse points), but it reports a Unix
# symbolic link to a folder as Windows reports a junction: FILE_ATTRIBUTE_DIRECTORY |
# FILE_ATTRIBUTE_REPARSE_POINT, to GetFileAttributesW and FindFirstFileW alike. Such links stand
# in for junctions here, and a folder with a sentinel file and an old node_modules for C:\.
DRIVE=$WORK/drive-c
mkdir -p "$DRIVE/Windows" "$DRIVE/Users/app/node_modules"
echo keep >"$DRIVE/Windows/sentinel.txt"
truncate -s 300M "$DRIVE/Users/app/node_modules/big.bin"
touch -d '200 days ago' "$DRIVE/Users/app/node_modules"
drive_state() { find "$DRIVE" -printf '%p %y %s %T@\n' | sort; }
DRIVE_BEFORE=$(drive_state)
# Passes when the condition held and nothing of the stand-in drive changed.
check_drive() {
  local name=$1; shift
  local after
  after=$(drive_state)
  if "$@" && [ "$after" = "$DRIVE_BEFORE" ]; then pass "$name"; else
    failed "$name" "exit $RC" "$OUT" "$ERR" "drive before: $DRIVE_BEFORE" "drive after:  $after"
  fi
}
# A node_modules with a junction inside, in a project with a junction at its top.
plant_tree() {
  mkdir -p "$1/node_modules/pkg" "$1/node_modules/.bin"
  echo x >"$1/node_modules/pkg/index.js"
  truncate -s 400M "$1/node_modules/pkg/blob.bin"
  ln -s "$DRIVE" "$1/node_modules/.bin/drive"
  ln -s "$DRIVE" "$1/src"
  touch -d '200 days ago' "$1/node_modules"
}
tree_whole() {
  [ "$(cat "$1/node_modules/pkg/index.js" 2>/dev/null)" = x ] && [ -L "$1/node_modules/.bin/drive" ]
}
LINKED=$WORK/linked
plant_tree "$LINKED"

kuv "" call kuv_measure_sludge "{\"targetDir\":\"$(json_path "$LINKED")\"}"
want="{\"total_dirs_measured\":1,\"total_bytes_measured\":419430402,\"total_gb_measured\":0.39,\"items\":[{\"path\":\"$(json_path "$LINKED/node_modules")\",\"pattern_type\":\"npm_node_modules\",\"size_bytes\":419430402,\"size_mb\":400.0,\"rationale\":\"Repository untouched for 200 days with clean working tree. Reclaims 400.0 MB.\"}]}"
check_drive "sludge measure neither sizes nor offers anything behind a junction" [ "$RC:$OUT" = "0:$want" ]

# The path as a grep pattern for the JSON replies.
path_pattern() { json_path "$1" | sed 's/\\/\\\\/g'; }
# Sets LINKED_ID to the vault's id for the item that came from this path (OUT: the listing).
find_linked_id() {
  kuv "" call kuv_quarantine_list
  LINKED_ID=$(grep -o "\"id\":\"[^\"]*\",\"original_path\":\"$(path_pattern "$1")\"" <<<"$OUT" |
    cut -d'"' -f4)
}

# Another file system: the tree has to be copied, and a junction is not carried across.
OTHER=$(mktemp -d /dev/shm/kuv-wine.XXXXXX 2>/dev/null)
if [ -n "$OTHER" ] && [ "$(stat -c %d "$OTHER")" != "$(stat -c %d "$PROFILE")" ]; then
  plant_tree "$OTHER"
  vault_before=$(ls -A "$PROFILE/.kuv/quarantine")
  kuv "" call kuv_quarantine_caches "{\"paths\":[\"$(json_path "$OTHER/node_modules")\"],\"outcomes\":true}"
  refused() {
    [ "$RC" = 0 ] && grep -q "\"not_moved\":\[{\"path\":\"$(path_pattern "$OTHER/node_modules")\"" <<<"$OUT" &&
      tree_whole "$OTHER" && [ "$(ls -A "$PROFILE/.kuv/quarantine")" = "$vault_before" ]
  }
  check_drive "a junction refuses a copy to another file system; source and vault as they were" refused
else
  echo "skip the copy to another file system: /dev/shm is missing or on the vault's file system"
fi
[ -n "$OTHER" ] && rm -rf "$OTHER"

kuv "" call kuv_quarantine_caches "{\"paths\":[\"$(json_path "$LINKED/node_modules")\"]}"
find_linked_id "$LINKED/node_modules"
moved() {
  local item=$PROFILE/.kuv/quarantine/$LINKED_ID
  [ -n "$LINKED_ID" ] && [ ! -e "$LINKED/node_modules" ] && [ -L "$item/.bin/drive" ] &&
    [ "$(cat "$item/pkg/index.js" 2>/dev/null)" = x ] &&
    grep -q "\"id\":\"$LINKED_ID\"[^}]*\"size_bytes\":419430402," <<<"$OUT"
}
check_drive "a move on one file system carries the junction along, sized without its target" moved

kuv "" call kuv_quarantine_restore "{\"id\":\"$LINKED_ID\"}"
restored() { [ "$RC" = 0 ] && tree_whole "$LINKED"; }
check_drive "restore brings the junction back as it was" restored

# Purging deletes a junction, never what it leads to. (Wine removes the target of a Unix link
# instead of the link, and refuses that for a folder with files, so the purge's own reply shows
# Wine's limits here, not KUV's: only the drive is checked.)
kuv "" call kuv_quarantine_caches "{\"paths\":[\"$(json_path "$LINKED/node_modules")\"]}"
find_linked_id "$LINKED/node_modules"
kuv "" call kuv_quarantine_purge "{\"ids\":[\"$LINKED_ID\"]}"
check_drive "purge never deletes through a junction" [ -n "$LINKED_ID" ]

# --- a live Wine process ------------------------------------------------------------------
# Under a display, the first program of a prefix that opens a window brings up Wine's desktop
# process (explorer.exe) as its own child. A bystander starts first for that: it owns the desktop
# process, keeps it running, and stands outside the helper's tree, so asking the helper's tree to
# close must leave both alone.
HELPER=$WORK/node.exe
BYSTANDER=$WORK/bystander.exe
x86_64-w64-mingw32-g++-posix -municode -mwindows -static -O1 -o "$HELPER" \
  "$ROOT/tests/windows/close_on_request.cpp"
cp "$HELPER" "$BYSTANDER"
# start_window_program <exe> <name>: runs it in the background; $WORK/<name>_exit gets its exit
# status. Waits (up to 60 s) until its window exists.
start_window_program() {
  (wine "$1" "$(winpath "$WORK/$2_ready")"; echo $? >"$WORK/$2_exit") &
  for _ in $(seq 1 120); do [ -e "$WORK/$2_ready" ] || [ -s "$WORK/$2_exit" ] && break; sleep 0.5; done
  [ -e "$WORK/$2_ready" ]
}
# wait_exit <name>: waits up to 20 s for the program to end; prints its exit status.
wait_exit() {
  for _ in $(seq 1 40); do [ -s "$WORK/$1_exit" ] && break; sleep 0.5; done
  cat "$WORK/$1_exit" 2>/dev/null
}
# "name pid parent" of every process, from Wine's own process list (wmic), which also holds
# the processes KUV's list leaves out as idle.
wine_processes() {
  wine wmic process get Name,ParentProcessId,ProcessId 2>/dev/null | iconv -f UTF-16 -t UTF-8 |
    tr -d '\r' | awk 'NR > 1 && NF >= 3 { print $1, $NF, $(NF - 1) }'
}
# tree <pid> <processes>: "name:pid" of the process and all its descendants, sorted.
tree() {
  awk -v root="$1" '
    { name[$2] = $1; parent[$2] = $3 }
    END {
      if (!(root in name)) exit
      in_tree[root] = 1
      do { grew = 0; for (p in parent) if (!(p in in_tree) && (parent[p] in in_tree)) { in_tree[p] = 1; grew = 1 } } while (grew)
      for (p in in_tree) print name[p] ":" p
    }' <<<"$2" | sort | tr '\n' ' '
}

start_window_program "$BYSTANDER" bystander || failed "the bystander opens its window" "exit: $(cat "$WORK/bystander_exit" 2>/dev/null)"
if start_window_program "$HELPER" helper; then pass "the helper opens its window"; else
  failed "the helper opens its window" "exit: $(cat "$WORK/helper_exit" 2>/dev/null)"; fi
kuv "" call kuv_get_active_processes
PID=$(grep -o '"pid":[0-9]*,"name":"node.exe"' <<<"$OUT" | grep -o '[0-9]*' | head -1)
if [ -n "$PID" ]; then pass "active processes list the started process"; else
  failed "active processes list the started process" "$OUT"; fi

kuv "" call kuv_chill_process "{\"pid\":${PID:-0},\"freezeOnly\":true}"
expect "freezing a live process answers 0" 0 '0'

BEFORE=$(wine_processes)
BYSTANDER_PID=$(awk '$1 == "bystander.exe" { print $2; exit }' <<<"$BEFORE")
HELPER_TREE=$(tree "${PID:-0}" "$BEFORE")
OUTSIDE=$(tree "${BYSTANDER_PID:-0}" "$BEFORE")
kuv "" call kuv_chill_process "{\"pid\":${PID:-0},\"freezeOnly\":false}"
# The reply counts the processes asked: each one of the helper's tree, the helper among them.
asked=$(wc -w <<<"$HELPER_TREE")
if [ "$RC" = 0 ] && [ "$OUT" = "$asked" ] && grep -qwF "node.exe:$PID" <<<"$HELPER_TREE"; then
  pass "taskkill asks the live process's tree to close"
else
  failed "taskkill asks the live process's tree to close" "exit $RC, reply $OUT" \
    "helper's tree: $HELPER_TREE" "stderr: $ERR"
fi
status=$(wait_exit helper)
if [ "$status" = 0 ]; then pass "the process closed on request"; else
  failed "the process closed on request" "exit status: $status"; fi
# Nothing outside the tree was asked: the bystander and its own tree still run.
AFTER=$(wine_processes)
all_still_run() {
  local p
  for p in $OUTSIDE; do awk -v want="$p" '$1 ":" $2 == want { found = 1 } END { exit !found }' <<<"$AFTER" || return 1; done
}
if [ ! -s "$WORK/bystander_exit" ] && [ -n "$OUTSIDE" ] && all_still_run; then
  pass "nothing outside the tree is asked to close"
else
  failed "nothing outside the tree is asked to close" "bystander's tree before: $OUTSIDE" \
    "after: $(tree "${BYSTANDER_PID:-0}" "$AFTER")" "bystander exit: $(cat "$WORK/bystander_exit" 2>/dev/null)"
fi
kuv "" call kuv_chill_process "{\"pid\":${BYSTANDER_PID:-0},\"freezeOnly\":false}"
wait_exit bystander >/dev/null

echo "windows tests: $passes passed, $failures failed"
[ "$failures" = 0 ]
