#!/usr/bin/env bash
# Writes manual pages and shell completions from a program's own --help, at build time, so they
# never drift from the program:
#   cli_docs.sh kuv  KUV OUT_DIR      kuv.1.gz (every subcommand's help), kuv.bash, _kuv
#   cli_docs.sh page PROGRAM OUT_DIR  PROGRAM.1.gz from its --help alone
set -euo pipefail
mode=$1 program=$2 out=$3
name=$(basename "$program")
mkdir -p "$out"
export COLUMNS=80 NO_COLOR=1

# The heading sections of CLI11's help: lines of the section, up to its blank line.
# Every filter here reads its input to the end: under pipefail a reader that stops early would
# let the writer before it die of SIGPIPE now and then, and fail the build.
section() { awk -v h="$1:" 'done {next} $0 == h {on = 1; next} on && /^$/ {done = 1; next} on'; }
names_in() { section "$1" | awk '/^  [a-z]/ {print $1}'; }
# Long and short flags of an "Options:" section ("-y,--yes" → -y --yes).
flags_in() { section Options | awk '/^  -/ {print $1}' | tr ',' '\n' | grep -E '^-' || true; }
# The fixed choices of a positional argument ("TEXT:{on,off,status}" → on off status).
choices_in() { section Positionals | grep -o '{[^}]*}' | tr -d '{}' | tr ',' '\n' || true; }

