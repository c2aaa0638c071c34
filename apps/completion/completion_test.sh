#!/usr/bin/env bash
# The generated completions and what the programs accept agree: every option
# word completed for a command is accepted by the program there, every option
# a command's usage text names is completed, and the zsh and fish files parse.
# Usage: completion_test.sh GENERATED_DIR OXKIT WRENFALL_NOTIFY
set -uo pipefail
dir=$1 oxkit=$2 notify=$3
# shellcheck source=/dev/null
source "$dir/bash/oxkit"
# shellcheck source=/dev/null
source "$dir/bash/wrenfall-notify"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1  # empty: file names never mix with the words completed
export OX_KEYCHAIN_DB=$work/kc/items.db OX_CONTAINER=$work/container
failures=0
fail() {
  echo "$*"
  failures=$((failures + 1))
}
words() {  # words FUNCTION "LINE": what completing LINE offers, one per line
  local fn=$1 line=$2
  read -ra COMP_WORDS <<< "$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$fn"
  [ "${#COMPREPLY[@]}" -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}"
}
expect() {  # expect FUNCTION "LINE" WANTED...
  local fn=$1 line=$2 offered
  shift 2
  offered=" $(words "$fn" "$line" | tr '\n' ' ') "
  for want in "$@"; do
    [[ $offered == *" $want "* ]] || fail "completion of '$line': '$want' missing from:$offered"
  done
}
# accepted PROGRAM ARGS...: the program takes the option (a value "x" follows when it needs one).
accepted() {
  local out
  out=$("$@" < /dev/null 2>&1 >/dev/null)
  if [[ $out == *"needs a value"* || $out == *"needs a"*"value"* ]]; then
    out=$("$@" x < /dev/null 2>&1 >/dev/null)
  fi
  ! [[ $out == *"unknown option"* || $out == *"unexpected argument"* || $out == *"takes no value"* ||
       $out == *"unknown action"* || $out == *"unknown subcommand"* || $out == *"unknown command"* ]]
}

# What users asked for by name.
expect _oxkit "oxkit " keychain plist archive ui transform sha256 hmac-sha256
expect _oxkit "oxkit sh" sha1 sha256
expect _oxkit "oxkit compress --type l" lz4 lzfse lzma
expect _oxkit "oxkit hmac-sha256 --key-" --key-hex --key-file --key-env
expect _oxkit "oxkit sha256 --" --sum --tag --check --quiet --status --strict --ignore-missing --upper
expect _oxkit "oxkit --v" --version
expect _oxkit "oxkit keychain " list get set delete
expect _oxkit "oxkit keychain list --" --group --service --json
expect _oxkit "oxkit plist convert --to " xml binary
expect _oxkit "oxkit transform OXU" OXUUIDValueTransformer OXURLValueTransformer
expect _oxkit "oxkit transform OXUUIDValueTransformer --" --forward --reverse
expect _wrenfall_notify "wrenfall-notify --" --bundle --json --version --demo --preview --appearance \
  --log-level --log-format --spool-limit
expect _wrenfall_notify "wrenfall-notify -" -v -V -h
expect _wrenfall_notify "wrenfall-notify --log-level " debug info warning error

# Every option word offered for every command (and action) is accepted there.
# Commands offered the very same words (md5, sha1, sha256; hex, unhex; ...)
# share their table entry's parser, so one of them stands for the others: each
# run starts the program, and that is what this test spends its time on.
declare -A checked
check_offered() {  # check_offered FUNCTION PROGRAM PREFIX... : the options offered after PREFIX
  local fn=$1 program=$2
  shift 2
  local word offered
  offered=$(words "$fn" "$(basename "$program") ${*:+$* }-")
  local signature="${1}:${2:-}"
  [[ $1 != keychain && $1 != plist && $1 != archive && $1 != ui ]] && signature=$(echo "$offered" | tr '\n' ' ')
  [ -z "${checked[$signature]:-}" ] || return 0
  checked[$signature]=1
  while read -r word; do
    [ -n "$word" ] || continue
    accepted "$program" "$@" "$word" || fail "'${*} $word' is completed but refused by the program"
  done <<< "$offered"
}
mapfile -t commands < <(words _oxkit "oxkit " | grep -v '^-')
for command in "${commands[@]}"; do
  check_offered _oxkit "$oxkit" "$command"
  # Actions (keychain list, plist print, ...): the words offered second, when they take options of their own.
  while read -r action; do
    [[ -n $action && $action != -* && $action != OX* ]] || continue
    check_offered _oxkit "$oxkit" "$command" "$action"
  done < <(words _oxkit "oxkit $command ")
done
while read -r word; do
  accepted "$notify" "$word" --bundle "$work/none" || fail "wrenfall-notify $word is completed but refused"
done < <(words _wrenfall_notify "wrenfall-notify -")

# Every long option a command's usage text names is completed for it or its actions.
offered_for() {  # every word offered after "oxkit COMMAND [ACTION] -"
  words _oxkit "oxkit $1 -"
  while read -r action; do
    [[ -n $action && $action != -* ]] && words _oxkit "oxkit $1 $action -"
  done < <(words _oxkit "oxkit $1 ")
}
for command in "${commands[@]}"; do
  offered=" $(offered_for "$command" | tr '\n' ' ') "
  for option in $("$oxkit" "$command" --help 2>&1 | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
    [[ $offered == *" $option "* ]] || fail "oxkit $command: its usage names $option, the completion does not offer it"
  done
done
offered=" $(words _wrenfall_notify "wrenfall-notify -" | tr '\n' ' ') "
for option in $("$notify" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
  [[ $offered == *" $option "* ]] || fail "wrenfall-notify: --help names $option, the completion does not offer it"
done

# fish completes from its file as bash does, where fish is installed.
if command -v fish > /dev/null; then
  fished() { fish -c "source $dir/fish/$1.fish; complete -C '$2'" | cut -f1 | tr '\n' ' '; }
  [[ " $(fished oxkit 'oxkit keychain list --') " == *" --json "* ]] || fail "fish: keychain list lacks --json"
  [[ " $(fished oxkit 'oxkit keychain list --') " != *" --version "* ]] || fail "fish: keychain list offers --version"
  [[ " $(fished oxkit 'oxkit compress --type ') " == *" lzma "* ]] || fail "fish: --type lacks lzma"
  [[ " $(fished wrenfall-notify 'wrenfall-notify --pre') " == *" --preview "* ]] || fail "fish: no --preview"
fi

# The other shells' files parse, where those shells are installed.
for program in oxkit wrenfall-notify; do
  if command -v zsh > /dev/null; then zsh -n "$dir/zsh/_$program" || fail "zsh cannot parse _$program"; fi
  if command -v fish > /dev/null; then fish -n "$dir/fish/$program.fish" || fail "fish cannot parse $program.fish"; fi
  grep -q "^\.SH EXIT STATUS" "$dir/man/$program.1" || fail "$program.1 has no EXIT STATUS"
  LC_ALL=C grep -qP '[^\x00-\x7F]' "$dir/man/$program.1" && fail "$program.1 is not ASCII"
done

[ "$failures" -eq 0 ] && echo "completion: ok"
exit "$failures"
