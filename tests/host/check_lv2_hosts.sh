#!/usr/bin/env bash
# Checks the LV2 bundle with real LV2 hosts: lv2info lists it as an
# instrument with two audio inputs, two audio outputs and a MIDI input, and
# jalv loads and runs it headless against a dummy JACK server.
#   check_lv2_hosts.sh <path to Quillark.lv2>
set -uo pipefail
source "$(dirname "$0")/../support/wait-for.sh"
source "$(dirname "$0")/../support/host-session.sh"

bundle=$(cd "$1" && pwd)
uri="https://quillark.com/plugins/quillark"
export LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2"
passed=0
failed=0
check() { if eval "$2"; then echo "ok   $1"; passed=$((passed + 1)); else echo "FAIL $1"; failed=$((failed + 1)); fi; }

info=$(lv2info "$uri" 2>&1)
check "lv2info finds the plug-in" '[[ "$info" == *"Name:              Quillark"* ]]'
check "it names its maker's e-mail" 'printf "%s\n" "$info" | grep -qE "^\s+Author Email:\s+mailto:[^@ ]+@[^@ ]+$"'
check "it names its maker's web page" 'printf "%s\n" "$info" | grep -qE "^\s+Author Homepage:\s+https://[^ ]+$"'
# The class name comes from the LV2 core schema (lv2-dev) on LV2_PATH.
check "lv2info lists it as an instrument" 'printf "%s\n" "$info" | grep -qE "^\s+Class:\s+Instrument Plugin$"'
# Counts lv2info's port blocks that carry both types, whatever order it
# lists a port's types in.
count_ports() {
  printf '%s\n' "$info" | awk -v a="$1" -v b="$2" '
    /^\tPort [0-9]+:/ { if (hasA && hasB) n++; hasA = 0; hasB = 0 }
    index($0, a) { hasA = 1 }
    index($0, b) { hasB = 1 }
    END { if (hasA && hasB) n++; print n + 0 }'
}
audio_in=$(count_ports 'lv2core#AudioPort' 'lv2core#InputPort')
audio_out=$(count_ports 'lv2core#AudioPort' 'lv2core#OutputPort')
check "two audio inputs ($audio_in)" '[ "$audio_in" -eq 2 ]'
check "two audio outputs ($audio_out)" '[ "$audio_out" -eq 2 ]'
# lv2info does not print what an atom port carries; the bundle's port
# description does: an atom input port that takes MIDI events.
atom_in=$(count_ports 'atom#AtomPort' 'lv2core#InputPort')
midi_in=$(awk 'BEGIN { RS = "\\] ," } /lv2:InputPort , atom:AtomPort/ && /midi:MidiEvent/ { n++ } END { print n + 0 }' "$bundle/dsp.ttl")
check "an atom input ($atom_in) that takes MIDI ($midi_in)" '[ "$atom_in" -eq 1 ] && [ "$midi_in" -eq 1 ]'

# jalv needs a JACK server; a dummy one runs without audio hardware. jalv
# is only started once the server accepts clients (on a busy machine that
# takes seconds).
check "the JACK server starts" 'start_dummy_jack "quillark-test-$$" /tmp/quillark-jackd-$$.log'

# jalv reads commands from standard input and ends when it closes. It runs
# the plug-in once its ports are on the JACK server.
jalv_log=$(mktemp)
jalv_input=$(mktemp -u)
mkfifo "$jalv_input"
timeout 120 jalv "$uri" <"$jalv_input" >"$jalv_log" 2>&1 &
jalv_pid=$!
exec 9>"$jalv_input"
jalv_ports() { jack_lsp -s "$JACK_DEFAULT_SERVER" 2>/dev/null | grep -c '^Quillark:'; }
check "jalv runs the plug-in" 'wait_for 60 "[ \$(jalv_ports) -gt 0 ] || ! kill -0 $jalv_pid 2>/dev/null" && kill -0 $jalv_pid 2>/dev/null'
exec 9>&-
wait $jalv_pid
jalv_status=$?
check "jalv exits cleanly (status $jalv_status)" '[ $jalv_status -eq 0 ]'
check "jalv reports no error" '! grep -qiE "error|failed|segmentation" "$jalv_log"'
if [ $failed -gt 0 ]; then cat "$jalv_log"; fi

kill $jack_pid 2>/dev/null; wait $jack_pid 2>/dev/null
rm -f "$jalv_log" "$jalv_input" /tmp/quillark-jackd-$$.log
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
