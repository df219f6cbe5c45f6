#!/usr/bin/env bash
# Runs a command on a virtual X server of its own, so that no other test on a
# shared display covers its windows, takes the keyboard focus or shows up in
# its screenshots. The server picks a free display number itself (no race
# with other servers starting at the same time) and stops with the command.
#   own-display.sh <command> [args...]
# Without a display to begin with (the tests then skip) or without Xvfb, the
# command runs as it is.
set -uo pipefail

if [ $# -eq 0 ]; then
    echo "usage: own-display.sh <command> [args...]" >&2
    exit 2
fi

if [ -z "${DISPLAY:-}" ] || ! command -v Xvfb >/dev/null; then
    exec "$@"
fi

# Xvfb writes the display number to the pipe once it accepts connections.
coproc XSERVER { exec Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp -noreset 2>/dev/null; }
server_pid=$XSERVER_PID

if ! read -r -t 60 number <&"${XSERVER[0]}" || [ -z "$number" ]; then
    echo "own-display.sh: the X server did not start" >&2
    kill "$server_pid" 2>/dev/null
    exit 1
fi

export DISPLAY=":$number"
status=0
"$@" || status=$?

kill "$server_pid" 2>/dev/null
wait "$server_pid" 2>/dev/null
exit $status
