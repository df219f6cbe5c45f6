#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark
{

/** What the update check knows; the field names are the keys of the page's
    "update" event. */
struct UpdateState
{
    /** A release manifest can be fetched (its address is set). */
    bool configured = false;
    /** A manifest check is running. */
    bool checking = false;
    /** A manifest check has ended, with a result or a failure. */
    bool checked = false;
    /** The published version named by the manifest. */
    juce::String latestVersion;
    /** The lowest version the API still serves, from its refusal. */
    juce::String minimumVersion;
    /** The manifest's release date, unchanged. */
    juce::String releaseDate;
    juce::String notesUrl;
    /** The download link for this platform; empty when the manifest lists
        no Linux build. */
    juce::String downloadUrl;
    juce::String webUrl;
    /** A newer version than this one is published and can be downloaded. */
    bool available = false;
    /** The API refused this client version as too old. */
    bool rejected = false;
    juce::String rejectedMessage;
    /** Why the last manifest check failed; empty after a successful one. */
    juce::String message;
};

} // namespace quill_ark
