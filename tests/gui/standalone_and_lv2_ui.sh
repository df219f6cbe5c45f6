#!/usr/bin/env bash
# Shows the page inside real hosts under an X server: the Standalone and the
# LV2 in jalv's GTK host. Each must show the page the helper renders (checked
# on a screenshot: not blank, and the page's accent colour on screen), keep
# running, and leave no helper process behind when it closes.
#   standalone_and_lv2_ui.sh <Standalone program> <Quillark.lv2 folder>
# Exits 77 (skipped) without a display, unless QUILLARK_REQUIRE_DISPLAY is set.
set -uo pipefail
source "$(dirname "$0")/../support/wait-for.sh"
source "$(dirname "$0")/../support/host-session.sh"

standalone=$(realpath "$1")
bundle=$(realpath "$2")
uri="https://quillark.com/plugins/quillark"

if [ -z "${DISPLAY:-}" ]; then
    if [ -n "${QUILLARK_REQUIRE_DISPLAY:-}" ]; then
        echo "FAIL QUILLARK_REQUIRE_DISPLAY is set but there is no DISPLAY"
        exit 1
    fi
    echo "skipped: no display"
    exit 77
fi

work=$(mktemp -d)
# Signed out, so the sign-in page is what the hosts show.
fresh_home "$work"

passed=0
failed=0
check() { if eval "$2"; then echo "ok   $1"; passed=$((passed + 1)); else echo "FAIL $1"; failed=$((failed + 1)); fi; }

# The page is on screen when a screenshot of the host's window varies and
# shows the page's accent colour (#06efe3: the boot spinner, logo and main
# buttons). The test has a display of its own (CMakeLists.txt), so no other
# test's window covers the host's.
page_on_screen() {  # host pid, screenshot file
    local window
    window=$(xdotool search --onlyvisible --pid "$1" --name '^Quillark$' 2>/dev/null | head -1)
    [ -n "$window" ] || return 1
    shift
    import -window "$window" "$1" 2>/dev/null || return 1
    local spread accent
    spread=$(convert "$1" -colorspace Gray -format '%[fx:standard_deviation]' info:)
    accent=$(convert "$1" -fuzz 6% -fill black +opaque '#06efe3' -fill white -opaque '#06efe3' \
                     -colorspace Gray -format '%[fx:mean]' info:)
    echo "  screenshot $(basename "$1"): spread $spread, accent share $accent"
    awk -v s="$spread" -v a="$accent" 'BEGIN { exit !(s > 0.05 && a > 0.0005) }'
}

stop() {  # pid
    kill "$1" 2>/dev/null
    for _ in $(seq 1 40); do kill -0 "$1" 2>/dev/null || break; sleep 0.25; done
    kill -9 "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

# --- Standalone ---------------------------------------------------------
standalone_dir=$(dirname "$standalone")
"$standalone" >"$work/standalone.log" 2>&1 &
app=$!

check "the Standalone starts its page helper" 'wait_for 90 "[ -n \"\$(helpers_from \"$standalone_dir\")\" ]"'
check "the Standalone shows the rendered page" 'wait_for 90 "page_on_screen $app \"$work/standalone.png\""'
check "the Standalone is still running" 'kill -0 $app 2>/dev/null'
stop $app
check "no helper outlives the Standalone" 'wait_for 30 "[ -z \"\$(helpers_from \"$standalone_dir\")\" ]"'

# --- LV2 in jalv ---------------------------------------------------------
export LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2"
check "the JACK server starts" 'start_dummy_jack "quillark-ui-test-$$" "$work/jackd.log"'

host=""
for candidate in jalv.gtk3 jalv.gtk jalv; do
    if command -v "$candidate" >/dev/null; then host=$candidate; break; fi
done

# jalv reads commands from standard input; keep it open while it runs.
mkfifo "$work/jalv-input"
"$host" "$uri" <"$work/jalv-input" >"$work/jalv.log" 2>&1 &
jalv=$!
exec 9>"$work/jalv-input"
echo "  host: $host"

check "jalv starts the page helper for the plug-in's UI" 'wait_for 90 "[ -n \"\$(helpers_from \"$bundle\")\" ]"'
if [ "$host" != "jalv" ]; then
    check "jalv shows the rendered page" 'wait_for 90 "page_on_screen $jalv \"$work/jalv.png\""'
fi
check "jalv is still running with the UI open" 'kill -0 $jalv 2>/dev/null'
stop $jalv
exec 9>&-
# Read once jalv has ended: its log is whole then.
check "jalv reports no crash" '! grep -qiE "segmentation|abort|X Window System error" "$work/jalv.log"'
check "no helper outlives jalv" 'wait_for 30 "[ -z \"\$(helpers_from \"$bundle\")\" ]"'

stop $jack_pid

if [ $failed -gt 0 ]; then
    echo "--- Standalone log"; tail -20 "$work/standalone.log"
    echo "--- jalv log"; tail -20 "$work/jalv.log"
    # Keep the screenshots for a look.
    echo "screenshots kept in $work"
else
    rm -rf "$work"
fi

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