roff_escape() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\([.']\)/\\\\\&\1/"; }

# One preformatted block: the help exactly as the program prints it.
roff_block() {
  printf '.nf\n'
  roff_escape
  printf '.fi\n'
}

version=$("$program" --version | awk '{print $NF}')
help=$("$program" --help)
summary=$(printf '%s\n' "$help" | sed -n 1p | sed -e "s/^$name: //" -e 's/^Usage: .*//')
[ -n "$summary" ] || summary=$(printf '%s\n' "$help" | sed -n 2p)

# The footer CLI11 repeats under every subcommand's help: printed once, at the top.
footer=$(printf '%s\n' "$help" | awk '/^Subcommands:/ {s = 1} s && !f && /^$/ {f = 1; next} f')
sub_help_of() {
  local text
  text=$("$program" "$@" --help)
  [ -z "$footer" ] || text=${text%"$footer"}
  printf '%s\n' "$text"
}

man_page() {
  printf '.TH %s 1 "" "%s %s" "User Commands"\n' "${name^^}" "$name" "$version"
  printf '.SH NAME\n%s \\- %s\n' "$name" "$(printf '%s' "$summary" | roff_escape)"
  printf '.SH DESCRIPTION\n'
  printf '%s\n' "$help" | roff_block
  if [ "$mode" = kuv ]; then
    printf '.SH SUBCOMMANDS\n'
    for sub in $(printf '%s\n' "$help" | names_in Subcommands); do
      local sub_help
      sub_help=$(sub_help_of "$sub")
      printf '.SS "%s %s"\n' "$name" "$sub"
      printf '%s\n' "$sub_help" | roff_block
      for nested in $(printf '%s\n' "$sub_help" | names_in Subcommands); do
        printf '.SS "%s %s %s"\n' "$name" "$sub" "$nested"
        sub_help_of "$sub" "$nested" | roff_block
      done
    done
    cat <<'ROFF'
.SH ENVIRONMENT
.TP
.B HOME
Where the project folders are looked for when no DIR is given, where the vault
lies (\fI~/.kuv/quarantine\fR), and what paths are shown against (\fB~/\fR).
.TP
.B XDG_CONFIG_HOME\fR, \fBXDG_CONFIG_DIRS
The autostart folders whose login entries are rated, and where
\fBkuv autostart on\fR writes its own (default \fI~/.config\fR and \fI/etc/xdg\fR).
.TP
.B XDG_DATA_HOME
User units and session services that are rated, and the jobs
\fBkuv watch\fR was told to keep (default \fI~/.local/share\fR).
.TP
.B XDG_RUNTIME_DIR
The runtime folders of user units and session services, rated too.
.TP
.B NO_COLOR
When set and not empty, no colour, even on a terminal.
.TP
.B TERM
\fBdumb\fR: no colour and no progress line.
.TP
.B COLUMNS
The width tables are fitted to; paths too long for it keep their start and end
with \(lq\[u2026]\(rq between. Help always fits 80 columns.
.TP
.B PATH
Where \fBgit\fR is found, to tell how long a repository was untouched.
.SH EXAMPLES
.TP
.B kuv scan
What could be cleaned up: build artefacts, runaway processes, flagged login
entries.
.TP
.B kuv sludge ~/dev
Measure the build artefacts under \fI~/dev\fR and say why each kept folder is kept.
.TP
.B kuv sludge \-\-sweep \-\-yes ~/dev
Move the reclaimable ones into the vault without asking.
.TP
.B kuv vault restore 2026121
Put an item back; any unique beginning of its id will do.
.TP
.B kuv vault purge \-\-older\-than 30d
Delete for good what was moved in more than 30 days ago, after asking.
.TP
.B kuv ps \-\-all \-\-sort mem
Every process, the largest first; \fBkuv ps node\fR: those named like node.
.TP
.B kuv call kuv_measure_sludge \(aq{"includeKept":true}\(aq
One command of the surface, its reply as JSON on one line.
.TP
.B kuv metrics \-\-textfile /var/lib/prometheus/node\-exporter
Write the findings for node_exporter\(aqs textfile collector.
ROFF
    printf '.SH FILES\n.TP\n.I ~/.kuv/quarantine\nThe vault: moved items and manifest.json. Removing the package leaves it alone.\n'
    printf '.TP\n.I $XDG_CONFIG_HOME/autostart/com.halvard.kuv.desktop\nThe login entry written by \\fBkuv autostart on\\fR.\n'
    printf '.SH SEE ALSO\n\\fBkuv-desktop\\fR(1)\n'
  else
    printf '.SH SEE ALSO\n\\fBkuv\\fR(1)\n'
  fi
}
man_page | gzip -9n > "$out/$name.1.gz"
[ "$mode" = kuv ] || exit 0

# Completions, from the help of every subcommand, nested ones included: its subcommands, its
# flags, the flags that take a folder, and what its first positional argument is: a vault id
# (ID), a process id (PID), a folder (DIR), fixed choices, a command name, a subcommand name.
flags_with_values() { section Options | awk '
  /^  -/ { flush(); line = $0; next }
  /^      / && line != "" { line = line " " $0; next }
  { flush() }
  END { flush() }
  function flush(  n, names, i) {
    if (line == "") return
    split(line, words, " ")
    if (words[2] ~ /^[A-Z]+$/ && line ~ /folder/) {
      n = split(words[1], names, ",")
      for (i = 1; i <= n; i++) print names[i]
    }
    line = ""
  }'; }
positional_kind() {
  local first
  first=$(section Positionals | awk '/^  [A-Za-z]/ {print $1 " " $2; exit}')
  case ${first%% *} in
    ID) echo ids ;;
    PID) echo pids ;;
    DIR) echo dirs ;;
    command) echo commands ;;
    SUBCOMMAND) echo subcommands ;;
    "") echo none ;;
    *) if [[ $first == *"{"* ]]; then echo choices; else echo none; fi ;;
  esac
}

commands=$("$program" commands | awk '{print $1}' | tr '\n' ' ')
bash_cases="" zsh_cases="" zsh_subs=""
add_path() {
  local path=$1 path_help
  if [ -z "$path" ]; then path_help=$help; else path_help=$("$program" $path --help); fi
  local subs flags dir_flags kind choices=""
  subs=$(printf '%s\n' "$path_help" | names_in Subcommands | tr '\n' ' ')
  flags=$(printf '%s\n' "$path_help" | flags_in | tr '\n' ' ')
  dir_flags=$(printf '%s\n' "$path_help" | flags_with_values | tr '\n' ' ')
  kind=$(printf '%s\n' "$path_help" | positional_kind)
  [ "$kind" != choices ] || choices=$(printf '%s\n' "$path_help" | choices_in | tr '\n' ' ')
  [ "$kind" != commands ] || choices=$commands
  [ "$kind" != subcommands ] || choices=$(printf '%s\n' "$help" | names_in Subcommands | tr '\n' ' ')
  [ "$kind" != commands ] && [ "$kind" != subcommands ] || kind=choices
  bash_cases+="        \"$path\") subs=\"${subs% }\" flags=\"${flags% }\" dir_flags=\"${dir_flags% }\" kind=$kind choices=\"${choices% }\" ;;"$'\n'
  zsh_cases+="    (\"$path\") subs=(${subs% }) flags=(${flags% }) dir_flags=(${dir_flags% }) kind=$kind choices=(${choices% }) ;;"$'\n'
  local sub
  for sub in $subs; do add_path "${path:+$path }$sub"; done
}
add_path ""
for sub in $(printf '%s\n' "$help" | names_in Subcommands); do
  description=$(printf '%s\n' "$help" | section Subcommands | awk -v s="$sub" '$1 == s {$1 = ""; sub(/^ +/, ""); print; exit}' | sed -e "s/'/'\\\\''/g" -e 's/:/\\:/g')
  zsh_subs+="    '$sub:$description'"$'\n'
done

cat > "$out/$name.bash" <<BASH
# bash completion for $name $version, generated from '$name --help' when it was built.
_${name}_spec() {
    case \$1 in
$bash_cases    esac
}
_${name}_ids() {
    "\${COMP_WORDS[0]}" vault --json 2>/dev/null | grep -o '"id":"[^"\\\\]*"' | cut -d'"' -f4
}
_$name() {
    local cur=\${COMP_WORDS[COMP_CWORD]} prev=\${COMP_WORDS[COMP_CWORD - 1]}
    local cmdpath="" subs="" flags="" dir_flags="" kind=none choices="" word i positionals=0
    _${name}_spec ""
    # The subcommand the words so far chose, and how many positional arguments it has.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=\${COMP_WORDS[i]}
        if [[ \$word == -* ]]; then
            [[ " \$dir_flags " == *" \$word "* ]] && ((i++))
        elif ((positionals == 0)) && [[ " \$subs " == *" \$word "* ]]; then
            cmdpath=\${cmdpath:+\$cmdpath }\$word
            _${name}_spec "\$cmdpath"
        else
            ((positionals++))
        fi
    done
    if [[ " \$dir_flags " == *" \$prev "* ]]; then
        mapfile -t COMPREPLY < <(compgen -d -- "\$cur")
        compopt -o filenames 2>/dev/null || true
        return
    fi
    if [[ \$cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "\$flags" -- "\$cur")
        return
    fi
    if ((positionals == 0)) && [[ -n \$subs ]]; then
        mapfile -t COMPREPLY < <(compgen -W "\$subs" -- "\$cur")
        return
    fi
    # Several ids or pids may follow each other; a folder or a choice comes once.
    case \$kind in
        ids) mapfile -t COMPREPLY < <(compgen -W "\$(_${name}_ids)" -- "\$cur") ;;
        pids) mapfile -t COMPREPLY < <(compgen -W "\$(ps -e -o pid= 2>/dev/null)" -- "\$cur") ;;
        dirs)
            ((positionals == 0)) || return
            mapfile -t COMPREPLY < <(compgen -d -- "\$cur")
            compopt -o filenames 2>/dev/null || true
            ;;
        choices)
            ((positionals == 0)) || return
            mapfile -t COMPREPLY < <(compgen -W "\$choices" -- "\$cur")
            ;;
    esac
}
complete -F _$name $name
BASH

