#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::release
{

/** The version text without build metadata ("+...") and pre-release label
    ("-..."), trimmed: "2.0.0-beta.1+7" gives "2.0.0". */
juce::String numericPart (const juce::String& version);

/** Compares the numeric parts of two versions piece by piece (split at
    "."; a piece counts by its leading digits, 0 when it has none or is
    missing). Digit runs of any length compare without overflow. Negative
    when a is older, 0 when equal, positive when a is newer. Pure. */
int compareVersions (const juce::String& a, const juce::String& b);

/** Whether a version text may enter a download address and a log line:
    1 to 64 characters of [0-9A-Za-z.+-]. */
bool isPlainVersion (const juce::String& version);

/** What a release manifest says about the published release. */
struct Release
{
    /** Empty when the manifest names none, or none that isPlainVersion. */
    juce::String version;
    /** The version text was present but refused (not plain). */
    bool versionRefused = false;
    juce::String date;
    /** Addresses that pass the address policy; a refused one is empty and
        named in refusedKeys. */
    juce::String notesUrl, webUrl;
    juce::StringArray refusedKeys;
    /** The manifest lists a build for this platform ("platforms" → "linux"
        is an object). */
    bool hasLinuxBuild = false;
};

/** Reads a manifest document: the release is its "latest" object, or the
    document itself when "latest" is not an object. Anything missing or of
    the wrong type reads as empty. Pure. */
Release readManifest (const juce::var& document);

} // namespace quill_ark::release
