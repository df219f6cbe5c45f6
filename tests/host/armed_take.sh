#!/usr/bin/env bash
# Loads the VST3 or the LV2 in our own host with the transport looping, arms
# the captures through the page and checks what comes of them
# (quillark_plugin_host --armed-take), in a HOME of its own with the page
# helper's test driver.
#   armed_take.sh <quillark_plugin_host> VST3|LV2 <Quillark.vst3 | Quillark.lv2 folder>
# Exits 77 (skipped) without a display.
set -uo pipefail

host=$(realpath "$1") format=$2 bundle=$(realpath "$3")

if [ -z "${DISPLAY:-}" ]; then
    echo "skipped: no display"
    exit 77
fi

work=$(mktemp -d)
home="$work/home"
mkdir -p "$home" "$work/driver"
chmod 700 "$work/driver"

# No keyring: nobody is signed in, which the captures do not need.
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" QUILLARK_TEST_DRIVER_DIR="$work/driver" \
    "$host" "$format" "$bundle" --armed-take 2>&1 | tee "$work/host.log"
status=${PIPESTATUS[0]}

# A debug build reports a broken assumption of the plug-in's on its way.
if grep "JUCE Assertion failure" "$work/host.log"; then
    echo "FAIL the plug-in hit an assertion"; status=1
else
    echo "ok   the plug-in hit no assertion"
fi

[ "$status" -eq 0 ] && rm -rf "$work" || echo "files kept in $work"
exit "$status"