cat > "$out/_$name" <<ZSH
#compdef $name
# zsh completion for $name $version, generated from '$name --help' when it was built.
local -a top subs flags dir_flags choices
local kind=none cmdpath="" word
local -i i positionals=0
top=(
$zsh_subs)
_${name}_spec() {
  case \$1 in
$zsh_cases  esac
}
_${name}_spec ""
for (( i = 2; i < CURRENT; i++ )); do
  word=\$words[i]
  if [[ \$word == -* ]]; then
    (( \${dir_flags[(Ie)\$word]} )) && (( i++ ))
  elif (( positionals == 0 && \${subs[(Ie)\$word]} )); then
    cmdpath=\${cmdpath:+\$cmdpath }\$word
    _${name}_spec "\$cmdpath"
  else
    (( positionals++ ))
  fi
done
if (( \${dir_flags[(Ie)\$words[CURRENT-1]]} )); then
  _files -/
elif [[ \$PREFIX == -* ]]; then
  compadd -a flags
elif (( positionals == 0 && \$#subs )); then
  if [[ -z \$cmdpath ]]; then _describe subcommand top; else compadd -a subs; fi
else
  case \$kind in
    (ids) compadd -- \${(f)"\$(\$words[1] vault --json 2>/dev/null | grep -o '"id":"[^"\\\\]*"' | cut -d'"' -f4)"} ;;
    (pids) _pids ;;
    (dirs) (( positionals == 0 )) && _files -/ ;;
    (choices) (( positionals == 0 )) && compadd -a choices ;;
  esac
fi
ZSH
