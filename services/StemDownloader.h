#pragma once

#include "KeptIndexSnapshot.h"

#include "account/AuthService.h"
#include "foundation/ServiceThread.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <map>

namespace quill_ark
{

/** Downloads generated stems on its thread "Quillark downloads" and turns
    each into a WAV file the workspace can play and drag into the host.

    One per plug-in instance, owned by the processor. The "downloadStems"
    handler reads its payload with batchFromPayload and queues the batch;
    after each finished stem the downloader sends a change message and the
    editor takes the results with takeCompletions.

    Files live in the user's private cache folder: stems/<session>/<request>/
    <id>.<ext>, where <session> is the run's API session (or this object's
    instance id) and <request> the run's request (or "unidentified"), each
    made fit to be a folder's name (stems::folderNameOf). A WAV
    stem is kept as downloaded; anything else of a known audio format is
    converted to a 24-bit WAV file of the same name, unless stem_limits
    refuses it (too long, too large for a WAV file, or no room on the disk:
    checked before anything is written, and the download is then deleted).
    A file whose header claims more than it holds is read as what it holds
    (the readers' own bound), so a quiet stem however small its download is
    converted whole. Every file is written beside its target and renamed
    into place, so a failed download or conversion keeps the previous file
    and leaves no partial one. */
class StemDownloader : public juce::ChangeBroadcaster,
                       private ServiceThread
{
public:
    /** A stem to fetch, as the page named it. */
    struct Stem
    {
        juce::String uri;         ///< storage uri; never empty
        juce::String id;          ///< names the file; may be empty
        juce::String sessionUuid; ///< names the session folder; may be empty
        juce::String requestUuid; ///< names the request folder; may be empty
    };

    /** What fetching a stem gave: a file, or a message for the user. */
    struct Download
    {
        juce::File file;    ///< empty on failure
        juce::String error; ///< empty on success
    };

    struct Completion
    {
        Stem stem;
        Download download;
    };

    /** Called for a uri the kept-downloads index names an existing file for;
        true when the caller took that file, so the stem is not downloaded. */
    using AdoptKeptFile = std::function<bool (const juce::String& uri, const juce::File& keptFile)>;

    static constexpr int idleWaitMs = 1000;
    static constexpr juce::int64 folderAgeLimitMs = 7LL * 24 * 60 * 60 * 1000;
    static constexpr int wavBitsPerSample = 24;
    static constexpr int wavBufferBytes = 32768;
    /** The room a stem's name leaves for its extension: more than any
        extension a decoder here takes. */
    static constexpr int extensionBytes = 16;

    /** Makes the instance id and registers the decoders; starts no thread.
        The processor's constructor. */
    StemDownloader();

    /** Cancels the download in flight, waits for the thread, then deletes
        this object's request folders and its session folders that became
        empty (unless another live instance still uses them); never the
        stems root itself. */
    ~StemDownloader() override;

    /** Reads a "downloadStems" payload {"sessionUuid", "requestUuid",
        "stems": [{"uri", "id"}]}: each non-empty uri once, in order. An id
        that is not a plain id (letters, digits, "-", "_") is logged and
        read as absent, so it names no folder or file. A uri the
        kept-downloads index names an existing file for is offered to
        adoptKept first and left out when it took the file. Message thread. */
    static juce::Array<Stem> batchFromPayload (const juce::var& payload, const KeptIndexSnapshot& index, const AdoptKeptFile& adoptKept);

    /** Queues one batch and makes sure the thread runs. When the system will
        not start the thread, every stem waiting ends at once as a failed
        download (didNotCompleteMessage) and the next batch tries again.
        Message thread. */
    void enqueue (const juce::Array<Stem>& batch);

    /** The error of a download that did not complete, or never began. */
    static constexpr const char* didNotCompleteMessage = "The download did not complete";

    /** Moves every finished stem, oldest first, to the end of the list.
        Message thread. */
    void takeCompletions (juce::Array<Completion>& list);

    /** Stops the thread (cancelling a download in flight) and drops the
        queued batches and the completions not taken yet. The next enqueue
        starts the thread again. Message thread. */
    void reset();

    /** Downloads and converts one stem. Downloader thread (tests call it on
        their own). */
    Download fetch (const Stem& stem);

    /** The session folders' root in the user's cache folder (not created). */
    static juce::File rootFolder();

    /** The part of a folder or file name made from outside text, as
        file_names::cleaned makes it: never ".", ".." or a leading "~". Pure. */
    static juce::String namePart (const juce::String& text);

    /** The extension, dot included, of the last path segment of an address
        (query left out); "" when it has none or only a leading dot. Pure. */
    static juce::String extensionOfAddress (const juce::String& address);

    const juce::String& getInstanceId() const noexcept { return instanceId; }

private:
    void runService() override;
    void answerWaitingAsFailed() override;

    /** Notes the folders as used; cleans up old session folders the first
        time a session folder is used. Downloader thread. */
    void useFolders (const juce::File& root, const juce::File& sessionFolder, const juce::File& requestFolder);

    /** Converts a downloaded file into a WAV file beside it. */
    Download convertToWav (const juce::File& downloaded);

    juce::File markerIn (const juce::File& sessionFolder) const;

    /** The file name (without extension) a stem gets in its request folder:
        `name`, or when another stem's uri already holds that name there,
        `name` followed by " (2)", " (3)" and so on (name_budget::numbered),
        leaving extensionBytes of a file name's 255 for the extension. A name
        stays claimed for this object's life, so a stem moved away and back
        (a refused drag) finds its place free. */
    juce::String claimFileName (const juce::File& requestFolder, const juce::String& name, const juce::String& uri);

    juce::CriticalSection lock;
    std::deque<juce::Array<Stem>> batches;
    std::deque<Completion> completions;
    juce::AudioFormatManager formats;
    juce::Array<juce::File> sessionFolders;
    juce::Array<juce::File> requestFolders;
    /** Full path of each claimed file name (extension left out) -> the uri
        of the stem that holds it. Guarded by `lock`. */
    std::map<juce::String, juce::String> claimedNames;
    const juce::String instanceId;
    juce::SharedResourcePointer<AuthService> auth;

    JUCE_DECLARE_NON_COPYABLE (StemDownloader)
};

} // namespace quill_ark
