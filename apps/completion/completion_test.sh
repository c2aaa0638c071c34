#!/usr/bin/env bash
# The completions offer the commands, each command's options and the --type values.
set -uo pipefail
dir=$1
# shellcheck source=/dev/null
source "$dir/oxkit"
# shellcheck source=/dev/null
source "$dir/wrenfall-notify"
failures=0
expect() {  # expect FUNCTION "WORDS…" WANTED…
  local fn=$1 line=$2
  shift 2
  read -ra COMP_WORDS <<< "$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$fn"
  for want in "$@"; do
    if [[ " ${COMPREPLY[*]} " != *" $want "* ]]; then
      echo "completion of '$line': '$want' missing from: ${COMPREPLY[*]}"
      failures=$((failures + 1))
    fi
  done
}
expect _oxkit "oxkit sh" sha1 sha256
expect _oxkit "oxkit compress --type l" lz4 lzfse lzma
expect _oxkit "oxkit hmac-sha256 --key-" --key-hex --key-file --key-env
expect _oxkit "oxkit sha256 --" --sum --tag --check --quiet
expect _oxkit "oxkit --v" --version
expect _oxkit "oxkit tr" transform
expect _oxkit "oxkit transform OXU" OXUUIDValueTransformer OXURLValueTransformer
expect _oxkit "oxkit transform OXUUIDValueTransformer --" --forward --reverse
expect _wrenfall_notify "wrenfall-notify --d" --demo
expect _wrenfall_notify "wrenfall-notify --" --bundle --json --version
[ "$failures" -eq 0 ] && echo "completion: ok"
exit "$failures"
