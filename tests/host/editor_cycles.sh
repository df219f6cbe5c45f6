#!/usr/bin/env bash
# Opens and closes the plug-in's window 20 times in one host process, for the
# VST3 and the LV2, with the stand-in service answering as the real one would:
# every window shows its page, no page helper is left behind, the host's
# memory comes back, and the plug-in logs no error.
#   editor_cycles.sh <quillark_plugin_host> <Quillark.vst3> <Quillark.lv2 folder> <stand-in main.js>
# Exits 77 (skipped) without a display.
set -uo pipefail
source "$(dirname "$0")/../support/wait-for.sh"

host=$(realpath "$1") vst3=$(realpath "$2") lv2=$(realpath "$3") standin=$(realpath "$4")
cycles=${QUILLARK_EDITOR_CYCLES:-20}

if [ -z "${DISPLAY:-}" ]; then
    echo "skipped: no display"
    exit 77
fi

work=$(mktemp -d)
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.local/state" \
       XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME"
# No keyring: the windows show the sign-in page, which is all this needs.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"

node "$standin" --port 47800 --quiet --ready-file "$work/standin-ready" >"$work/standin.log" 2>&1 &
standin_pid=$!
trap 'kill $standin_pid 2>/dev/null; wait $standin_pid 2>/dev/null' EXIT
wait_for 30 '[ -f "$work/standin-ready" ]' || { echo "FAIL the stand-in service did not start"; exit 1; }

status=0
for format in VST3 LV2; do
    bundle=$vst3; [ $format = LV2 ] && bundle=$lv2
    echo "--- $format"
    "$host" $format "$bundle" --editor-cycles "$cycles" || status=1
done

errors=$(grep -h " ERROR " "$HOME"/.local/state/Quillark/logs/*.log 2>/dev/null)
if [ -n "$errors" ]; then
    echo "FAIL the plug-in logged errors:"; echo "$errors" | head -20; status=1
else
    echo "ok   the plug-in logged no error"
fi

[ $status -eq 0 ] && rm -rf "$work" || echo "files kept in $work"
exit $status
