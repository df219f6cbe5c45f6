#!/usr/bin/env bash
# Loads the VST3 or the LV2 in our own host with the transport looping, signs
# in and arms the captures on the page and checks what comes of them
# (quillark_plugin_host --armed-take), in a HOME of its own with the page
# helper's test driver and a stand-in service of its own. With
# --no-input-take the host then switches the plug-in's input off under the
# armed take.
#   armed_take.sh <quillark_plugin_host> VST3|LV2 <Quillark.vst3 | Quillark.lv2 folder> <stand-in main.js> [--no-input-take]
# Exits 77 (skipped) without a display.
set -uo pipefail
source "$(dirname "$0")/../support/wait-for.sh"
source "$(dirname "$0")/../support/host-session.sh"

host=$(realpath "$1") format=$2 bundle=$(realpath "$3") standin=$(realpath "$4") mode=${5:---armed-take}

if [ -z "${DISPLAY:-}" ]; then
    echo "skipped: no display"
    exit 77
fi

work=$(mktemp -d)
home="$work/home"
mkdir -p "$home" "$work/driver" "$work/bin"
chmod 700 "$work/driver"

# The browser a sign-in opens: recorded, not run (the stand-in confirms the
# code by itself).
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s/opened"\n' "$work" > "$work/bin/xdg-open"
chmod 755 "$work/bin/xdg-open"

standin_pid=
trap 'kill $standin_pid 2>/dev/null; wait $standin_pid 2>/dev/null' EXIT
start_standin "$standin" "$work" --confirm-sign-in=0 --data "$work/standin" || { echo "FAIL the stand-in service did not start"; exit 1; }

# No keyring: the session is kept for the run only, which is all this needs.
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" QUILLARK_TEST_DRIVER_DIR="$work/driver" \
    PATH="$work/bin:$PATH" "$host" "$format" "$bundle" "$mode" 2>&1 | tee "$work/host.log"
status=${PIPESTATUS[0]}

# A debug build reports a broken assumption of the plug-in's on its way.
if grep "JUCE Assertion failure" "$work/host.log"; then
    echo "FAIL the plug-in hit an assertion"; status=1
else
    echo "ok   the plug-in hit no assertion"
fi

[ "$status" -eq 0 ] && rm -rf "$work" || echo "files kept in $work"
exit "$status"
