#!/usr/bin/env bash
# Loads the VST3 and the LV2 in Ardour 7 (Debian's ardour package), headless
# on its dummy audio back end: a session with a track for each format rolls,
# feeds the VST3's Context through a sidechain, is saved, loaded again and
# closed (ardour_session.lua).
#   check_ardour.sh <folder holding Quillark.vst3> <folder holding Quillark.lv2>
# Exits 77 (skipped) when Ardour is not installed.
set -uo pipefail

if ! command -v ardour7-lua >/dev/null 2>&1 || [ ! -x /usr/lib/ardour7/ardour-vst3-scanner ]; then
  echo "skipped: Ardour 7 is not installed (scripts/setup installs the ardour package)"
  exit 77
fi

vst3_dir=$(cd "$1" && pwd)
lv2_dir=$(cd "$2" && pwd)
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "FAIL Xvfb is installed (scripts/setup installs the xvfb package)"
  exit 1
fi

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

# Ardour keeps its settings and plug-in caches under the home folder: a
# private one starts from nothing, as on a fresh machine.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export VST3_PATH="$vst3_dir" LV2_PATH="$lv2_dir:/usr/lib/lv2"
mkdir -p "$HOME"

# The plug-in's display: a server of the check's own that outlives Ardour.
# Without one, JUCE inside the plug-in connects to ":0" by guess, which in a
# test run is another test's server: when that one stops, Xlib ends Ardour.
# Xvfb writes the display number to the pipe once it accepts connections.
coproc XSERVER { exec Xvfb -displayfd 1 -screen 0 640x480x24 -nolisten tcp -noreset 2>/dev/null; }
server_pid=$XSERVER_PID
if ! read -r -t 60 number <&"${XSERVER[0]}" || [ -z "$number" ]; then
  echo "FAIL the check's X server starts"
  exit 1
fi
export DISPLAY=":$number"

# Ardour lists a VST3 only once its scanner has indexed it (the editor does
# this when it starts; the Lua tool does not). The scanner needs the
# environment Debian's ardour7-lua wrapper sets.
if ! LD_LIBRARY_PATH=/usr/lib/ardour7 ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7 \
     ARDOUR_DLL_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$vst3_dir/Quillark.vst3"; then
  echo "FAIL Ardour's VST3 scanner indexes the VST3"
  exit 1
fi
echo "ok   Ardour's VST3 scanner indexes the VST3"

log="$work/ardour.log"
timeout 300 ardour7-lua "$(dirname "$0")/ardour_session.lua" "$work/session" >"$log" 2>&1
status=$?
grep -E '^(ok|FAIL) ' "$log"

if [ $status -ne 0 ] || grep -q '^FAIL ' "$log" || ! grep -q '^closed$' "$log"; then
  echo "Ardour's output (exit status $status):"
  grep -vE '^(ok|FAIL) ' "$log" | tail -40
  exit 1
fi
echo "passed: Ardour loaded, rolled, saved, reloaded and closed both formats"
