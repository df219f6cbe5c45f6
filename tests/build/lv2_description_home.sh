#!/usr/bin/env bash
# The LV2 build step loads the plug-in to describe it: JUCE's helper builds a
# processor and an editor it never shows. That must make no request and
# leave nothing of ours in the builder's home folder: no window.xml, and no
# log line that is a warning or an error, or that tells of a request.
#   lv2_description_home.sh <juce_lv2_helper> <libQuillark.so>
set -euo pipefail

helper=$1
library=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/quillark-lv2-home.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/bundle"
cp "$library" "$work/bundle/"

# A fresh home and nothing else; GSettings (which JUCE asks for the desktop's
# theme, not our code) keeps its settings in memory.
(cd "$work/bundle" && env -i PATH="$PATH" HOME="$work/home" GSETTINGS_BACKEND=memory \
    "$helper" "$work/bundle/$(basename "$library")" >"$work/helper.out" 2>&1) || {
    echo "the helper failed:"; cat "$work/helper.out"; exit 1; }

for ttl in manifest.ttl dsp.ttl ui.ttl; do
    [ -s "$work/bundle/$ttl" ] || { echo "the helper wrote no $ttl"; exit 1; }
done

status=0

if [ -n "$(find "$work/home" -name window.xml)" ]; then
    echo "window.xml was written into the builder's home"; status=1
fi

# What else the description left under the home folder: only the log (see
# below) may be there.
others=$(cd "$work/home" && find . -mindepth 1 -not -path './.local' -not -path './.local/state' \
    -not -path './.local/state/Quillark' -not -path './.local/state/Quillark/logs' \
    -not -path './.local/state/Quillark/logs/*.log')
if [ -n "$others" ]; then
    echo "written into the builder's home:"; echo "$others"; status=1
fi

for log in "$work"/home/.local/state/Quillark/logs/*.log; do
    [ -e "$log" ] || continue
    if grep -E ' (WARN|ERROR) | api +\[[^]]*\] +(GET|POST|PUT|DELETE) ' "$log"; then
        echo "the description's log above warns, fails or makes a request"; status=1
    fi
done

exit $status
