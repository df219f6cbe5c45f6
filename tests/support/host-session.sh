# Sourced by the scripts that run real hosts.

# fresh_home <folder>: a home folder of its own under the folder, and no
# session bus, hence no keyring: the hosts start signed out whatever other
# tests keep in the keyring meanwhile. A bus address that leads nowhere keeps
# GLib from starting a bus of its own.
fresh_home() {
    export HOME="$1/home" XDG_CONFIG_HOME="$1/home/.config" XDG_STATE_HOME="$1/home/.local/state" \
           XDG_CACHE_HOME="$1/home/.cache"
    mkdir -p "$HOME"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$1/no-session-bus"
}

# start_dummy_jack <name> <log file>: a JACK server without audio hardware,
# its process id in jack_pid; succeeds once it accepts clients (on a busy
# machine that takes seconds, and jalv started before then gives up).
start_dummy_jack() {
    export JACK_NO_AUDIO_RESERVATION=1 JACK_DEFAULT_SERVER="$1"
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$2" 2>&1 &
    jack_pid=$!
    jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 60 >/dev/null 2>&1
}

# helpers_from <folder>: the page helpers started from that folder's copy
# (other programs may run helpers of their own at the same time).
helpers_from() { pgrep -f "^$1/quillark-webview " || true; }

# start_standin <stand-in main.js> <folder> [options...]: the stand-in
# service on a port it picks itself, its process id in standin_pid and its
# log in the folder. The programs started after it talk to it (test builds
# read QUILLARK_TEST_SERVICE_ORIGIN), whatever else listens on this computer.
start_standin() {
    local main=$1 ready="$2/standin-ready" log="$2/standin.log"; shift 2
    node "$main" --port 0 --quiet --ready-file "$ready" "$@" >"$log" 2>&1 &
    standin_pid=$!
    wait_for 30 "[ -f '$ready' ]" || return 1
    QUILLARK_TEST_SERVICE_ORIGIN=$(cat "$ready")
    export QUILLARK_TEST_SERVICE_ORIGIN
}
