#!/usr/bin/env bash
# filter-matches.sh <test program> <GoogleTest filter>
#
# Fails, naming each one, when a pattern of the filter's positive part
# matches no test the program holds. GoogleTest runs a filter that matches
# nothing as a pass, so a suite renamed, or a test file a build left out,
# would drop out of that run without a word.
set -euo pipefail

program=$1
filter=$2

# The program's tests as "Suite.Test", one a line (a parameterised one as
# "Prefix/Suite.Test/0"; the "# GetParam() = ..." comments go).
if ! listing=$("$program" --gtest_list_tests); then
  echo "filter-matches: $program could not list its tests" >&2
  exit 1
fi
tests=$(awk '/^[^ ]/ { suite = $1; next } /^  [^ ]/ { print suite $1 }' <<<"$listing")

# The positive part is what comes before the first "-"; empty means "*".
positive=${filter%%-*}
unmatched=0

IFS=: read -r -a patterns <<<"$positive"
for pattern in "${patterns[@]}"; do
  [ -n "$pattern" ] || continue
  found=0
  while IFS= read -r name; do
    # GoogleTest's own wildcards: "*" any text, "?" one character.
    # shellcheck disable=SC2053
    if [[ $name == $pattern ]]; then found=1; break; fi
  done <<<"$tests"
  if [ $found -eq 0 ]; then
    echo "filter-matches: the pattern '$pattern' matches no test of $program" >&2
    unmatched=$((unmatched + 1))
  fi
done

[ $unmatched -eq 0 ]
