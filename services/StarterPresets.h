#pragma once

#include "foundation/JobQueue.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace quill_ark
{

/** The starter-preset catalogue and files from the asset host, cached in the
    user's application-data folder ("Quillark/presets"), fetched on a worker
    of its own so the message thread never waits for the network.

    The editor owns one per window: it sets onChange, calls refresh while it
    is built and on "refreshPresets", fetch when the page loads a preset,
    and reads catalogue, failure and busy on the message thread. */
class StarterPresets
{
public:
    /** How a catalogue refresh or a file fetch ended. */
    enum class Failure : int
    {
        none = 0,
        unreachable = 1, ///< no HTTP answer at all
        failed = 2       ///< anything else: an error status, an unusable answer, a refused name, a file not written
    };

    /** Called with a fetch's outcome on the message thread; never empty. */
    using Done = std::function<void (Failure)>;

    StarterPresets();

    /** Cancels the refresh and the fetch (a download in flight ends at
        once) and waits for the worker; no completion runs afterwards.
        Message thread. */
    ~StarterPresets();

    /** Starts a catalogue refresh unless one runs: the asset host's
        catalogue when it answers with a "presets" array (then also cached),
        else the cached one, else a failure; with prefetchDefault, the files
        of the catalogue's "defaultPreset" are then fetched until all are on
        disk or this object goes. Without a worker (the system will not
        start its thread) the refresh ends as failed. Message thread. */
    void refresh (bool prefetchDefault);

    /** Cancels the previous fetch and fetches the named files in order
        (a file already on disk is used as it is), stopping at the first
        failure; `done` gets the outcome unless this fetch was cancelled
        (failed, without a worker to fetch on). Message thread. */
    void fetch (const juce::StringArray& names, Done done);

    /** Cancels the fetch in progress, if any: its `done` is never called.
        Message thread. */
    void cancelFetch();

    /** The cache folder: <application data>/Quillark/presets. Any thread. */
    static juce::File presetFolder();

    /** The local file of a catalogue file name ("/"-separated, inside the
        preset folder), or an empty File for a name that could leave the
        folder or replace the cached catalogue: empty, absolute, a segment
        that is not file_names::isSafeSegment (empty, "." or "..", a leading
        "~", a backslash, a control character), or "presets.json". Any
        thread. */
    static juce::File fileFor (const juce::String& name);

    /** The asset host's address of the catalogue. Any thread. */
    static juce::String catalogueAddress();

    /** The asset host's address of a preset file: each "/"-separated segment
        escaped as a path segment. Any thread. */
    static juce::String fileAddress (const juce::String& name);

    /** Message thread only, as every member below. */
    std::function<void()> onChange;
    /** The last good catalogue; void until one was obtained. */
    juce::var catalogue;
    /** The outcome of the last finished refresh. */
    Failure failure = Failure::none;
    /** A refresh is running. */
    bool busy = false;

private:
    void finishRefresh (const juce::var& newCatalogue, Failure outcome);

    /** Posts a refresh's outcome to the message thread. Any thread. */
    void answerRefresh (const std::shared_ptr<api::CancelToken>& cancel, const juce::var& found, Failure outcome);

    /** Posts a fetch's outcome to `done` on the message thread. Any thread. */
    static void answerFetch (const std::shared_ptr<api::CancelToken>& cancel, const Done& done, Failure result);

    std::shared_ptr<api::CancelToken> refreshCancelled = std::make_shared<api::CancelToken>();
    std::shared_ptr<api::CancelToken> fetchCancelled = std::make_shared<api::CancelToken>();
    JobQueue pool { "Quillark presets" };

    JUCE_DECLARE_NON_COPYABLE (StarterPresets)
};

namespace presets
{
/** The preset options' only key: load the default preset when the plug-in
    opens. Reads true when absent. */
inline constexpr const char* loadDefaultOnStartupKey = "loadDefaultOnStartup";

/** <application data>/Quillark/preset-options.xml */
juce::File optionsFile();

/** The option's value, read from optionsFile() as every user file is read;
    true when the key or the file is absent or unusable. Message thread. */
bool loadsDefaultOnStartup();

/** Stores the option in optionsFile(), keeping its other keys; true when
    the file holds it. Message thread. */
bool setLoadsDefaultOnStartup (bool load);
} // namespace presets

} // namespace quill_ark
