#!/usr/bin/env bash
# The LV2 build step loads the plug-in to describe it: JUCE's helper builds a
# processor and an editor it never shows. That must make no request and
# leave nothing of ours in the builder's home folder: no window.xml and no
# log file. What it would log is copied to standard error, where no line may
# warn, fail or tell of a request.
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
(cd "$work/bundle" && env -i PATH="$PATH" HOME="$work/home" GSETTINGS_BACKEND=memory QUILLARK_LOG_STDERR=1 \
    "$helper" "$work/bundle/$(basename "$library")" >"$work/helper.out" 2>&1) || {
    echo "the helper failed:"; cat "$work/helper.out"; exit 1; }

for ttl in manifest.ttl dsp.ttl ui.ttl; do
    [ -s "$work/bundle/$ttl" ] || { echo "the helper wrote no $ttl"; exit 1; }
done

status=0

if [ -n "$(find "$work/home" -name window.xml)" ]; then
    echo "window.xml was written into the builder's home"; status=1
fi

if grep -E ' (WARN|ERROR) | api +\[[^]]*\] +(GET|POST|PUT|DELETE) ' "$work/helper.out"; then
    echo "the description above warns, fails or makes a request"; status=1
fi
if ! grep -q 'processor created' "$work/helper.out"; then
    echo "the description's log lines did not reach standard error:"; cat "$work/helper.out"; status=1
fi

# Nothing else either: our log waits for the plug-in's first use.
others=$(cd "$work/home" && find . -mindepth 1)
if [ -n "$others" ]; then
    echo "written into the builder's home:"; echo "$others"; status=1
fi

exit $status
