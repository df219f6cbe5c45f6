#!/usr/bin/env bash
# Opens and closes the plug-in's window 20 times in one host process, for the
# VST3 and the LV2, with the stand-in service answering as the real one would:
# every window shows its page, no page helper is left behind, the host's
# memory comes back, and the plug-in logs no error. Then the same 20 times in
# the Standalone and in jalv's GTK host, which show one window per process:
# there the user opens and closes it by starting and quitting the program.
#   editor_cycles.sh <quillark_plugin_host> <Quillark.vst3> <Quillark.lv2 folder> <stand-in main.js> <Standalone>
# Exits 77 (skipped) without a display.
set -uo pipefail
source "$(dirname "$0")/../support/wait-for.sh"
source "$(dirname "$0")/../support/host-session.sh"

host=$(realpath "$1") vst3=$(realpath "$2") lv2=$(realpath "$3") standin=$(realpath "$4") standalone=$(realpath "$5")
cycles=${QUILLARK_EDITOR_CYCLES:-20}

if [ -z "${DISPLAY:-}" ]; then
    echo "skipped: no display"
    exit 77
fi

work=$(mktemp -d)
# Signed out: the windows show the sign-in page, which is all this needs.
fresh_home "$work"

standin_pid=
trap 'kill $standin_pid 2>/dev/null; wait $standin_pid 2>/dev/null' EXIT
start_standin "$standin" "$work" || { echo "FAIL the stand-in service did not start"; exit 1; }

status=0
for format in VST3 LV2; do
    bundle=$vst3; [ $format = LV2 ] && bundle=$lv2
    echo "--- $format"
    "$host" $format "$bundle" --editor-cycles "$cycles" || status=1
done

# --- One window per process: the Standalone and jalv.gtk3 ---------------
# The plug-in keeps only its newest log files, so each program's own log
# (named with its process id) is read while it runs and kept when it ends.
logs="$HOME/.local/state/Quillark/logs"
mkdir -p "$work/logs"
page_loaded_in() { cat "$logs"/Quillark-*-"$1".log 2>/dev/null | grep -qE '\] page loaded\s*$'; }
ended() { [ ! -e "/proc/$1" ] || [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ]; }

every_time() {  # program name, count, what held that many times
    if [ "$2" = "$cycles" ]; then echo "ok   $1: $3 ($2 of $cycles)"; else echo "FAIL $1: $3 ($2 of $cycles)"; status=1; fi
}

# cycle_program <name> <folder its page helper runs from> <command...>:
# starts the program, waits for its page, quits it as a user does (both
# programs end through their own quit on an interrupt) and checks that it
# ended cleanly and left no page helper; its memory with the page shown
# must not grow from the first start to the last.
cycle_program() {
    local name=$1 folder=$2; shift 2
    local shown=0 clean=0 gone=0 first_rss="" rss="" cycle pid code began=$SECONDS
    for cycle in $(seq 1 "$cycles"); do
        "$@" <"$work/no-input" >>"$work/$name.log" 2>&1 &
        pid=$!
        if wait_for 90 "page_loaded_in $pid"; then shown=$((shown + 1)); fi
        rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
        [ -n "$first_rss" ] || first_rss=$rss
        kill -INT "$pid"
        wait_for 30 "ended $pid" || kill -KILL "$pid"
        wait "$pid"; code=$?
        [ "$code" -eq 0 ] && clean=$((clean + 1)) || echo "  $name start $cycle ended with status $code"
        cp "$logs"/Quillark-*-"$pid".log "$work/logs/" 2>/dev/null
        wait_for 30 "[ -z \"\$(helpers_from \"$folder\")\" ]" && gone=$((gone + 1))
    done
    local grown=$(( ${rss:-0} - ${first_rss:-0} ))
    echo "  $cycles starts and quits in $((SECONDS - began)) s"
    every_time "$name" $shown "the window showed its page"
    every_time "$name" $clean "quitting ended the program cleanly"
    every_time "$name" $gone "no page helper outlived the program"
    if [ -n "$first_rss" ] && [ -n "$rss" ] && [ $((grown * 4)) -le "$first_rss" ]; then
        echo "ok   $name: memory with the page shown, first start $((first_rss / 1024)) MiB, last $((rss / 1024)) MiB"
    else
        echo "FAIL $name: memory with the page shown grew from ${first_rss:-?} KiB to ${rss:-?} KiB"; status=1
    fi
}

# Standard input that stays open and empty: jalv reads commands from it.
mkfifo "$work/no-input"
exec 9<>"$work/no-input"

echo "--- Standalone"
cycle_program Standalone "$(dirname "$standalone")" "$standalone"

echo "--- LV2 in jalv.gtk3"
export LV2_PATH="$(dirname "$lv2"):/usr/lib/lv2"
jack_pid=
trap 'kill $standin_pid $jack_pid 2>/dev/null; wait $standin_pid $jack_pid 2>/dev/null' EXIT
if start_dummy_jack "quillark-cycles-$$" "$work/jackd.log"; then
    cycle_program jalv.gtk3 "$lv2" jalv.gtk3 "https://quillark.com/plugins/quillark"
else
    echo "FAIL the JACK server did not start"; status=1
fi
if grep -qiE "segmentation|abort|X Window System error" "$work/jalv.gtk3.log" 2>/dev/null; then
    echo "FAIL jalv.gtk3 reported a crash:"; grep -iE "segmentation|abort|X Window System error" "$work/jalv.gtk3.log" | head -5; status=1
fi

errors=$(grep -h " ERROR " "$logs"/*.log "$work"/logs/*.log 2>/dev/null)
if [ -n "$errors" ]; then
    echo "FAIL the plug-in logged errors:"; echo "$errors" | head -20; status=1
else
    echo "ok   the plug-in logged no error"
fi

[ $status -eq 0 ] && rm -rf "$work" || echo "files kept in $work"
exit $status
